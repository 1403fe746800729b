// Media Foundation behind the codec seam. mfplat.dll is loaded at run time from the system folder
// only, so a copy planted beside the host cannot be picked up; COM and Media Foundation are
// started per thread by CodecBackendThread. Transforms run synchronously on the calling thread.
#include "codec_backend.h"

#include "mp3_frames.h"

#include <windows.h>

#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mftransform.h>
#include <objbase.h>

#include <algorithm>
#include <cstring>
#include <functional>

namespace BrevaneQZ::Platform {
namespace {

struct MediaFoundationApi {
    HRESULT(WINAPI* startup)(ULONG, DWORD) = nullptr;
    HRESULT(WINAPI* shutdown)() = nullptr;
    HRESULT(WINAPI* enumEx)(GUID, UINT32, const MFT_REGISTER_TYPE_INFO*, const MFT_REGISTER_TYPE_INFO*,
                            IMFActivate***, UINT32*) = nullptr;
    HRESULT(WINAPI* createMediaType)(IMFMediaType**) = nullptr;
    HRESULT(WINAPI* createSample)(IMFSample**) = nullptr;
    HRESULT(WINAPI* createMemoryBuffer)(DWORD, IMFMediaBuffer**) = nullptr;

    bool present() const {
        return startup && shutdown && enumEx && createMediaType && createSample && createMemoryBuffer;
    }
};

template <class F>
void lookUp(HMODULE module, const char* name, F& function) {
    const FARPROC address = GetProcAddress(module, name);
    static_assert(sizeof function == sizeof address);
    std::memcpy(&function, &address, sizeof function);
}

// Filled once per process and never unloaded.
const MediaFoundationApi& mediaFoundationApi() {
    static const MediaFoundationApi api = [] {
        MediaFoundationApi a;
        const HMODULE module = LoadLibraryExW(L"mfplat.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!module) return a;
        lookUp(module, "MFStartup", a.startup);
        lookUp(module, "MFShutdown", a.shutdown);
        lookUp(module, "MFTEnumEx", a.enumEx);
        lookUp(module, "MFCreateMediaType", a.createMediaType);
        lookUp(module, "MFCreateSample", a.createSample);
        lookUp(module, "MFCreateMemoryBuffer", a.createMemoryBuffer);
        return a;
    }();
    return api;
}

// One COM reference.
template <class T>
class Com {
public:
    Com() = default;
    ~Com() { reset(); }
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    Com(Com&& other) noexcept : p(other.p) { other.p = nullptr; }
    Com& operator=(Com&& other) noexcept {
        if (this != &other) {
            reset();
            p = other.p;
            other.p = nullptr;
        }
        return *this;
    }
    T* get() const { return p; }
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
    T** put() {
        reset();
        return &p;
    }
    void attach(T* raw) {
        reset();
        p = raw;
    }
    void reset() {
        if (p) p->Release();
        p = nullptr;
    }

private:
    T* p = nullptr;
};

constexpr UINT32 kEnumFlags = MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_LOCALMFT | MFT_ENUM_FLAG_SORTANDFILTER;
// MF_VERSION of the Windows 7 SDK; the headers' macro depends on the WINVER of the build.
constexpr ULONG kMediaFoundationVersion = 0x20070;
constexpr int32_t kGainSteps = 4;  // MP3 global-gain steps taken off every frame: half the level

// The first transform of the category for the types; the other activation objects are released.
Com<IMFActivate> firstTransform(const GUID& category, const MFT_REGISTER_TYPE_INFO* input,
                                const MFT_REGISTER_TYPE_INFO* output) {
    IMFActivate** list = nullptr;
    UINT32 count = 0;
    Com<IMFActivate> first;
    if (SUCCEEDED(mediaFoundationApi().enumEx(category, kEnumFlags, input, output, &list, &count)) && list) {
        for (UINT32 i = 0; i < count; ++i) {
            if (i == 0) first.attach(list[i]);
            else if (list[i]) list[i]->Release();
        }
        CoTaskMemFree(list);
    }
    return first;
}

bool makePcmType(Com<IMFMediaType>& type, const GUID& subtype, UINT32 rate, UINT32 bits) {
    if (FAILED(mediaFoundationApi().createMediaType(type.put()))) return false;
    IMFMediaType* t = type.get();
    return SUCCEEDED(t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio)) && SUCCEEDED(t->SetGUID(MF_MT_SUBTYPE, subtype)) &&
           SUCCEEDED(t->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, rate)) &&
           SUCCEEDED(t->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, 2)) &&
           SUCCEEDED(t->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, bits)) &&
           SUCCEEDED(t->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, bits / 4)) &&
           SUCCEEDED(t->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, rate * bits / 4)) &&
           SUCCEEDED(t->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1));
}

bool makeEncodedType(Com<IMFMediaType>& type, bool mp3, UINT32 rate, UINT32 bytesPerSecond) {
    if (FAILED(mediaFoundationApi().createMediaType(type.put()))) return false;
    IMFMediaType* t = type.get();
    return SUCCEEDED(t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio)) &&
           SUCCEEDED(t->SetGUID(MF_MT_SUBTYPE, mp3 ? MFAudioFormat_MP3 : MFAudioFormat_AAC)) &&
           SUCCEEDED(t->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, rate)) &&
           SUCCEEDED(t->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, 2)) &&
           SUCCEEDED(t->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 16)) &&
           SUCCEEDED(t->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, bytesPerSecond)) &&
           (mp3 || SUCCEEDED(t->SetUINT32(MF_MT_AAC_PAYLOAD_TYPE, 0)));  // raw AAC
}

UINT32 attribute(IMFMediaType* type, const GUID& key) {
    UINT32 value = 0;
    return SUCCEEDED(type->GetUINT32(key, &value)) ? value : 0;
}

bool hasSubtype(IMFMediaType* type, const GUID& subtype) {
    GUID value{};
    return SUCCEEDED(type->GetGUID(MF_MT_SUBTYPE, &value)) && IsEqualGUID(value, subtype);
}

// The decoder's 32-bit float stereo output: one of its offers, else a built type at the codec rate.
bool selectDecoderOutputType(IMFTransform* decoder, UINT32 rate) {
    for (DWORD i = 0; i < 64; ++i) {
        Com<IMFMediaType> offer;
        if (FAILED(decoder->GetOutputAvailableType(0, i, offer.put()))) break;
        if (hasSubtype(offer.get(), MFAudioFormat_Float) && attribute(offer.get(), MF_MT_AUDIO_NUM_CHANNELS) == 2 &&
            SUCCEEDED(decoder->SetOutputType(0, offer.get(), 0)))
            return true;
    }
    Com<IMFMediaType> built;
    return makePcmType(built, MFAudioFormat_Float, rate, 32) && SUCCEEDED(decoder->SetOutputType(0, built.get(), 0));
}

using Sink = std::function<void(const BYTE*, DWORD)>;
using StreamChange = std::function<bool(IMFTransform*)>;

// One transform with its output sample (when it does not provide its own) and its reused input sample.
struct TransformSlot {
    Com<IMFActivate> activate;
    Com<IMFTransform> transform;
    bool providesSamples = false;
    UINT32 outputBufferSize = 0;
    LONGLONG nextSampleTime = 0;
    Com<IMFSample> outputSample;
    Com<IMFMediaBuffer> outputBuffer;
    Com<IMFSample> inputSample;
    Com<IMFMediaBuffer> inputBuffer;
    DWORD inputCapacity = 0;

    ~TransformSlot() { stop(); }

    HRESULT activateTransform() {
        return activate->ActivateObject(IID_IMFTransform, reinterpret_cast<void**>(transform.put()));
    }

    bool prepareOutput() {
        MFT_OUTPUT_STREAM_INFO info{};
        if (FAILED(transform->GetOutputStreamInfo(0, &info))) return false;
        providesSamples =
            (info.dwFlags & (MFT_OUTPUT_STREAM_PROVIDES_SAMPLES | MFT_OUTPUT_STREAM_CAN_PROVIDE_SAMPLES)) != 0;
        outputBufferSize = std::max<UINT32>(info.cbSize, 65536);
        outputSample.reset();
        outputBuffer.reset();
        if (providesSamples) return true;
        const MediaFoundationApi& api = mediaFoundationApi();
        return SUCCEEDED(api.createSample(outputSample.put())) &&
               SUCCEEDED(api.createMemoryBuffer(outputBufferSize, outputBuffer.put())) &&
               SUCCEEDED(outputSample->AddBuffer(outputBuffer.get()));
    }

    bool start() {
        if (!prepareOutput()) return false;
        transform->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0);
        transform->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0);
        return true;
    }

    void stop() {
        if (transform) transform->ProcessMessage(MFT_MESSAGE_NOTIFY_END_STREAMING, 0);
        transform.reset();
        if (activate) activate->ShutdownObject();
        activate.reset();
        outputSample.reset();
        outputBuffer.reset();
        inputSample.reset();
        inputBuffer.reset();
        inputCapacity = 0;
        providesSamples = false;
        outputBufferSize = 0;
        nextSampleTime = 0;
    }

    // Hands every output to the sink until the transform needs more input; at most 4096 rounds.
    HRESULT pull(const Sink& sink, const StreamChange& onStreamChange) {
        for (int round = 0; round < 4096; ++round) {
            MFT_OUTPUT_DATA_BUFFER output{};
            output.dwStreamID = 0;
            if (!providesSamples) {
                outputBuffer->SetCurrentLength(0);
                output.pSample = outputSample.get();
            }
            DWORD status = 0;
            HRESULT hr = transform->ProcessOutput(0, 1, &output, &status);
            if (output.pEvents) output.pEvents->Release();
            Com<IMFSample> provided;
            if (providesSamples) provided.attach(output.pSample);
            if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT) return S_OK;
            if (hr == MF_E_TRANSFORM_STREAM_CHANGE) {
                if (!onStreamChange || !onStreamChange(transform.get()) || !prepareOutput())
                    return MF_E_TRANSFORM_STREAM_CHANGE;
                continue;
            }
            if (FAILED(hr)) return hr;
            if (!output.pSample) continue;
            Com<IMFMediaBuffer> contiguous;
            if (FAILED(hr = output.pSample->ConvertToContiguousBuffer(contiguous.put()))) return hr;
            BYTE* data = nullptr;
            DWORD length = 0;
            if (FAILED(hr = contiguous->Lock(&data, nullptr, &length))) return hr;
            sink(data, length);
            contiguous->Unlock();
        }
        return E_FAIL;
    }

    HRESULT feed(const BYTE* bytes, DWORD length, LONGLONG duration, const Sink& sink,
                 const StreamChange& onStreamChange) {
        if (!inputSample || inputCapacity < length) {
            inputSample.reset();
            inputBuffer.reset();
            inputCapacity = 0;
            const DWORD capacity = std::max<DWORD>(length, 8192);
            const MediaFoundationApi& api = mediaFoundationApi();
            if (FAILED(api.createSample(inputSample.put())) ||
                FAILED(api.createMemoryBuffer(capacity, inputBuffer.put())) ||
                FAILED(inputSample->AddBuffer(inputBuffer.get()))) {
                inputSample.reset();
                inputBuffer.reset();
                return E_OUTOFMEMORY;
            }
            inputCapacity = capacity;
        }
        BYTE* data = nullptr;
        if (FAILED(inputBuffer->Lock(&data, nullptr, nullptr))) return E_FAIL;
        std::memcpy(data, bytes, length);
        inputBuffer->Unlock();
        inputBuffer->SetCurrentLength(length);
        inputSample->SetSampleTime(nextSampleTime);
        inputSample->SetSampleDuration(duration);
        nextSampleTime += duration;
        for (int attempt = 1;; ++attempt) {
            const HRESULT hr = transform->ProcessInput(0, inputSample.get(), 0);
            if (SUCCEEDED(hr)) return pull(sink, onStreamChange);
            if (hr != MF_E_NOTACCEPTING || attempt == 3) return hr;
            if (const HRESULT pulled = pull(sink, onStreamChange); FAILED(pulled)) return pulled;
        }
    }
};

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

bool codecBackendAvailable() { return mediaFoundationApi().present(); }

CodecBackendThread::CodecBackendThread() {
    const MediaFoundationApi& api = mediaFoundationApi();
    if (!api.present()) return;
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    comInitialized_ = SUCCEEDED(hr);
    if (SUCCEEDED(hr) || hr == RPC_E_CHANGED_MODE) started_ = SUCCEEDED(api.startup(kMediaFoundationVersion, MFSTARTUP_LITE));
}

CodecBackendThread::~CodecBackendThread() {
    if (started_) mediaFoundationApi().shutdown();
    if (comInitialized_) CoUninitialize();
}

struct CodecEncoder::State {
    TransformSlot slot;
    UINT32 rate = 0;
    bool mp3 = false;

    CodecBackendStatus setTypes(UINT32 bytesPerSecond) {
        IMFTransform* encoder = slot.transform.get();
        const GUID subtype = mp3 ? MFAudioFormat_MP3 : MFAudioFormat_AAC;
        Com<IMFMediaType> input;
        if (!makePcmType(input, MFAudioFormat_PCM, rate, 16)) return failure(CodecBackendResult::CreateFailed);
        const auto fits = [&](IMFMediaType* offer) {
            return hasSubtype(offer, subtype) && attribute(offer, MF_MT_AUDIO_SAMPLES_PER_SECOND) == rate &&
                   attribute(offer, MF_MT_AUDIO_NUM_CHANNELS) == 2 &&
                   attribute(offer, MF_MT_AUDIO_AVG_BYTES_PER_SECOND) == bytesPerSecond;
        };
        const auto clear = [&] {
            encoder->SetOutputType(0, nullptr, 0);
            encoder->SetInputType(0, nullptr, 0);
        };
        // The encoder's own offer first: the first that fits, with the PCM input after it.
        for (DWORD i = 0; i < 512; ++i) {
            Com<IMFMediaType> offer;
            if (FAILED(encoder->GetOutputAvailableType(0, i, offer.put()))) break;
            if (!fits(offer.get())) continue;
            if (SUCCEEDED(encoder->SetOutputType(0, offer.get(), 0)) && SUCCEEDED(encoder->SetInputType(0, input.get(), 0)))
                return {};
            clear();
            break;
        }
        Com<IMFMediaType> built;
        if (!makeEncodedType(built, mp3, rate, bytesPerSecond)) return failure(CodecBackendResult::CreateFailed);
        const HRESULT firstRefusal = encoder->SetOutputType(0, built.get(), 0);
        if (SUCCEEDED(firstRefusal) && SUCCEEDED(encoder->SetInputType(0, input.get(), 0))) return {};
        clear();
        // Some encoders offer their output types only once the input is set.
        if (SUCCEEDED(encoder->SetInputType(0, input.get(), 0))) {
            if (SUCCEEDED(encoder->SetOutputType(0, built.get(), 0))) return {};
            for (DWORD i = 0; i < 512; ++i) {
                Com<IMFMediaType> offer;
                if (FAILED(encoder->GetOutputAvailableType(0, i, offer.put()))) break;
                if (fits(offer.get()) && SUCCEEDED(encoder->SetOutputType(0, offer.get(), 0))) return {};
            }
        }
        return failure(CodecBackendResult::EncoderRefused, firstRefusal);
    }
};

CodecEncoder::CodecEncoder(std::unique_ptr<State> s) : state(std::move(s)) {}
CodecEncoder::~CodecEncoder() = default;

std::unique_ptr<CodecEncoder> CodecEncoder::create(CodecFormat format, int32_t rate, int32_t bytesPerSecond,
                                                   CodecBackendStatus& status) {
    if (!mediaFoundationApi().present()) {
        status = failure(CodecBackendResult::Unavailable);
        return nullptr;
    }
    if (rate <= 0 || bytesPerSecond <= 0) {
        status = failure(CodecBackendResult::EncoderRefused);
        return nullptr;
    }
    auto s = std::make_unique<State>();
    s->rate = static_cast<UINT32>(rate);
    s->mp3 = format == CodecFormat::Mp3;
    const MFT_REGISTER_TYPE_INFO output{MFMediaType_Audio, s->mp3 ? MFAudioFormat_MP3 : MFAudioFormat_AAC};
    s->slot.activate = firstTransform(MFT_CATEGORY_AUDIO_ENCODER, nullptr, &output);
    if (!s->slot.activate) {
        status = failure(CodecBackendResult::NoEncoder);
        return nullptr;
    }
    if (const HRESULT hr = s->slot.activateTransform(); FAILED(hr)) {
        status = failure(CodecBackendResult::CreateFailed, hr);
        return nullptr;
    }
    if (status = s->setTypes(static_cast<UINT32>(bytesPerSecond)); !status.ok()) return nullptr;
    if (!s->slot.start()) {
        status = failure(CodecBackendResult::StartFailed);
        return nullptr;
    }
    status = {};
    return std::unique_ptr<CodecEncoder>(new CodecEncoder(std::move(s)));
}

CodecBackendStatus CodecEncoder::encode(const int16_t* frames, int32_t frameCount, CodecPackets& packets) {
    packets.count = 0;
    // One input sample holds the whole block: keep its byte count far from overflowing.
    if (frameCount > (1 << 24)) return failure(CodecBackendResult::EncodeFailed, E_INVALIDARG);
    if (frameCount <= 0) return {};
    State& s = *state;
    const Sink sink = packetSink(packets);
    const auto bytes = static_cast<DWORD>(frameCount) * 4;
    const LONGLONG duration = static_cast<LONGLONG>(frameCount) * 10000000 / s.rate;
    const HRESULT hr = s.slot.feed(reinterpret_cast<const BYTE*>(frames), bytes, duration, sink, nullptr);
    return SUCCEEDED(hr) ? CodecBackendStatus{} : failure(CodecBackendResult::EncodeFailed, hr);
}

CodecBackendStatus CodecEncoder::drain(CodecPackets& packets) {
    packets.count = 0;
    State& s = *state;
    const Sink sink = packetSink(packets);
    HRESULT hr = s.slot.transform->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0);
    if (SUCCEEDED(hr)) hr = s.slot.pull(sink, nullptr);
    return SUCCEEDED(hr) ? CodecBackendStatus{} : failure(CodecBackendResult::EncodeFailed, hr);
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
        return SUCCEEDED(hr) ? CodecBackendStatus{} : failure(CodecBackendResult::DecodeFailed, hr);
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
        status = failure(CodecBackendResult::NoDecoder);
        return nullptr;
    }
    if (const HRESULT hr = s->slot.activateTransform(); FAILED(hr)) {
        status = failure(CodecBackendResult::CreateFailed, hr);
        return nullptr;
    }
    Com<IMFMediaType> encoded;
    HRESULT hr = e.slot.transform->GetOutputCurrentType(0, encoded.put());
    if (SUCCEEDED(hr)) hr = s->slot.transform->SetInputType(0, encoded.get(), 0);
    if (FAILED(hr)) {
        status = failure(CodecBackendResult::DecoderRefused, hr);
        return nullptr;
    }
    if (!selectDecoderOutputType(s->slot.transform.get(), s->rate)) {
        status = failure(CodecBackendResult::NoFloatOutput);
        return nullptr;
    }
    if (!s->slot.start()) {
        status = failure(CodecBackendResult::StartFailed);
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
    return SUCCEEDED(hr) ? CodecBackendStatus{} : failure(CodecBackendResult::DecodeFailed, hr);
}

}  // namespace BrevaneQZ::Platform
