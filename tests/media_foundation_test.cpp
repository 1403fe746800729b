// The Media Foundation transform driver against a scripted transform: type negotiation, the pull
// and feed loops and stream changes. Media Foundation's own objects (types, samples, buffers)
// are the system's.
#include "platform/media_foundation.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace BrevaneQZ::Platform::MediaFoundation {
namespace {

// A transform whose answers are set by each test through the std::function members. It records the
// accepted output type, whether an input type is set, and how often input and output were
// processed. Methods the tests do not need return E_NOTIMPL.
class FakeTransform final : public IMFTransform {
public:
    std::vector<IMFMediaType*> outputOffers;  // borrowed
    // Also told whether an input type is set, so a test can make acceptance depend on the order in
    // which the two types arrive.
    std::function<HRESULT(IMFMediaType*, bool inputSet)> acceptOutput = [](IMFMediaType*, bool) { return S_OK; };
    // By default the transform asks for input at once, which ends a pull after one call.
    std::function<HRESULT(MFT_OUTPUT_DATA_BUFFER&)> processOutput = [](MFT_OUTPUT_DATA_BUFFER&) {
        return MF_E_TRANSFORM_NEED_MORE_INPUT;
    };
    std::function<HRESULT()> processInput = [] { return S_OK; };
    Com<IMFMediaType> output;
    bool inputSet = false;
    int inputCalls = 0;
    int outputCalls = 0;

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IMFTransform)) return E_NOINTERFACE;
        *out = static_cast<IMFTransform*>(this);
        // By COM rules a returned interface pointer carries its own reference, which the caller
        // releases.
        AddRef();
        return S_OK;
    }
    // Lives on the test's stack: references are counted but never delete it.
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }

    STDMETHODIMP GetStreamLimits(DWORD*, DWORD*, DWORD*, DWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP GetStreamCount(DWORD*, DWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP GetStreamIDs(DWORD, DWORD*, DWORD, DWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP GetInputStreamInfo(DWORD, MFT_INPUT_STREAM_INFO*) override { return E_NOTIMPL; }
    // The zeroed flags do not claim that the transform provides samples, so the caller has to
    // bring the output sample. writeBytes relies on finding one.
    STDMETHODIMP GetOutputStreamInfo(DWORD, MFT_OUTPUT_STREAM_INFO* info) override {
        *info = MFT_OUTPUT_STREAM_INFO{};
        return S_OK;
    }
    STDMETHODIMP GetAttributes(IMFAttributes**) override { return E_NOTIMPL; }
    STDMETHODIMP GetInputStreamAttributes(DWORD, IMFAttributes**) override { return E_NOTIMPL; }
    STDMETHODIMP GetOutputStreamAttributes(DWORD, IMFAttributes**) override { return E_NOTIMPL; }
    STDMETHODIMP DeleteInputStream(DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP AddInputStreams(DWORD, DWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP GetInputAvailableType(DWORD, DWORD, IMFMediaType**) override { return MF_E_NO_MORE_TYPES; }
    STDMETHODIMP GetOutputAvailableType(DWORD, DWORD index, IMFMediaType** type) override {
        // The end of the list is reported this way, so a caller can count the index up until it
        // fails. With no offers that happens at index 0.
        if (index >= outputOffers.size()) return MF_E_NO_MORE_TYPES;
        *type = outputOffers[index];
        (*type)->AddRef();
        return S_OK;
    }
    STDMETHODIMP SetInputType(DWORD, IMFMediaType* type, DWORD) override {
        inputSet = type != nullptr;
        return S_OK;
    }
    STDMETHODIMP SetOutputType(DWORD, IMFMediaType* type, DWORD) override {
        // A null type clears the current one, as IMFTransform allows.
        if (!type) {
            output.reset();
            return S_OK;
        }
        // A refused type leaves the previously accepted one in place.
        const HRESULT hr = acceptOutput(type, inputSet);
        if (SUCCEEDED(hr)) {
            // This reference is the one `output` then holds; the caller keeps its own.
            type->AddRef();
            output.attach(type);
        }
        return hr;
    }
    STDMETHODIMP GetInputCurrentType(DWORD, IMFMediaType**) override { return E_NOTIMPL; }
    STDMETHODIMP GetOutputCurrentType(DWORD, IMFMediaType**) override { return E_NOTIMPL; }
    STDMETHODIMP GetInputStatus(DWORD, DWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP GetOutputStatus(DWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP SetOutputBounds(LONGLONG, LONGLONG) override { return E_NOTIMPL; }
    STDMETHODIMP ProcessEvent(DWORD, IMFMediaEvent*) override { return E_NOTIMPL; }
    STDMETHODIMP ProcessMessage(MFT_MESSAGE_TYPE, ULONG_PTR) override { return S_OK; }
    STDMETHODIMP ProcessInput(DWORD, IMFSample*, DWORD) override {
        ++inputCalls;
        return processInput();
    }
    STDMETHODIMP ProcessOutput(DWORD, DWORD, MFT_OUTPUT_DATA_BUFFER* buffers, DWORD*) override {
        // Counted before the script runs, so a script reading outputCalls sees 1 during the first
        // call.
        ++outputCalls;
        return processOutput(buffers[0]);
    }

private:
    // Starts at 1 for the test's own hold on the object.
    ULONG refs = 1;
};

// Fills the caller's sample with the bytes 0, 1, 2 and so on. The sample must already have a
// buffer with room for `count` bytes.
HRESULT writeBytes(MFT_OUTPUT_DATA_BUFFER& out, DWORD count) {
    Com<IMFMediaBuffer> buffer;
    BYTE* data = nullptr;
    if (FAILED(out.pSample->GetBufferByIndex(0, buffer.put())) || FAILED(buffer->Lock(&data, nullptr, nullptr)))
        return E_FAIL;
    for (DWORD i = 0; i < count; ++i) data[i] = static_cast<BYTE>(i);
    buffer->Unlock();
    // A media buffer keeps its valid length apart from its capacity, so without this call the
    // written bytes would not count as output.
    return buffer->SetCurrentLength(count);
}

// A missing attribute leaves the GUID all zero, so the comparison in the test fails instead of
// reading an undefined value.
GUID subtypeOf(IMFMediaType* type) {
    GUID value{};
    type->GetGUID(MF_MT_SUBTYPE, &value);
    return value;
}

// Gives 0 when the attribute is missing, which matches none of the expected values.
UINT32 valueOf(IMFMediaType* type, const GUID& key) {
    UINT32 value = 0;
    type->GetUINT32(key, &value);
    return value;
}

class MediaFoundationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp also keeps the test body from running, so a system without Media
        // Foundation reports skips, not failures.
        if (!scope.started()) GTEST_SKIP() << "Media Foundation could not be started";
    }
    // A slot driving `fake`, with its own output sample made.
    void drive(TransformSlot& slot) {
        // The slot gives up one reference when it lets go of the transform; this call supplies it,
        // and the count stays balanced over several slots.
        fake.AddRef();
        slot.transform.attach(&fake);
        ASSERT_TRUE(slot.prepareOutput());
    }
    // Declared before `fake`, so it is destroyed after it: the media type held by `fake` is
    // released while this object still exists.
    CodecBackendThread scope;
    FakeTransform fake;
};

TEST_F(MediaFoundationTest, APullThatNeverNeedsInputEndsAfter4096Rounds) {
    TransformSlot slot;
    drive(slot);
    // Success on every call never gives the pull its normal end, the request for more input. The
    // round limit stops it with E_FAIL, after each round's output has gone to the sink.
    fake.processOutput = [](MFT_OUTPUT_DATA_BUFFER&) { return S_OK; };
    int sunk = 0;
    EXPECT_EQ(slot.pull([&](const BYTE*, DWORD) { ++sunk; }, nullptr), E_FAIL);
    EXPECT_EQ(fake.outputCalls, 4096);
    EXPECT_EQ(sunk, 4096);
}

TEST_F(MediaFoundationTest, RefusedInputIsTriedThreeTimesWithPullsBetween) {
    TransformSlot slot;
    drive(slot);
    fake.processInput = [] { return MF_E_NOTACCEPTING; };
    const BYTE bytes[16] = {};
    EXPECT_EQ(slot.feed(bytes, sizeof bytes, 100, [](const BYTE*, DWORD) {}, nullptr), MF_E_NOTACCEPTING);
    EXPECT_EQ(fake.inputCalls, 3);
    // Pulls happen only between attempts, so three refusals give two. Each takes a single output
    // call, because the fake asks for input straight away.
    EXPECT_EQ(fake.outputCalls, 2);
    // The time ends at the 100 passed to feed, not at 300 for three attempts.
    EXPECT_EQ(slot.nextSampleTime, 100);
}

TEST_F(MediaFoundationTest, AStreamChangeNeedsAHandlerThatAgrees) {
    for (const int handler : {0, 1, 2}) {  // none, refusing, agreeing
        SCOPED_TRACE(handler);
        TransformSlot slot;
        // The fixture's fake is shared by all three rounds, and the script below counts from the
        // first call.
        fake.outputCalls = 0;
        drive(slot);
        // The script: the first call reports a stream change, the second delivers eight bytes, the
        // third asks for input and so ends the pull.
        fake.processOutput = [&](MFT_OUTPUT_DATA_BUFFER& out) {
            if (fake.outputCalls == 1) return MF_E_TRANSFORM_STREAM_CHANGE;
            if (fake.outputCalls == 2) return writeBytes(out, 8);
            return MF_E_TRANSFORM_NEED_MORE_INPUT;
        };
        int changes = 0;
        // Counts the call, then returns true only in the agreeing round.
        const StreamChange change = [&](IMFTransform*) { return ++changes, handler == 2; };
        std::vector<BYTE> sunk;
        const HRESULT hr = slot.pull([&](const BYTE* data, DWORD n) { sunk.insert(sunk.end(), data, data + n); },
                                     handler == 0 ? StreamChange{} : change);
        // Only agreement lets the pull go on to the second call. Otherwise the change code comes
        // back to the caller and nothing reaches the sink.
        if (handler == 2) {
            EXPECT_EQ(hr, S_OK);
            EXPECT_EQ(sunk, (std::vector<BYTE>{0, 1, 2, 3, 4, 5, 6, 7}));
        } else {
            EXPECT_EQ(hr, MF_E_TRANSFORM_STREAM_CHANGE);
            EXPECT_TRUE(sunk.empty());
        }
        EXPECT_EQ(changes, handler == 0 ? 0 : 1);
    }
}

TEST_F(MediaFoundationTest, AnEncoderWithoutAFittingOfferGetsTheBuiltType) {
    // Accepted only once the input is set: the second order.
    fake.acceptOutput = [](IMFMediaType*, bool inputSet) { return inputSet ? S_OK : MF_E_INVALIDMEDIATYPE; };
    // The flag is false for AAC and true for MP3. 16000 bytes per second are 128 kbit/s.
    EXPECT_TRUE(setEncoderTypes(&fake, false, 48000, 16000).ok());
    ASSERT_TRUE(fake.output);
    EXPECT_TRUE(IsEqualGUID(subtypeOf(fake.output.get()), MFAudioFormat_AAC));
    EXPECT_EQ(valueOf(fake.output.get(), MF_MT_AUDIO_SAMPLES_PER_SECOND), 48000u);
    EXPECT_EQ(valueOf(fake.output.get(), MF_MT_AUDIO_AVG_BYTES_PER_SECOND), 16000u);
    EXPECT_EQ(valueOf(fake.output.get(), MF_MT_AUDIO_NUM_CHANNELS), 2u);
    EXPECT_TRUE(fake.inputSet);
}

TEST_F(MediaFoundationTest, AnEncoderRefusingEveryTypeGivesTheFirstRefusal) {
    // The two orders fail with different codes, so the test can tell which one is reported: the
    // one from setting the output before the input.
    fake.acceptOutput = [](IMFMediaType*, bool inputSet) { return inputSet ? E_INVALIDARG : MF_E_INVALIDMEDIATYPE; };
    const CodecBackendStatus status = setEncoderTypes(&fake, true, 44100, 40000);
    EXPECT_EQ(status.result, CodecBackendResult::kEncoderRefused);
    EXPECT_EQ(status.code, static_cast<int32_t>(MF_E_INVALIDMEDIATYPE));
}

TEST_F(MediaFoundationTest, AFittingOfferOfTheEncoderIsTakenFirst) {
    Com<IMFMediaType> offer;
    ASSERT_TRUE(SUCCEEDED(api().createMediaType(offer.put())));
    offer->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    offer->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_MP3);
    offer->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, 44100);
    offer->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, 2);
    offer->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, 40000);
    // Only the raw pointer is stored; `offer` keeps the type alive until the end of the test.
    fake.outputOffers = {offer.get()};
    EXPECT_TRUE(setEncoderTypes(&fake, true, 44100, 40000).ok());
    // Comparing pointers shows that the offered object itself was set, not a new type with equal
    // values.
    EXPECT_EQ(fake.output.get(), offer.get());
}

TEST_F(MediaFoundationTest, ADecoderWithoutFloatOffersGetsABuiltFloatType) {
    EXPECT_TRUE(selectDecoderOutputType(&fake, 32000));
    ASSERT_TRUE(fake.output);
    EXPECT_TRUE(IsEqualGUID(subtypeOf(fake.output.get()), MFAudioFormat_Float));
    EXPECT_EQ(valueOf(fake.output.get(), MF_MT_AUDIO_SAMPLES_PER_SECOND), 32000u);
    EXPECT_EQ(valueOf(fake.output.get(), MF_MT_AUDIO_BITS_PER_SAMPLE), 32u);
    // One frame is two channels of 4-byte floats, 8 bytes.
    EXPECT_EQ(valueOf(fake.output.get(), MF_MT_AUDIO_BLOCK_ALIGNMENT), 8u);
    EXPECT_EQ(valueOf(fake.output.get(), MF_MT_AUDIO_NUM_CHANNELS), 2u);
}

}  // namespace
}  // namespace BrevaneQZ::Platform::MediaFoundation
