#pragma once
// A fresh, empty profile folder that the environment names while the object lives, so that the
// user data folder and its files lie below it; removed afterwards.

#include "test_host.h"

#include <filesystem>
#include <random>
#include <string>

namespace BrevaneQZ::Testing {

class TempProfile {
public:
    TempProfile() : root(makeRoot()), env(kProfileVariable, root.string().c_str()) {}
    ~TempProfile() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    TempProfile(const TempProfile&) = delete;
    TempProfile& operator=(const TempProfile&) = delete;

    const std::filesystem::path& folder() const { return root; }
    std::filesystem::path dataFolder() const { return root / "Documents" / "BrevaneQZ"; }

private:
    // Unique, since test runs of several build folders may share the temporary folder.
    static std::filesystem::path makeRoot() {
        const auto path = std::filesystem::temp_directory_path() /
                          ("bqz-profile-" + std::to_string(std::random_device{}()));
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
        return path;
    }

    std::filesystem::path root;
    ScopedEnv env;
};

}  // namespace BrevaneQZ::Testing
