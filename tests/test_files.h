#pragma once
// Files for the tests that write reports: a temporary folder of their own, whole-file reads and
// the data block of a measured programme.

#include "engine/loudness_report_data.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace BrevaneQZ::Testing {

// A fresh folder under the system's temporary folder for one test, removed with its contents at
// the end. Named after the test and a random number: test runs of several build folders may share
// the temporary folder.
class TempFolder {
public:
    TempFolder()
        : path(std::filesystem::temp_directory_path() /
               ("brevaneqz-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                std::to_string(std::random_device{}()))) {
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path path;
};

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
