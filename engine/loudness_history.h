#pragma once
// The loudness timeline since the last reset, one point per 100 ms loudness block, at most 4096
// points (the resolution halves whenever it is full), and the published summary. The audio thread
// writes it; the UI thread copies it for a report without a lock, through a sequence counter.

#include "loudness_report_data.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace BrevaneQZ {

class LoudnessHistory {
public:
    // Allocates the point array: the only allocation of the history.
    LoudnessHistory();

    // By setupProcessing, followed by reset.
    void setSampleRate(double rate) { sampleRate = rate; }

    // Writer side (the audio thread; setupProcessing while it is not running).
    void reset();
    void addBlock(double momentary, double shortTerm, double truePeakLinear, double integrated,
                  double range, double seconds);

    // Reader side, any thread. False, with `out` at its defaults, when 10000 tries kept meeting
    // the writer: an empty report rather than a torn one.
    bool snapshot(LoudnessReportData& out) const;

private:
    // The shared fields are atomics, so that a reader racing the writer reads stale or fresh
    // values but never has undefined behaviour; the sequence counter tells which copies to keep.
    struct SharedPoint {
        std::atomic<float> momentaryLufs{0.0f};
        std::atomic<float> shortTermLufs{0.0f};
        std::atomic<float> maxMomentaryLufs{0.0f};
        std::atomic<float> truePeakDbtp{0.0f};
    };

    void beginWrite();
    void endWrite();
    void storePoint(int32_t index, const LoudnessPoint& p);
    LoudnessPoint loadPoint(int32_t index) const;
    void publishDefaults();

    std::unique_ptr<SharedPoint[]> points;
    std::atomic<int32_t> pointCount{0};      // written by the audio thread
    std::atomic<int32_t> blocksPerPoint{1};  // written by the audio thread
    std::atomic<uint32_t> sequence{0};       // even when stable, odd while the audio thread writes
    // The published summary, written by the audio thread.
    std::atomic<double> integratedLufs{kNoLevelDb};
    std::atomic<double> rangeLu{0.0};
    std::atomic<double> maxMomentaryLufs{kNoLevelDb};
    std::atomic<double> maxShortTermLufs{kNoLevelDb};
    std::atomic<double> maxTruePeakDbtp{kNoLevelDb};
    std::atomic<double> publishedSeconds{0.0};
    std::atomic<double> publishedSampleRate{0.0};

    // The writer's own state.
    double sampleRate = 0.0;
    LoudnessPoint pending;
    int32_t pendingBlocks = 0;
    float runningMaxMomentary = kNoLevelDb;
    float runningMaxShortTerm = kNoLevelDb;
    float runningMaxTruePeak = kNoLevelDb;
};

}  // namespace BrevaneQZ
