#include "loudness_report_data.h"

#include "byte_io.h"

#include <algorithm>
#include <span>

namespace BrevaneQZ {

LoudnessPoint mergePoints(const LoudnessPoint& earlier, const LoudnessPoint& later) {
    return {later.momentaryLufs, later.shortTermLufs,
            std::max(earlier.maxMomentaryLufs, later.maxMomentaryLufs),
            std::max(earlier.truePeakDbtp, later.truePeakDbtp)};
}

std::vector<uint8_t> serializeReportData(const LoudnessReportData& data) {
    const size_t count = std::min(data.points.size(), kMaxLoudnessPoints);
    std::vector<uint8_t> out;
    out.reserve(kReportDataHeaderSize + kReportPointSize * count);
    appendU32(out, kReportDataMagic);
    appendU32(out, kReportDataVersion);
    for (double v : {data.integratedLufs, data.rangeLu, data.maxMomentaryLufs, data.maxShortTermLufs,
                     data.maxTruePeakDbtp, data.seconds, data.sampleRate, data.intervalS})
        appendDouble(out, v);
    appendU32(out, static_cast<uint32_t>(count));
    for (size_t i = 0; i < count; ++i) {
        const LoudnessPoint& p = data.points[i];
        for (float v : {p.momentaryLufs, p.shortTermLufs, p.maxMomentaryLufs, p.truePeakDbtp})
            appendFloat(out, v);
    }
    return out;
}

bool parseReportData(const uint8_t* bytes, size_t size, LoudnessReportData& out) {
    out = LoudnessReportData{};
    if (!bytes || size < kReportDataHeaderSize) return false;
    ByteReader in(std::span<const uint8_t>(bytes, size));
    uint32_t magic = 0, version = 0;
    if (!in.readU32(magic) || magic != kReportDataMagic) return false;
    if (!in.readU32(version) || version != kReportDataVersion) return false;

    LoudnessReportData data;
    for (double* field : {&data.integratedLufs, &data.rangeLu, &data.maxMomentaryLufs,
                          &data.maxShortTermLufs, &data.maxTruePeakDbtp, &data.seconds,
                          &data.sampleRate, &data.intervalS})
        if (!in.readDouble(*field)) return false;
    uint32_t count = 0;
    if (!in.readU32(count) || count > kMaxLoudnessPoints) return false;
    // Neither a short block nor trailing bytes: the count must describe the block exactly.
    if (in.remaining() != kReportPointSize * count) return false;
    if (!(data.intervalS > 0.0 && data.intervalS < 1e6)) data.intervalS = 0.1;

    data.points.resize(count);
    for (LoudnessPoint& p : data.points)
        for (float* field : {&p.momentaryLufs, &p.shortTermLufs, &p.maxMomentaryLufs, &p.truePeakDbtp})
            if (!in.readFloat(*field)) return false;
    out = std::move(data);
    return true;
}

}  // namespace BrevaneQZ
