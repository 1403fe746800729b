// Media Foundation behind the codec seam. mfplat.dll is loaded at run time from the system folder
// only, so a copy planted beside the host cannot be picked up; COM and Media Foundation are
// started per thread by CodecBackendThread. Transforms run synchronously on the calling thread.
#include "codec_backend.h"

#include "media_foundation.h"
#include "mp3_frames.h"

#include <objbase.h>

#include <cstring>

namespace BrevaneQZ::Platform {
namespace {

using namespace MediaFoundation;

constexpr int32_t kGainSteps = 4;  // MP3 global-gain steps taken off every frame: half the level

// Each output buffer of the encoder becomes the next packet.
Sink packetSink(CodecPackets& packets) {
    return [&packets](const BYTE* data, DWORD length) {
        if (packets.count == static_cast<int32_t>(packets.entries.size())) packets.entries.emplace_back();
        packets.entries[static_cast<size_t>(packets.count++)].assign(data, data + length);
    };
}

CodecBackendStatus failure(CodecBackendResult result, HRESULT code = S_OK) {
    return {result, static_cast<int32_t>(code)};
}

}  // namespace

bool codecBackendAvailable() { return api().present(); }

CodecBackendThread::CodecBackendThread() {
    const Api& entry = api();
    if (!entry.present()) return;
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    comInitialized_ = SUCCEEDED(hr);
    if (SUCCEEDED(hr) || hr == RPC_E_CHANGED_MODE) started_ = SUCCEEDED(entry.startup(kVersion, MFSTARTUP_LITE));
}

CodecBackendThread::~CodecBackendThread() {
    if (started_) api().shutdown();
    if (comInitialized_) CoUninitialize();
}

struct CodecEncoder::State {
    TransformSlot slot;
    UINT32 rate = 0;
    bool mp3 = false;
};

CodecEncoder::CodecEncoder(std::unique_ptr<State> s) : state(std::move(s)) {}
CodecEncoder::~CodecEncoder() = default;

std::unique_ptr<CodecEncoder> CodecEncoder::create(CodecFormat format, int32_t rate, int32_t bytesPerSecond,
                                                   CodecBackendStatus& status) {
    if (!api().present()) {
        status = failure(CodecBackendResult::kUnavailable);
        return nullptr;
    }
    if (rate <= 0 || bytesPerSecond <= 0) {
        status = failure(CodecBackendResult::kEncoderRefused);
        return nullptr;
    }
    auto s = std::make_unique<State>();
    s->rate = static_cast<UINT32>(rate);
    s->mp3 = format == CodecFormat::kMp3;
    const MFT_REGISTER_TYPE_INFO output{MFMediaType_Audio, s->mp3 ? MFAudioFormat_MP3 : MFAudioFormat_AAC};
    s->slot.activate = firstTransform(MFT_CATEGORY_AUDIO_ENCODER, nullptr, &output);
    if (!s->slot.activate) {
        status = failure(CodecBackendResult::kNoEncoder);
        return nullptr;
    }
    if (const HRESULT hr = s->slot.activateTransform(); FAILED(hr)) {
        status = failure(CodecBackendResult::kCreateFailed, hr);
        return nullptr;
    }
    status = setEncoderTypes(s->slot.transform.get(), s->mp3, s->rate, static_cast<UINT32>(bytesPerSecond));
    if (!status.ok()) return nullptr;
    if (!s->slot.start()) {
        status = failure(CodecBackendResult::kStartFailed);
        return nullptr;
    }
    status = {};
    return std::unique_ptr<CodecEncoder>(new CodecEncoder(std::move(s)));
}

CodecBackendStatus CodecEncoder::encode(const int16_t* frames, int32_t frameCount, CodecPackets& packets) {
    packets.count = 0;
    // One input sample holds the whole block: keep its byte count far from overflowing.
    if (frameCount > (1 << 24)) return failure(CodecBackendResult::kEncodeFailed, E_INVALIDARG);
    if (frameCount <= 0) return {};
    State& s = *state;
    const Sink sink = packetSink(packets);
    const auto bytes = static_cast<DWORD>(frameCount) * 4;
    const LONGLONG duration = static_cast<LONGLONG>(frameCount) * 10000000 / s.rate;
    const HRESULT hr = s.slot.feed(reinterpret_cast<const BYTE*>(frames), bytes, duration, sink, nullptr);
    return SUCCEEDED(hr) ? CodecBackendStatus{} : failure(CodecBackendResult::kEncodeFailed, hr);
}

CodecBackendStatus CodecEncoder::drain(CodecPackets& packets) {
    packets.count = 0;
    State& s = *state;
    const Sink sink = packetSink(packets);
    HRESULT hr = s.slot.transform->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0);
    if (SUCCEEDED(hr)) hr = s.slot.pull(sink, nullptr);
    return SUCCEEDED(hr) ? CodecBackendStatus{} : failure(CodecBackendResult::kEncodeFailed, hr);
}

struct CodecDecoder::State {
    TransformSlot slot;
    UINT32 rate = 0;
    bool mp3 = false;
    float gain = 1.0f;  // undoes the MP3 global-gain lowering
    Mp3FrameSplitter splitter;
    std::vector<uint8_t> mp3Frame;

    // Appends the decoder's float output, scaled by the decoding gain.
    Sink decodedSink(std::vector<float>& decoded) const {
        return [this, &decoded](const BYTE* data, DWORD size) {
            const size_t start = decoded.size();
            decoded.resize(start + size / 4);
            std::memcpy(decoded.data() + start, data, (size / 4) * 4);
            for (size_t i = start; i < decoded.size(); ++i) decoded[i] *= gain;
        };
    }

    StreamChange decoderTypeChange() const {
        const UINT32 codecRate = rate;
        return [codecRate](IMFTransform* t) { return selectDecoderOutputType(t, codecRate); };
    }

    CodecBackendStatus feed(const BYTE* bytes, DWORD length, std::vector<float>& decoded) {
        // All decoder input carries time 0.
        const HRESULT hr = slot.feed(bytes, length, 0, decodedSink(decoded), decoderTypeChange());
        return SUCCEEDED(hr) ? CodecBackendStatus{} : failure(CodecBackendResult::kDecodeFailed, hr);
    }
};

CodecDecoder::CodecDecoder(std::unique_ptr<State> s) : state(std::move(s)) {}
CodecDecoder::~CodecDecoder() = default;

std::unique_ptr<CodecDecoder> CodecDecoder::create(const CodecEncoder& encoder, CodecBackendStatus& status) {
    CodecEncoder::State& e = *encoder.state;
    auto s = std::make_unique<State>();
    s->rate = e.rate;
    s->mp3 = e.mp3;
    s->gain = e.mp3 ? 2.0f : 1.0f;  // 2^(kGainSteps / 4)
    const MFT_REGISTER_TYPE_INFO input{MFMediaType_Audio, e.mp3 ? MFAudioFormat_MP3 : MFAudioFormat_AAC};
    s->slot.activate = firstTransform(MFT_CATEGORY_AUDIO_DECODER, &input, nullptr);
    if (!s->slot.activate) {
        status = failure(CodecBackendResult::kNoDecoder);
        return nullptr;
    }
    if (const HRESULT hr = s->slot.activateTransform(); FAILED(hr)) {
        status = failure(CodecBackendResult::kCreateFailed, hr);
        return nullptr;
    }
    Com<IMFMediaType> encoded;
    HRESULT hr = e.slot.transform->GetOutputCurrentType(0, encoded.put());
    if (SUCCEEDED(hr)) hr = s->slot.transform->SetInputType(0, encoded.get(), 0);
    if (FAILED(hr)) {
        status = failure(CodecBackendResult::kDecoderRefused, hr);
        return nullptr;
    }
    if (!selectDecoderOutputType(s->slot.transform.get(), s->rate)) {
        status = failure(CodecBackendResult::kNoFloatOutput);
        return nullptr;
    }
    if (!s->slot.start()) {
        status = failure(CodecBackendResult::kStartFailed);
        return nullptr;
    }
    status = {};
    return std::unique_ptr<CodecDecoder>(new CodecDecoder(std::move(s)));
}

CodecBackendStatus CodecDecoder::decode(const uint8_t* bytes, int32_t length, std::vector<float>& decoded) {
    if (length <= 0) return {};
    State& s = *state;
    if (!s.mp3) return s.feed(bytes, static_cast<DWORD>(length), decoded);
    // The MP3 decoder takes whole frames, each with its global gain lowered.
    s.splitter.append(bytes, static_cast<size_t>(length));
    Mp3FrameInfo info;
    while (s.splitter.next(s.mp3Frame, info)) {
        lowerMp3GlobalGain(s.mp3Frame.data(), info, kGainSteps);
        if (const CodecBackendStatus st = s.feed(s.mp3Frame.data(), static_cast<DWORD>(s.mp3Frame.size()), decoded);
            !st.ok())
            return st;
    }
    return {};
}

CodecBackendStatus CodecDecoder::drain(std::vector<float>& decoded) {
    State& s = *state;
    HRESULT hr = s.slot.transform->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0);
    if (SUCCEEDED(hr)) hr = s.slot.pull(s.decodedSink(decoded), s.decoderTypeChange());
    return SUCCEEDED(hr) ? CodecBackendStatus{} : failure(CodecBackendResult::kDecodeFailed, hr);
}

}  // namespace BrevaneQZ::Platform
