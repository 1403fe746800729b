#pragma once
// A fresh, empty profile folder that the environment names while the object lives, so that the
// user data folder and its files lie below it; removed afterwards.

#include "test_host.h"

#include <filesystem>
#include <random>
#include <string>
#include <string_view>

namespace BrevaneQZ::Testing {

class TempProfile {
public:
    TempProfile() : TempProfile(u8"") {}
    // The profile folder under a name of its own (UTF-8), e.g. one outside the ANSI code page.
    explicit TempProfile(std::u8string_view name)
        : base(makeRoot()), root(name.empty() ? base : base / name), env(kProfileVariable, makeFolder(root).c_str()) {}
    ~TempProfile() {
        std::error_code ec;
        std::filesystem::remove_all(base, ec);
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
    // Creates the folder and gives its name as UTF-8, as the environment variable is set.
    static std::string makeFolder(const std::filesystem::path& folder) {
        std::filesystem::create_directories(folder);
        const std::u8string utf8 = folder.u8string();
        return std::string(utf8.begin(), utf8.end());
    }

    std::filesystem::path base;
    std::filesystem::path root;
    ScopedEnv env;
};

}  // namespace BrevaneQZ::Testing
