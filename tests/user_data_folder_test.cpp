// The user data folder and its paths, from the profile folder the environment names.

#include "test_host.h"

#include "platform/user_data_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

namespace BrevaneQZ::Testing {
namespace {

using namespace Platform;

// One reading of all six path functions, so that a test can check the folder and everything
// derived from it against the same profile.
struct Paths {
    std::string folder, reports, presets, settings, cache, uiSize;
};

// The braces fill Paths by position: keep the calls in the order of its fields, since all of them
// are strings and a swap would still compile.
Paths currentPaths() {
    return {userDataFolder(), reportsFolder(), presetsFolder(), updateSettingsPath(), updateCachePath(),
            uiSizeFilePath()};
}

// Without a usable profile the derived paths have to be empty too; one glued onto an empty folder,
// such as "/reports", fails here.
void expectAllEmpty(const Paths& p) {
    for (const std::string& path : {p.folder, p.reports, p.presets, p.settings, p.cache, p.uiSize})
        EXPECT_EQ(path, "");
}

#ifdef _WIN32
constexpr char kProfile[] = "D:\\Profiles\\user1";
constexpr char kFolder[] = "D:\\Profiles\\user1\\Documents\\BrevaneQZ";
constexpr char kSeparator = '\\';
#else
constexpr char kProfile[] = "/home/user1";
constexpr char kFolder[] = "/home/user1/Documents/BrevaneQZ";
constexpr char kSeparator = '/';
#endif

TEST(UserDataFolder, LiesInTheDocumentsFolderOfTheProfile) {
    ScopedEnv profile(kProfileVariable, kProfile);
    const Paths p = currentPaths();
    const std::string folder = std::string(kFolder) + kSeparator;
    EXPECT_EQ(p.folder, kFolder);
    EXPECT_EQ(p.reports, folder + "reports");
    EXPECT_EQ(p.presets, folder + "presets");
    EXPECT_EQ(p.settings, folder + "update-settings.txt");
    EXPECT_EQ(p.cache, folder + "update-cache.txt");
    EXPECT_EQ(p.uiSize, folder + "ui-size.txt");
}

#ifdef _WIN32
TEST(UserDataFolder, AcceptsOnlyAbsoluteProfileFolders) {
    struct Case {
        const char* profile;
        const char* folder;
    };
    for (const Case& c : {Case{"\\\\server\\home\\u", "\\\\server\\home\\u\\Documents\\BrevaneQZ"},
                          Case{"C:/Users/u", "C:/Users/u\\Documents\\BrevaneQZ"},
                          Case{"\\Users\\u", ""}, Case{"C:Users", ""}, Case{"Users", ""}}) {
        SCOPED_TRACE(c.profile);
        ScopedEnv profile(kProfileVariable, c.profile);
        EXPECT_EQ(userDataFolder(), c.folder);
    }
}
#else
// An empty or relative value would put the files at the root or below the host's working folder.
TEST(UserDataFolder, AnEmptyOrRelativeProfileCountsAsNone) {
    // "~/" is relative as well: a shell expands the tilde, the file system does not.
    for (const char* value : {"", "home/user1", "./user1", "~/"}) {
        SCOPED_TRACE(value);
        ScopedEnv profile(kProfileVariable, value);
        expectAllEmpty(currentPaths());
    }
}
#endif

TEST(UserDataFolder, IsEmptyWithoutAProfile) {
    ScopedEnv profile(kProfileVariable, nullptr);
    expectAllEmpty(currentPaths());
}

// Two profiles in one process must give two folders, so a result cached at the first call would
// fail the second check.
TEST(UserDataFolder, FollowsTheEnvironmentAtEachCall) {
    const auto first = std::filesystem::temp_directory_path() / "bqz-first";
    const auto second = std::filesystem::temp_directory_path() / "bqz-second";
    {
        ScopedEnv profile(kProfileVariable, first.string().c_str());
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test: 0 on a match, npos otherwise.
        EXPECT_EQ(userDataFolder().rfind(first.string(), 0), 0u);
    }
    ScopedEnv profile(kProfileVariable, second.string().c_str());
    EXPECT_EQ(userDataFolder().rfind(second.string(), 0), 0u);
}

TEST(UserDataFolder, CreatesNothing) {
    // Unique, since test runs of several build folders may share the temporary folder.
    const auto root = std::filesystem::temp_directory_path() /
                      ("bqz-user-data-folder-test-" + std::to_string(std::random_device{}()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directory(root);
    {
        ScopedEnv profile(kProfileVariable, root.string().c_str());
        // The results are dropped on purpose; the calls are made for the side effect they must not
        // have, a folder or file below root.
        currentPaths();
    }
    EXPECT_TRUE(std::filesystem::is_empty(root));
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace BrevaneQZ::Testing
