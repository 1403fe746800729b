#pragma once
// Stands in for the desktop's programs (xdg-open, gdbus, dbus-send) on Linux while it lives: PATH
// names only a folder of small scripts that record their arguments and end with a chosen status,
// so that no real browser or file manager is ever started by a test.

#include "test_host.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace BrevaneQZ::Testing {

class FakeDesktop {
public:
    FakeDesktop() : folder(makeFolder()), path("PATH", folder.c_str()) {}
    ~FakeDesktop() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    FakeDesktop(const FakeDesktop&) = delete;
    FakeDesktop& operator=(const FakeDesktop&) = delete;

    // A program of this name that records each call and exits with the status; `before` is a
    // line of shell run first.
    void program(const std::string& name, int exitStatus, const std::string& before = "") {
        const auto script = folder / name;
        std::ofstream out(script, std::ios::binary | std::ios::trunc);
        out << "#!/bin/sh\n"
            << before << "\n"
            << "{ printf '%d\\0' \"$#\"; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } >> '"
            << recordOf(name).string() << "'\n"
            << "exit " << exitStatus << "\n";
        out.close();
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    }

    // The arguments of every call of the program so far, in order; waits up to 5 s for at least
    // `atLeast` calls, since a program may still be running when the call that started it returns.
    std::vector<std::vector<std::string>> calls(const std::string& name, std::size_t atLeast = 0) const {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            auto recorded = read(name);
            if (recorded.size() >= atLeast || std::chrono::steady_clock::now() > giveUp) return recorded;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    const std::filesystem::path& programs() const { return folder; }

private:
    static std::filesystem::path makeFolder() {
        const auto path = std::filesystem::temp_directory_path() /
                          ("bqz-desktop-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(path);
        return path;
    }
    std::filesystem::path recordOf(const std::string& name) const { return folder / (name + ".calls"); }

    // Records: the argument count, then each argument, every field ended by a NUL byte.
    std::vector<std::vector<std::string>> read(const std::string& name) const {
        std::ifstream in(recordOf(name), std::ios::binary);
        std::vector<std::string> fields;
        for (std::string field; std::getline(in, field, '\0');) fields.push_back(field);
        std::vector<std::vector<std::string>> recorded;
        for (std::size_t i = 0; i < fields.size();) {
            const std::size_t count = std::stoul(fields[i++]);
            if (i + count > fields.size()) break;  // still being written
            recorded.emplace_back(fields.begin() + long(i), fields.begin() + long(i + count));
            i += count;
        }
        return recorded;
    }

    std::filesystem::path folder;
    ScopedEnv path;
};

}  // namespace BrevaneQZ::Testing
