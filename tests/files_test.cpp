// replaceFile, which saves the presets, the size file and the update files, against what may stand
// at its temporary names and at its target: stale files, folders, and links pointing out of the
// folder, dangling or at a folder. Nothing outside the folder is ever written or created, the save
// succeeds or fails saying so with the old file intact, and no temporary file stays behind.

#include "file_tree.h"

#include "platform/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace BrevaneQZ::Platform {
namespace {

namespace fs = std::filesystem;
using Testing::treeOf;
using Tree = std::map<std::string, std::string>;

class ReplaceFile : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("bqz-files-" + std::to_string(std::random_device{}()));
        fs::remove_all(root);
        fs::create_directories(folder());
        fs::create_directories(outside());
        put(outside() / "victim.txt", "keep");
        outsideBefore = treeOf(outside());
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    fs::path folder() const { return root / "presets"; }
    fs::path outside() const { return root / "outside"; }
    fs::path target() const { return folder() / "p.brevaneqzpreset"; }
    // What a link may point at: a file outside, a name outside that nothing holds, a folder outside.
    std::vector<fs::path> pointees() const { return {outside() / "victim.txt", outside() / "missing.txt", outside()}; }
    std::string temporary(int attempt) const { return replaceFileTemporaryName(target().string(), attempt); }
    static void put(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

    bool replace(const std::string& bytes = "new") {
        error.clear();
        return replaceFile(target().string(), bytes, error);
    }
    // A link of the system's own kind; false where links cannot be made (Windows without the
    // privilege).
    static bool link(const fs::path& to, const fs::path& at) {
        std::error_code ec;
        if (fs::is_directory(to)) fs::create_directory_symlink(to, at, ec);
        else fs::create_symlink(to, at, ec);
        return !ec;
    }
    // Nothing outside the folder changed, and the folder holds what it should, nothing more.
    void expectTrees(const Tree& inFolder) {
        EXPECT_EQ(treeOf(outside()), outsideBefore);
        EXPECT_EQ(treeOf(folder()), inFolder);
    }

    fs::path root;
    Tree outsideBefore;
    std::string error;
};

TEST_F(ReplaceFile, WritesANewFileAndReplacesAnOldOne) {
    ASSERT_TRUE(replace("first")) << error;
    expectTrees({{"p.brevaneqzpreset", "first"}});
    ASSERT_TRUE(replace("second")) << error;
    expectTrees({{"p.brevaneqzpreset", "second"}});
}

TEST_F(ReplaceFile, WhatStandsAtATemporaryNameIsNeitherUsedNorTouched) {
    put(target(), "old");
    put(temporary(1), "stale");
    fs::create_directories(fs::path(temporary(2)) / "inside");
    ASSERT_TRUE(replace()) << error;
    expectTrees({{"p.brevaneqzpreset", "new"},
                 {"p.brevaneqzpreset.tmp", "stale"},
                 {"p.brevaneqzpreset.tmp-2", "<folder>"},
                 {"p.brevaneqzpreset.tmp-2/inside", "<folder>"}});
}

TEST_F(ReplaceFile, FailsSayingWhyAndKeepsTheOldFile) {
    // Every temporary name taken.
    put(target(), "old");
    for (int attempt = 1; attempt <= kReplaceFileAttempts; ++attempt) fs::create_directory(temporary(attempt));
    const Tree taken = treeOf(folder());
    EXPECT_FALSE(replace());
    EXPECT_NE(error.find("every temporary name"), std::string::npos) << error;
    expectTrees(taken);
    for (int attempt = 1; attempt <= kReplaceFileAttempts; ++attempt) fs::remove(temporary(attempt));

    // A folder at the target is refused, and the temporary file goes again.
    fs::remove(target());
    fs::create_directories(target() / "inside");
    EXPECT_FALSE(replace());
    EXPECT_NE(error.find("cannot replace"), std::string::npos) << error;
    expectTrees({{"p.brevaneqzpreset", "<folder>"}, {"p.brevaneqzpreset/inside", "<folder>"}});

    // No folder: nothing is created.
    fs::remove_all(folder());
    EXPECT_FALSE(replace());
    EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(folder()));
    EXPECT_EQ(treeOf(outside()), outsideBefore);
}

// A link at a temporary name, left in the folder by anyone or unpacked from a preset pack, is
// passed over like any entry: its target is never written, a dangling one never created.
TEST_F(ReplaceFile, ALinkAtATemporaryNameIsNeverFollowed) {
    for (const fs::path& to : pointees()) {
        SCOPED_TRACE(to.string());
        fs::remove_all(folder());
        fs::create_directories(folder());
        put(target(), "old");
        if (!link(to, temporary(1))) GTEST_SKIP() << "no symbolic links here";
        ASSERT_TRUE(replace()) << error;
        expectTrees({{"p.brevaneqzpreset", "new"}, {"p.brevaneqzpreset.tmp", "-> " + to.string()}});
    }
}

// A link at the target's own name is replaced by the file: a rename never writes through it.
TEST_F(ReplaceFile, ALinkAtTheTargetIsReplacedNotWrittenThrough) {
    for (const fs::path& to : pointees()) {
        SCOPED_TRACE(to.string());
        fs::remove_all(folder());
        fs::create_directories(folder());
        if (!link(to, target())) GTEST_SKIP() << "no symbolic links here";
        const bool replaced = replace();
#if defined(_WIN32)
        if (fs::is_directory(to) && !replaced) {
            // Windows takes a link to a folder for a folder: refused like one, and left alone.
            EXPECT_NE(error.find("cannot replace"), std::string::npos) << error;
            expectTrees({{"p.brevaneqzpreset", "-> " + to.string()}});
            continue;
        }
#endif
        ASSERT_TRUE(replaced) << error;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target())));
        expectTrees({{"p.brevaneqzpreset", "new"}});
    }
}

}  // namespace
}  // namespace BrevaneQZ::Platform
