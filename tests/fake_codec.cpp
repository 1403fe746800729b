#include "fake_codec.h"

#include "codec/codec_delay_probe.h"
#include "codec/codec_session.h"

#include <deque>

namespace BrevaneQZ::Codec {

namespace Fake {

Controls& controls() {
    static Controls c;
    return c;
}

void resetControls() {
    Controls& c = controls();
    c.available = true;
    c.scopeStarts = true;
    c.delay = 300;
    c.measuredDelay = 300;
    c.extraFrames = 0;
    c.failOpen = false;
    c.opens = 0;
    c.encodes = 0;
    c.drains = 0;
    c.measurements = 0;
}

}  // namespace Fake

}  // namespace BrevaneQZ::Codec

namespace BrevaneQZ::Platform {

bool codecBackendAvailable() { return Codec::Fake::controls().available; }

CodecBackendThread::CodecBackendThread()
    : started_(Codec::Fake::controls().available && Codec::Fake::controls().scopeStarts) {}
CodecBackendThread::~CodecBackendThread() = default;

}  // namespace BrevaneQZ::Platform

namespace BrevaneQZ::Codec {

struct CodecSession::Impl {
    std::deque<float> pending;  // interleaved, the delay's zeros first
    bool open = false;
};

CodecSession::CodecSession() : impl(std::make_unique<Impl>()) {}
CodecSession::~CodecSession() = default;

bool CodecSession::open(int32_t target, int32_t, std::string& error) {
    reset();
    ++Fake::controls().opens;
    if (Fake::controls().failOpen || target < 0 || target > 3) {
        error = "fake refuses to open";
        return false;
    }
    impl->pending.assign(2 * static_cast<size_t>(Fake::controls().delay.load()), 0.0f);
    impl->open = true;
    return true;
}

bool CodecSession::encode(const int16_t* frames, int32_t frameCount, std::vector<float>& decoded,
                          std::string& error) {
    if (!impl->open) {
        error = "the codec isn't open";
        return false;
    }
    ++Fake::controls().encodes;
    for (int32_t i = 0; i < 2 * frameCount; ++i) impl->pending.push_back(frames[i] / 32768.0f);
    for (int32_t i = 0; i < 2 * frameCount; ++i) {
        decoded.push_back(impl->pending.front());
        impl->pending.pop_front();
    }
    decoded.insert(decoded.end(), 2 * static_cast<size_t>(Fake::controls().extraFrames.load()), 0.0f);
    return true;
}

bool CodecSession::drain(std::vector<float>& decoded, std::string& error) {
    if (!impl->open) {
        error = "the codec isn't open";
        return false;
    }
    ++Fake::controls().drains;
    decoded.insert(decoded.end(), impl->pending.begin(), impl->pending.end());
    impl->pending.clear();
    return true;
}

void CodecSession::reset() {
    impl->pending.clear();
    impl->open = false;
}

bool CodecSession::isOpen() const { return impl->open; }

int32_t measureCodecDelay(int32_t, int32_t, std::string& error) {
    ++Fake::controls().measurements;
    if (Fake::controls().measuredDelay < 0) error = "the codec's delay could not be measured";
    return Fake::controls().measuredDelay < 0 ? -1 : Fake::controls().measuredDelay.load();
}

}  // namespace BrevaneQZ::Codec
