#pragma once
// The loudness summary and timeline since the last reset, as the processor answers a report
// request, and its byte form, the report data block: little-endian, 76 + 16 x count bytes,
// beginning with the characters "BQRD".

#include "levels.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace BrevaneQZ {

// One point of the timeline; kNoLevelDb means nothing measured.
struct LoudnessPoint {
    float momentaryLufs = kNoLevelDb;     // of the last block the point covers
    float shortTermLufs = kNoLevelDb;     // of the last block the point covers
    float maxMomentaryLufs = kNoLevelDb;  // largest over its blocks
    float truePeakDbtp = kNoLevelDb;      // largest over its blocks
};

// Two neighbouring points as one: the later's current values, the larger maxima.
LoudnessPoint mergePoints(const LoudnessPoint& earlier, const LoudnessPoint& later);

struct LoudnessReportData {
    double integratedLufs = kNoLevelDb;
    double rangeLu = 0.0;
    double maxMomentaryLufs = kNoLevelDb;
    double maxShortTermLufs = kNoLevelDb;
    double maxTruePeakDbtp = kNoLevelDb;
    double seconds = 0.0;
    double sampleRate = 0.0;
    double intervalS = 0.1;  // seconds per point
    std::vector<LoudnessPoint> points;  // oldest first
};

inline constexpr uint32_t kReportDataMagic = 0x44525142;  // "BQRD" written little-endian
inline constexpr uint32_t kReportDataVersion = 1;
inline constexpr size_t kReportDataHeaderSize = 76;
inline constexpr size_t kReportPointSize = 16;
inline constexpr size_t kMaxLoudnessPoints = 4096;

// Points beyond the 4096th are not written.
std::vector<uint8_t> serializeReportData(const LoudnessReportData& data);

// Accepts only a whole block of this version: at least 76 bytes, magic and version matching, at
// most 4096 points and exactly 76 + 16 x count bytes. An interval that is not in (0, 1e6) reads
// as 0.1; no other value is corrected. On failure `out` holds the defaults.
bool parseReportData(const uint8_t* bytes, size_t size, LoudnessReportData& out);

}  // namespace BrevaneQZ
