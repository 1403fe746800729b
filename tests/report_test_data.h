#pragma once
// For the tests that write reports: whole-file reads and the data block of a measured programme.

#include "engine/loudness_report_data.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace BrevaneQZ::Testing {

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// 30 s at about -14 LUFS with true peaks of -1.5 dBTP, 300 points.
inline std::vector<uint8_t> measuredReportBlock() {
    LoudnessReportData data;
    data.integratedLufs = -14.0;
    data.maxTruePeakDbtp = -1.5;
    data.seconds = 30.0;
    data.sampleRate = 48000.0;
    data.points.resize(300, {-14.0f, -14.2f, -13.5f, -1.5f});
    return serializeReportData(data);
}

}  // namespace BrevaneQZ::Testing
