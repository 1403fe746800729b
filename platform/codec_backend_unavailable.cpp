// The codec seam where the platform offers no codecs to this build: every encoder and decoder
// creation reports the library as unavailable, so the probe and the preview show it as missing.
#include "codec_backend.h"

namespace BrevaneQZ::Platform {

struct CodecEncoder::State {};
struct CodecDecoder::State {};

bool codecBackendAvailable() { return false; }

CodecBackendThread::CodecBackendThread() = default;
CodecBackendThread::~CodecBackendThread() = default;

CodecEncoder::CodecEncoder(std::unique_ptr<State> s) : state(std::move(s)) {}
CodecEncoder::~CodecEncoder() = default;

std::unique_ptr<CodecEncoder> CodecEncoder::create(CodecFormat, int32_t, int32_t, CodecBackendStatus& status) {
    status = {CodecBackendResult::Unavailable, 0};
    return nullptr;
}

CodecBackendStatus CodecEncoder::encode(const int16_t*, int32_t, CodecPackets& packets) {
    packets.count = 0;
    return {CodecBackendResult::Unavailable, 0};
}

CodecBackendStatus CodecEncoder::drain(CodecPackets& packets) {
    packets.count = 0;
    return {CodecBackendResult::Unavailable, 0};
}

CodecDecoder::CodecDecoder(std::unique_ptr<State> s) : state(std::move(s)) {}
CodecDecoder::~CodecDecoder() = default;

std::unique_ptr<CodecDecoder> CodecDecoder::create(const CodecEncoder&, CodecBackendStatus& status) {
    status = {CodecBackendResult::Unavailable, 0};
    return nullptr;
}

CodecBackendStatus CodecDecoder::decode(const uint8_t*, int32_t, std::vector<float>&) {
    return {CodecBackendResult::Unavailable, 0};
}

CodecBackendStatus CodecDecoder::drain(std::vector<float>&) { return {CodecBackendResult::Unavailable, 0}; }

}  // namespace BrevaneQZ::Platform
