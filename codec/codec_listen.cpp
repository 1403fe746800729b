#include "codec_listen.h"

#include <algorithm>
#include <cmath>

namespace BrevaneQZ::Codec {

void CodecListen::prepare(double sampleRate) {
    fadeLength = std::max<int64_t>(1, std::llround(sampleRate * 0.02));
    fadeStep = 1.0 / static_cast<double>(fadeLength);
}

void CodecListen::reset() {
    listenLatency = 0;
    listenRamp = decodedGain = 0.0;
    decodedAvailable = false;
    listenDropouts = 0;
    listenState = 0;
}

CodecListen::Block CodecListen::beginBlock(const CodecWorker& worker, bool listenRequested, bool feeding,
                                           bool offline, bool bypass, double sampleRate, int32_t maxBlockSize) {
    Block block;
    if (listenRequested) {
        if (listenState == 0) listenDropouts = 0;
        listenState = offline || bypass ? 3 : feeding && decodedAvailable ? 1 : 2;
        block.listening = feeding && !bypass;
    } else {
        listenState = 0;
    }
    if (feeding) {
        const int64_t base = worker.listenLatencyBase();
        const int64_t maxBlock = maxBlockSize > 0 ? maxBlockSize : 1024;
        const int64_t wanted = base > 0 ? base + std::llround(sampleRate * 0.06) + 2 * maxBlock : 0;
        if (wanted != listenLatency) {
            if (listenLatency == 0 || decodedGain <= 0.0)
                listenLatency = wanted;
            else
                block.hold = true;
        }
    }
    block.mix = block.listening || listenRamp > 0.0;
    return block;
}

void CodecListen::mixCodecListen(const CodecWorker& worker, int64_t position, double& left, double& right,
                                 bool listening, bool hold, double unity) {
    const int64_t p = position - listenLatency;
    float decodedL = 0.0f, decodedR = 0.0f;
    const bool available =
        listenLatency > 0 && p >= 0 && worker.isEnabled() && worker.readDecoded(p, decodedL, decodedR);
    if (available) {
        // A gap seen one fade length ahead is faded out before it arrives.
        float aheadL = 0.0f, aheadR = 0.0f;
        if (!hold && worker.readDecoded(p + fadeLength, aheadL, aheadR))
            decodedGain = std::min(decodedGain + fadeStep, 1.0);
        else
            decodedGain = std::max(decodedGain - fadeStep, 0.0);
    } else {
        // One that arrives unannounced mutes at once.
        decodedGain = 0.0;
        decodedL = decodedR = 0.0f;
    }
    if (listening) {
        listenRamp = std::min(listenRamp + fadeStep, 1.0);
        if (decodedAvailable && !available && !hold) ++listenDropouts;
    } else {
        listenRamp = std::max(listenRamp - fadeStep, 0.0);
    }
    decodedAvailable = available;
    const double gain = decodedGain * unity;
    const double dl = gain * std::clamp(static_cast<double>(decodedL), -1.0, 1.0);
    const double dr = gain * std::clamp(static_cast<double>(decodedR), -1.0, 1.0);
    left += (dl - left) * listenRamp;
    right += (dr - right) * listenRamp;
}

}  // namespace BrevaneQZ::Codec
