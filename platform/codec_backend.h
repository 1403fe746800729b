#pragma once
// The operating system's audio codecs behind a small seam: an encoder that turns 16-bit stereo
// PCM into packets and a decoder that turns those packets into 32-bit float stereo. FFmpeg's
// libavcodec on Linux, Media Foundation on Windows, each loaded at run time on first use.
//
// Every call returns a CodecBackendStatus instead of throwing; `code` carries the library's own
// result code for the failures that have one (0 otherwise).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace BrevaneQZ::Platform {

enum class CodecFormat { kAac, kMp3 };

enum class CodecBackendResult {
    kOk,
    kUnavailable,     // the codec library is missing or could not be started
    kNoEncoder,       // the system has no encoder for the format
    kNoDecoder,       // the system has no decoder for the format
    kCreateFailed,    // a codec object, media type or buffer could not be made
    kEncoderRefused,  // the encoder refused the rate or the bit rate
    kDecoderRefused,  // the decoder refused the encoder's stream
    kNoFloatOutput,   // the decoder offers no 32-bit float stereo output
    kStartFailed,     // a codec would not start streaming
    kEncodeFailed,    // the encoder failed on input or while draining
    kDecodeFailed,    // the decoder failed on a packet or while draining
};

struct CodecBackendStatus {
    CodecBackendResult result = CodecBackendResult::kOk;
    int32_t code = 0;
    bool ok() const { return result == CodecBackendResult::kOk; }
};

// Whether the codec library is there at all; the first call loads it.
bool codecBackendAvailable();

#ifndef _WIN32
// The sonames of libavcodec and libavutil, in this order, opened at the first codec use: the
// build's own unless replaced before then, as tests do to stand for a system without them.
// False once the libraries were loaded.
bool replaceCodecLibraryNames(std::vector<std::string> sonames);
#endif

// Starts the codec library on the calling thread for the scope's lifetime.
class CodecBackendThread {
public:
    CodecBackendThread();
    ~CodecBackendThread();
    CodecBackendThread(const CodecBackendThread&) = delete;
    CodecBackendThread& operator=(const CodecBackendThread&) = delete;

    bool started() const { return started_; }

private:
    bool started_ = false;
#if defined(_WIN32)
    bool comInitialized_ = false;  // COM was started here and is stopped with the scope
#endif
};

// Encoded packets of one call; the byte vectors are kept and reused across calls, only the first
// `count` entries are this call's.
struct CodecPackets {
    std::vector<std::vector<uint8_t>> entries;
    int32_t count = 0;
};

class CodecEncoder {
public:
    // An encoder for stereo at `rate` Hz averaging `bytesPerSecond`; null with status set on failure.
    static std::unique_ptr<CodecEncoder> create(CodecFormat format, int32_t rate, int32_t bytesPerSecond,
                                                CodecBackendStatus& status);
    ~CodecEncoder();

    // Encodes interleaved stereo frames (any count) and stores the packets that came out.
    CodecBackendStatus encode(const int16_t* frames, int32_t frameCount, CodecPackets& packets);
    // Ends the stream: encodes what is buffered and stores the remaining packets.
    CodecBackendStatus drain(CodecPackets& packets);

    struct State;

private:
    explicit CodecEncoder(std::unique_ptr<State> state);
    std::unique_ptr<State> state;
    friend class CodecDecoder;
};

class CodecDecoder {
public:
    // A decoder for the stream `encoder` produces; null with status set on failure.
    static std::unique_ptr<CodecDecoder> create(const CodecEncoder& encoder, CodecBackendStatus& status);
    ~CodecDecoder();

    // Decodes one packet and appends what came out as interleaved stereo floats.
    CodecBackendStatus decode(const uint8_t* bytes, int32_t length, std::vector<float>& decoded);
    // Ends the stream and appends the rest.
    CodecBackendStatus drain(std::vector<float>& decoded);

    struct State;

private:
    explicit CodecDecoder(std::unique_ptr<State> state);
    std::unique_ptr<State> state;
};

}  // namespace BrevaneQZ::Platform
