#include "loudness_history.h"

#include "levels.h"

#include <algorithm>
#include <cmath>

namespace BrevaneQZ {
namespace {

// The audio thread must never fall back to a lock inside an atomic.
static_assert(std::atomic<double>::is_always_lock_free && std::atomic<float>::is_always_lock_free &&
              std::atomic<int32_t>::is_always_lock_free && std::atomic<uint32_t>::is_always_lock_free);

constexpr int kSnapshotTries = 10000;
constexpr auto kRelaxed = std::memory_order_relaxed;

float loudnessOr200(double lufs) {
    return std::isfinite(lufs) && lufs > kNoLevelDb ? static_cast<float>(lufs) : kNoLevelDb;
}

}  // namespace

LoudnessHistory::LoudnessHistory() : points(new SharedPoint[kMaxLoudnessPoints]) {}

// Sequence-counted writes. The odd store alone would not keep the data stores after it: a store
// with release ordering only orders what comes before it. The release fence after it does: a
// reader whose acquire fence follows a load that saw any of the data stores then also sees the
// odd count when it re-reads.
void LoudnessHistory::beginWrite() {
    sequence.store(sequence.load(kRelaxed) + 1, kRelaxed);
    std::atomic_thread_fence(std::memory_order_release);
}

void LoudnessHistory::endWrite() {
    sequence.store(sequence.load(kRelaxed) + 1, std::memory_order_release);
}

void LoudnessHistory::storePoint(int32_t index, const LoudnessPoint& p) {
    SharedPoint& s = points[static_cast<size_t>(index)];
    s.momentaryLufs.store(p.momentaryLufs, kRelaxed);
    s.shortTermLufs.store(p.shortTermLufs, kRelaxed);
    s.maxMomentaryLufs.store(p.maxMomentaryLufs, kRelaxed);
    s.truePeakDbtp.store(p.truePeakDbtp, kRelaxed);
}

LoudnessPoint LoudnessHistory::loadPoint(int32_t index) const {
    const SharedPoint& s = points[static_cast<size_t>(index)];
    return {s.momentaryLufs.load(kRelaxed), s.shortTermLufs.load(kRelaxed),
            s.maxMomentaryLufs.load(kRelaxed), s.truePeakDbtp.load(kRelaxed)};
}

void LoudnessHistory::publishDefaults() {
    integratedLufs.store(kNoLevelDb, kRelaxed);
    rangeLu.store(0.0, kRelaxed);
    maxMomentaryLufs.store(kNoLevelDb, kRelaxed);
    maxShortTermLufs.store(kNoLevelDb, kRelaxed);
    maxTruePeakDbtp.store(kNoLevelDb, kRelaxed);
    publishedSeconds.store(0.0, kRelaxed);
    publishedSampleRate.store(0.0, kRelaxed);
}

void LoudnessHistory::reset() {
    beginWrite();
    pointCount.store(0, kRelaxed);
    blocksPerPoint.store(1, kRelaxed);
    pending = LoudnessPoint{};
    pendingBlocks = 0;
    runningMaxMomentary = runningMaxShortTerm = runningMaxTruePeak = kNoLevelDb;
    publishDefaults();
    endWrite();
}

void LoudnessHistory::addBlock(double momentary, double shortTerm, double truePeakLinear,
                               double integrated, double range, double seconds) {
    const float m = loudnessOr200(momentary);
    const float s = loudnessOr200(shortTerm);
    const float tp = levelDb(truePeakLinear);
    pending.momentaryLufs = m;
    pending.shortTermLufs = s;
    pending.maxMomentaryLufs = std::max(pending.maxMomentaryLufs, m);
    pending.truePeakDbtp = std::max(pending.truePeakDbtp, tp);
    runningMaxMomentary = std::max(runningMaxMomentary, m);
    runningMaxShortTerm = std::max(runningMaxShortTerm, s);
    runningMaxTruePeak = std::max(runningMaxTruePeak, tp);

    beginWrite();
    int32_t per = blocksPerPoint.load(kRelaxed);
    if (++pendingBlocks >= per) {
        int32_t count = pointCount.load(kRelaxed);
        if (count == static_cast<int32_t>(kMaxLoudnessPoints)) {
            // Full: halve the resolution in place, from the start, so the whole programme still fits.
            const int32_t half = count / 2;
            for (int32_t i = 0; i < half; ++i) storePoint(i, mergePoints(loadPoint(2 * i), loadPoint(2 * i + 1)));
            per *= 2;
            blocksPerPoint.store(per, kRelaxed);
            count = half;
        }
        storePoint(count, pending);
        pointCount.store(count + 1, kRelaxed);
        pending = LoudnessPoint{};
        pendingBlocks = 0;
    }
    integratedLufs.store(static_cast<double>(loudnessOr200(integrated)), kRelaxed);
    rangeLu.store(std::isfinite(range) ? range : 0.0, kRelaxed);
    maxMomentaryLufs.store(runningMaxMomentary, kRelaxed);
    maxShortTermLufs.store(runningMaxShortTerm, kRelaxed);
    maxTruePeakDbtp.store(runningMaxTruePeak, kRelaxed);
    publishedSeconds.store(seconds, kRelaxed);
    publishedSampleRate.store(sampleRate, kRelaxed);
    endWrite();
}

bool LoudnessHistory::snapshot(LoudnessReportData& out) const {
    LoudnessReportData copy;
    copy.points.reserve(kMaxLoudnessPoints);
    for (int attempt = 0; attempt < kSnapshotTries; ++attempt) {
        const uint32_t before = sequence.load(std::memory_order_acquire);
        if (before & 1u) continue;
        copy.integratedLufs = integratedLufs.load(kRelaxed);
        copy.rangeLu = rangeLu.load(kRelaxed);
        copy.maxMomentaryLufs = maxMomentaryLufs.load(kRelaxed);
        copy.maxShortTermLufs = maxShortTermLufs.load(kRelaxed);
        copy.maxTruePeakDbtp = maxTruePeakDbtp.load(kRelaxed);
        copy.seconds = publishedSeconds.load(kRelaxed);
        copy.sampleRate = publishedSampleRate.load(kRelaxed);
        copy.intervalS = 0.1 * blocksPerPoint.load(kRelaxed);
        const int32_t count = std::clamp(pointCount.load(kRelaxed), 0, static_cast<int32_t>(kMaxLoudnessPoints));
        copy.points.resize(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i) copy.points[static_cast<size_t>(i)] = loadPoint(i);
        // An acquire load of the count after the copy would not keep the copy's loads before it;
        // the fence does, and pairs with the writer's release fence after its odd store.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (sequence.load(kRelaxed) == before) {
            out = std::move(copy);
            return true;
        }
    }
    out = LoudnessReportData{};
    return false;
}

}  // namespace BrevaneQZ
