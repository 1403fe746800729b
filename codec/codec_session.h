#pragma once
// One encoder and one decoder for a codec target at a codec rate: blocks of 16-bit stereo PCM
// make the round trip, every encoded packet being decoded at once into 32-bit float stereo.
// A session belongs to one thread at a time, and that thread holds a CodecThreadScope.

#include "platform/codec_backend.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace BrevaneQZ::Codec {

// Whether the operating system's codecs can be loaded at all.
using Platform::codecBackendAvailable;

// Starts the codec system on the calling thread for its lifetime; `started()` is false when the
// codecs are missing or could not be started there.
using CodecThreadScope = Platform::CodecBackendThread;

class CodecSession {
public:
    CodecSession();
    ~CodecSession();
    CodecSession(const CodecSession&) = delete;
    CodecSession& operator=(const CodecSession&) = delete;

    // A new encoder and decoder for codecTargets[target] at the codec rate. On failure the
    // session is closed and error holds the reason.
    bool open(int32_t target, int32_t rate, std::string& error);
    // Encodes frameCount interleaved stereo frames and appends everything the decoder puts out
    // during the call (interleaved stereo). Zero frames succeed and decode nothing.
    bool encode(const int16_t* frames, int32_t frameCount, std::vector<float>& decoded, std::string& error);
    // Ends the stream and appends everything still inside encoder and decoder.
    bool drain(std::vector<float>& decoded, std::string& error);
    // Closes everything; the session can be opened again.
    void reset();
    bool isOpen() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

}  // namespace BrevaneQZ::Codec
