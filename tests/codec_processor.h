#pragma once
// A metered processor with the codec preview under test control: codec messages as the controller
// sends them, and audio played at a pace the codec worker keeps up with, its output kept.

#include "metered_processor.h"

#include "codec/codec_delay_probe.h"
#include "engine/message_ids.h"

#include "public.sdk/source/vst/hosting/hostclasses.h"

#include <chrono>
#include <functional>
#include <thread>

namespace BrevaneQZ::Testing {

struct CodecProcessor : MeteredProcessor {
    CodecProcessor() { setEditor(true); }

    void sendCodec(bool on, Steinberg::int64 target, bool listen, Steinberg::int64 reset = 0) {
        auto message = Steinberg::owned(new Steinberg::Vst::HostMessage);
        message->setMessageID(kMsgCodec);
        message->getAttributes()->setInt(kAttrOn, on ? 1 : 0);
        message->getAttributes()->setInt(kAttrTarget, target);
        message->getAttributes()->setInt(kAttrListen, listen ? 1 : 0);
        message->getAttributes()->setInt(kAttrReset, reset);
        harness->processor->notify(message);
    }
    void sendCodecWithoutAttributes() {
        auto message = Steinberg::owned(new Steinberg::Vst::HostMessage);
        message->setMessageID(kMsgCodec);
        harness->processor->notify(message);
    }

    static float input(int64_t p) {
        return static_cast<float>(0.6 * std::sin(2.0 * std::numbers::pi * 997.0 * double(p) / kRate));
    }

    // Plays host blocks of the input until `done` accepts a meter block or `limit` samples have
    // passed; each block is followed by a sleep of `pace`, so that the worker keeps up.
    bool playUntil(const std::function<bool(const MeterBlock&)>& done, int64_t limit,
                   Steinberg::int32 mode = Steinberg::Vst::kRealtime) {
        std::vector<float> inL(kBlock), inR(kBlock), outL(kBlock), outR(kBlock);
        for (int64_t played = 0; played < limit; played += kBlock) {
            for (Steinberg::int32 i = 0; i < kBlock; ++i) inL[size_t(i)] = inR[size_t(i)] = input(position + i);
            harness->prepareBlock(inL.data(), inR.data(), outL.data(), outR.data(), kBlock);
            harness->data.processMode = mode;
            harness->processor->process(harness->data);
            harness->finishBlock();
            position += kBlock;
            output.insert(output.end(), outL.begin(), outL.end());
            const size_t before = recorder.blocks.size();
            exchange.deliver();
            for (const MeterBlock& b : arrivedSince(before)) {
                last = b;
                if (done && done(b)) return true;
            }
            std::this_thread::sleep_for(pace);
        }
        return !done;
    }
    void play(int64_t samples, Steinberg::int32 mode = Steinberg::Vst::kRealtime) { playUntil({}, samples, mode); }

    std::chrono::microseconds pace{2000};  // the sleep after each block: about 5 times real time
    std::vector<float> output;  // the left channel of everything played
    MeterBlock last;            // the newest meter block
};

// Whether this system's codecs encode the target at 48 kHz: a system can offer the codec
// framework without any encoder (Wine offers Media Foundation with none).
inline bool systemEncodesAt48k(int target) {
    return (Codec::probeCodecs().targetsAt48000 >> target) & 1u;
}

}  // namespace BrevaneQZ::Testing
