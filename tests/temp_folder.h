#pragma once
// A fresh folder under the system's temporary folder for one test, removed with its contents at
// the end. Named after the test and a random number: test runs of several build folders may share
// the temporary folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace BrevaneQZ::Testing {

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

}  // namespace BrevaneQZ::Testing
