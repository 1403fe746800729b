#include "codec_session.h"

#include "codec_targets.h"

#include <cstdio>

namespace BrevaneQZ::Codec {
namespace {

using Platform::CodecBackendResult;
using Platform::CodecBackendStatus;

void setError(std::string& error, const char* step, const CodecBackendStatus& status) {
    char text[96];
    std::snprintf(text, sizeof text, "%s failed (0x%08lX)", step,
                  static_cast<unsigned long>(static_cast<uint32_t>(status.code)));
    error = text;
}

// The text for a failed open; `decoderStep` tells which of the two creations failed.
void setOpenError(std::string& error, const CodecBackendStatus& status, bool decoderStep) {
    switch (status.result) {
        case CodecBackendResult::kUnavailable: error = "Media Foundation is not installed"; return;
        case CodecBackendResult::kNoEncoder: error = "no encoder for this format"; return;
        case CodecBackendResult::kNoDecoder: error = "no decoder for this format"; return;
        case CodecBackendResult::kCreateFailed:
            setError(error, decoderStep ? "creating the decoder" : "creating the encoder", status);
            return;
        case CodecBackendResult::kEncoderRefused:
            setError(error, "the encoder refused this bitrate/rate; SetOutputType", status);
            return;
        case CodecBackendResult::kDecoderRefused: setError(error, "the decoder refused the encoder's type", status); return;
        case CodecBackendResult::kNoFloatOutput: error = "the decoder has no float output"; return;
        case CodecBackendResult::kOk:
        case CodecBackendResult::kStartFailed:
        case CodecBackendResult::kEncodeFailed:
        case CodecBackendResult::kDecodeFailed: error = "starting the codec failed"; return;
    }
}

}  // namespace

struct CodecSession::Impl {
    int32_t target = -1;
    int32_t rate = 0;
    bool isMp3 = false;
    std::unique_ptr<Platform::CodecEncoder> encoder;
    std::unique_ptr<Platform::CodecDecoder> decoder;
    Platform::CodecPackets packets;  // the encoder output of the current call, vectors reused
    bool open = false;

    bool decodePackets(std::vector<float>& decoded, std::string& error) {
        for (int32_t i = 0; i < packets.count; ++i) {
            const std::vector<uint8_t>& packet = packets.entries[static_cast<size_t>(i)];
            if (packet.empty()) continue;
            const CodecBackendStatus status =
                decoder->decode(packet.data(), static_cast<int32_t>(packet.size()), decoded);
            if (!status.ok()) {
                setError(error, "decoding", status);
                return false;
            }
        }
        return true;
    }
};

CodecSession::CodecSession() : impl(std::make_unique<Impl>()) {}
CodecSession::~CodecSession() { reset(); }

bool CodecSession::open(int32_t target, int32_t rate, std::string& error) {
    reset();
    if (!codecBackendAvailable()) {
        error = "Media Foundation is not installed";
        return false;
    }
    if (target < 0 || target >= static_cast<int32_t>(codecTargets.size())) {
        error = "unknown target";
        return false;
    }
    const CodecTarget& row = codecTargets[static_cast<size_t>(target)];
    Impl& s = *impl;
    s.target = target;
    s.rate = rate;
    s.isMp3 = row.kind == CodecKind::Mp3;

    CodecBackendStatus status;
    s.encoder = Platform::CodecEncoder::create(s.isMp3 ? Platform::CodecFormat::kMp3 : Platform::CodecFormat::kAac,
                                               rate, codecBytesPerSecond(row), status);
    if (s.encoder) s.decoder = Platform::CodecDecoder::create(*s.encoder, status);
    if (!s.encoder || !s.decoder) {
        setOpenError(error, status, s.encoder != nullptr);
        reset();
        return false;
    }
    s.open = true;
    return true;
}

bool CodecSession::encode(const int16_t* frames, int32_t frameCount, std::vector<float>& decoded,
                          std::string& error) {
    Impl& s = *impl;
    if (!s.open) {
        error = "the codec isn't open";
        return false;
    }
    if (frameCount <= 0) return true;
    if (!frames) {
        error = "encoding failed (no input)";
        return false;
    }
    if (const CodecBackendStatus status = s.encoder->encode(frames, frameCount, s.packets); !status.ok()) {
        setError(error, "encoding", status);
        return false;
    }
    return s.decodePackets(decoded, error);
}

bool CodecSession::drain(std::vector<float>& decoded, std::string& error) {
    Impl& s = *impl;
    if (!s.open) {
        error = "the codec isn't open";
        return false;
    }
    if (const CodecBackendStatus status = s.encoder->drain(s.packets); !status.ok()) {
        setError(error, "draining the encoder", status);
        return false;
    }
    if (!s.decodePackets(decoded, error)) return false;
    if (const CodecBackendStatus status = s.decoder->drain(decoded); !status.ok()) {
        setError(error, "draining the decoder", status);
        return false;
    }
    return true;
}

void CodecSession::reset() {
    Impl& s = *impl;
    s.decoder.reset();
    s.encoder.reset();
    s.packets.entries.clear();
    s.packets.count = 0;
    s.open = false;
}

bool CodecSession::isOpen() const { return impl->open; }

}  // namespace BrevaneQZ::Codec
