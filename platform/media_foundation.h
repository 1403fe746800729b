#pragma once
// Media Foundation for the codec seam: the entry points of mfplat.dll, a COM reference, the media
// types the codecs are set up with and one transform driven synchronously. Windows only.

#include "codec_backend.h"

#include <windows.h>

#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mftransform.h>

#include <functional>

namespace BrevaneQZ::Platform::MediaFoundation {

struct Api {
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

// The process's entry points: mfplat.dll from the system folder only, looked up once and never
// unloaded; all null when the library is missing.
const Api& api();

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

// MF_VERSION of the Windows 7 SDK; the headers' macro depends on the WINVER of the build.
constexpr ULONG kVersion = 0x20070;

// The first transform of the category for the types; null when there is none.
Com<IMFActivate> firstTransform(const GUID& category, const MFT_REGISTER_TYPE_INFO* input,
                                const MFT_REGISTER_TYPE_INFO* output);

// Sets the encoder's output to `bytesPerSecond` of AAC or MP3 at `rate` and its input to 16-bit
// stereo PCM: an offer of its own that fits, else a built type in either order.
CodecBackendStatus setEncoderTypes(IMFTransform* encoder, bool mp3, UINT32 rate, UINT32 bytesPerSecond);

// The decoder's 32-bit float stereo output: one of its offers, else a built type at the codec rate.
bool selectDecoderOutputType(IMFTransform* decoder, UINT32 rate);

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

    HRESULT activateTransform();
    // Reads the output stream's needs and makes the own output sample when the transform wants one.
    bool prepareOutput();
    bool start();
    void stop();
    // Hands every output to the sink until the transform needs more input; at most 4096 rounds,
    // then E_FAIL.
    HRESULT pull(const Sink& sink, const StreamChange& onStreamChange);
    // Copies the bytes into the reused input sample and hands it to the transform, pulling output
    // while it refuses (three attempts) and once after it accepts.
    HRESULT feed(const BYTE* bytes, DWORD length, LONGLONG duration, const Sink& sink,
                 const StreamChange& onStreamChange);
};

}  // namespace BrevaneQZ::Platform::MediaFoundation
