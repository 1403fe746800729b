#pragma once
// What the codec does to the limiter's output: true peaks of the decoded and the source signal,
// overs (decoded true peak above the ceiling) and clips (above full scale), maxima since the last
// reset and over the last ~3 s, and one CodecSlice per 1024 compared samples. Worker thread only.

#include "codec/codec_slice.h"
#include "engine/true_peak_detector.h"

#include <array>
#include <cstdint>
#include <vector>

namespace BrevaneQZ::Codec {

inline constexpr int32_t kCodecSliceSamples = 1024;

class CodecMeters {
public:
    // Allocates the ~3 s slice rings; everything measured starts over.
    void configure(int32_t codecRate);
    // A reset asked for by the user: maxima, counts and the 3 s window; the slice in progress
    // and the detectors go on.
    void clearStatistics();
    // Before the first sample of a new codec stream.
    void restartStream();

    // One compared sample: the decoded pair, the source pair it was realigned to and the linear
    // ceiling of that source sample. True when it finished a slice (then in lastSlice()).
    bool process(float decodedL, float decodedR, float sourceL, float sourceR, double ceiling);

    // Linear maxima over the slice in progress and the finished slices kept.
    double decodedShortTerm() const;
    double sourceShortTerm() const;
    double decodedWorst() const { return decodedWorstValue; }
    double sourceWorst() const { return sourceWorstValue; }
    int32_t overs() const { return overCount; }
    int32_t clips() const { return clipCount; }
    int32_t rate() const { return codecRate; }
    uint64_t comparedSamples() const { return compared; }
    const CodecSlice& lastSlice() const { return last; }

private:
    static constexpr int32_t kCeilingDelay = kTruePeakDelay;

    int32_t codecRate = 48000;
    TruePeakDetector decodedLeft, decodedRight, sourceLeft, sourceRight;
    // The detectors answer for the sample 24 steps back: the ceiling is delayed to match.
    std::array<double, kCeilingDelay> ceilingDelay = {};
    int32_t ceilingIndex = 0;
    int32_t sliceRingCount = 1;
    int32_t holdSamples = 480;  // an over or clip stays one event until 10 ms below its threshold
    std::vector<double> decodedSliceMax, sourceSliceMax;
    uint64_t sliceIndex = 0;
    double currentDecodedMax = 0.0;
    double currentSourceMax = 0.0;
    uint32_t sliceFlags = 0;
    int32_t sliceSamples = 0;
    double decodedWorstValue = 0.0;
    double sourceWorstValue = 0.0;
    int32_t overCount = 0;
    int32_t clipCount = 0;
    bool overActive = false;
    bool clipActive = false;
    int32_t overHold = 0;
    int32_t clipHold = 0;
    uint64_t compared = 0;
    CodecSlice last;
};

}  // namespace BrevaneQZ::Codec
