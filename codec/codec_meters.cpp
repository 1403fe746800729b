#include "codec_meters.h"

#include "engine/levels.h"
#include "engine/min_max.h"

#include <algorithm>
#include <cmath>

namespace BrevaneQZ::Codec {

namespace {

constexpr uint32_t kOverFlag = 1u;
constexpr uint32_t kClipFlag = 2u;
// +0.00087 dB: a peak that lands exactly on the threshold is no event.
constexpr double kThresholdMargin = 1.0001;

// One threshold's event state: an event counts once when it begins and lasts until the signal
// has stayed at or below the threshold for `hold` samples.
void trackEvent(double peak, double threshold, int32_t hold, bool& active, int32_t& since, int32_t& count,
                uint32_t flag, uint32_t& flags) {
    if (peak > threshold) {
        since = 0;
        if (!active) {
            active = true;
            ++count;
        }
        flags |= flag;
        return;
    }
    if (!active) return;
    if (++since >= hold) active = false;
    if (active) flags |= flag;
}

}  // namespace

void CodecMeters::configure(int32_t rate) {
    codecRate = rate < 1 ? 48000 : rate;
    sliceRingCount = std::max(1, static_cast<int32_t>(std::ceil(codecRate * 3.0 / kCodecSliceSamples)));
    decodedSliceMax.assign(static_cast<size_t>(sliceRingCount), 0.0);
    sourceSliceMax.assign(static_cast<size_t>(sliceRingCount), 0.0);
    holdSamples = std::max(1, static_cast<int32_t>(std::lround(codecRate * 0.01)));
    clearStatistics();
    restartStream();
    sliceIndex = 0;
}

void CodecMeters::clearStatistics() {
    decodedWorstValue = sourceWorstValue = 0.0;
    overCount = clipCount = 0;
    overActive = clipActive = false;
    overHold = clipHold = 0;
    std::fill(decodedSliceMax.begin(), decodedSliceMax.end(), 0.0);
    std::fill(sourceSliceMax.begin(), sourceSliceMax.end(), 0.0);
    compared = 0;
}

void CodecMeters::restartStream() {
    for (TruePeakDetector* d : {&decodedLeft, &decodedRight, &sourceLeft, &sourceRight}) d->reset();
    ceilingDelay.fill(1.0);
    ceilingIndex = 0;
    currentDecodedMax = currentSourceMax = 0.0;
    sliceFlags = 0;
    sliceSamples = 0;
    overActive = clipActive = false;
    overHold = clipHold = 0;
}

bool CodecMeters::process(float decodedL, float decodedR, float sourceL, float sourceR, double ceiling) {
    decodedLeft.process(decodedL);
    decodedRight.process(decodedR);
    sourceLeft.process(sourceL);
    sourceRight.process(sourceR);

    const double delayedCeiling = ceilingDelay[static_cast<size_t>(ceilingIndex)];
    ceilingDelay[static_cast<size_t>(ceilingIndex)] = ceiling;
    ceilingIndex = ceilingIndex + 1 == kCeilingDelay ? 0 : ceilingIndex + 1;

    const double d = maxOf(decodedLeft.truePeak(), decodedRight.truePeak());
    const double s = maxOf(sourceLeft.truePeak(), sourceRight.truePeak());
    currentDecodedMax = maxOf(currentDecodedMax, d);
    currentSourceMax = maxOf(currentSourceMax, s);
    decodedWorstValue = maxOf(decodedWorstValue, d);
    sourceWorstValue = maxOf(sourceWorstValue, s);
    ++compared;

    trackEvent(d, delayedCeiling * kThresholdMargin, holdSamples, overActive, overHold, overCount, kOverFlag,
               sliceFlags);
    trackEvent(d, kThresholdMargin, holdSamples, clipActive, clipHold, clipCount, kClipFlag, sliceFlags);

    if (++sliceSamples < kCodecSliceSamples) return false;
    const auto i = static_cast<size_t>(sliceIndex % static_cast<uint64_t>(sliceRingCount));
    decodedSliceMax[i] = currentDecodedMax;
    sourceSliceMax[i] = currentSourceMax;
    last = {levelDb(currentDecodedMax), levelDb(currentSourceMax), sliceFlags};
    ++sliceIndex;
    currentDecodedMax = currentSourceMax = 0.0;
    sliceFlags = 0;
    sliceSamples = 0;
    return true;
}

double CodecMeters::decodedShortTerm() const {
    double m = currentDecodedMax;
    for (double v : decodedSliceMax) m = maxOf(m, v);
    return m;
}

double CodecMeters::sourceShortTerm() const {
    double m = currentSourceMax;
    for (double v : sourceSliceMax) m = maxOf(m, v);
    return m;
}

}  // namespace BrevaneQZ::Codec
