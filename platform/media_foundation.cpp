#include "media_foundation.h"

#include <objbase.h>

#include <algorithm>
#include <cstring>

namespace BrevaneQZ::Platform::MediaFoundation {
namespace {

template <class F>
void lookUp(HMODULE module, const char* name, F& function) {
    const FARPROC address = GetProcAddress(module, name);
    static_assert(sizeof function == sizeof address);
    std::memcpy(&function, &address, sizeof function);
}

constexpr UINT32 kEnumFlags = MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_LOCALMFT | MFT_ENUM_FLAG_SORTANDFILTER;

bool makePcmType(Com<IMFMediaType>& type, const GUID& subtype, UINT32 rate, UINT32 bits) {
    if (FAILED(api().createMediaType(type.put()))) return false;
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
    if (FAILED(api().createMediaType(type.put()))) return false;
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

}  // namespace

const Api& api() {
    static const Api entryPoints = [] {
        Api a;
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
    return entryPoints;
}

Com<IMFActivate> firstTransform(const GUID& category, const MFT_REGISTER_TYPE_INFO* input,
                                const MFT_REGISTER_TYPE_INFO* output) {
    IMFActivate** list = nullptr;
    UINT32 count = 0;
    Com<IMFActivate> first;
    if (SUCCEEDED(api().enumEx(category, kEnumFlags, input, output, &list, &count)) && list) {
        for (UINT32 i = 0; i < count; ++i) {
            if (i == 0) first.attach(list[i]);
            else if (list[i]) list[i]->Release();
        }
        CoTaskMemFree(list);
    }
    return first;
}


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


CodecBackendStatus setEncoderTypes(IMFTransform* encoder, bool mp3, UINT32 rate, UINT32 bytesPerSecond) {
    const GUID subtype = mp3 ? MFAudioFormat_MP3 : MFAudioFormat_AAC;
    Com<IMFMediaType> input;
    if (!makePcmType(input, MFAudioFormat_PCM, rate, 16)) return CodecBackendStatus{CodecBackendResult::kCreateFailed, 0};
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
    if (!makeEncodedType(built, mp3, rate, bytesPerSecond)) return CodecBackendStatus{CodecBackendResult::kCreateFailed, 0};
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
    return CodecBackendStatus{CodecBackendResult::kEncoderRefused, static_cast<int32_t>(firstRefusal)};
}

HRESULT TransformSlot::activateTransform() {
    return activate->ActivateObject(IID_IMFTransform, reinterpret_cast<void**>(transform.put()));
}

bool TransformSlot::prepareOutput() {
    MFT_OUTPUT_STREAM_INFO info{};
    if (FAILED(transform->GetOutputStreamInfo(0, &info))) return false;
    providesSamples =
        (info.dwFlags & (MFT_OUTPUT_STREAM_PROVIDES_SAMPLES | MFT_OUTPUT_STREAM_CAN_PROVIDE_SAMPLES)) != 0;
    outputBufferSize = std::max<UINT32>(info.cbSize, 65536);
    outputSample.reset();
    outputBuffer.reset();
    if (providesSamples) return true;
    const Api& entry = api();
    return SUCCEEDED(entry.createSample(outputSample.put())) &&
           SUCCEEDED(entry.createMemoryBuffer(outputBufferSize, outputBuffer.put())) &&
           SUCCEEDED(outputSample->AddBuffer(outputBuffer.get()));
}

bool TransformSlot::start() {
    if (!prepareOutput()) return false;
    transform->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0);
    transform->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0);
    return true;
}

void TransformSlot::stop() {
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

HRESULT TransformSlot::pull(const Sink& sink, const StreamChange& onStreamChange) {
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

HRESULT TransformSlot::feed(const BYTE* bytes, DWORD length, LONGLONG duration, const Sink& sink,
                        const StreamChange& onStreamChange) {
    if (!inputSample || inputCapacity < length) {
        inputSample.reset();
        inputBuffer.reset();
        inputCapacity = 0;
        const DWORD capacity = std::max<DWORD>(length, 8192);
        const Api& entry = api();
        if (FAILED(entry.createSample(inputSample.put())) ||
            FAILED(entry.createMemoryBuffer(capacity, inputBuffer.put())) ||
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

}  // namespace BrevaneQZ::Platform::MediaFoundation
