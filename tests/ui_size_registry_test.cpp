// The process-wide editor size registry: one entry per controller, made from the size file,
// replaced by stores, dropped by erase; the open view of each entry; access from several threads.

#include "temp_profile.h"

#include "uisize/ui_size_registry.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <thread>
#include <vector>

namespace BrevaneQZ::Testing {
namespace {

namespace fs = std::filesystem;

class UiSizeRegistryTest : public ::testing::Test {
protected:
    // The registry keys entries by address and never dereferences one.
    UiSizeRegistry::Owner owner(size_t i) const {
        return reinterpret_cast<UiSizeRegistry::Owner>(&slots[i]);
    }
    QzEditorView* view(size_t i) { return reinterpret_cast<QzEditorView*>(&slots[2 + i]); }

    void writeFile(const char* line) {
        fs::create_directories(profile.dataFolder());
        std::ofstream(profile.dataFolder() / "ui-size.txt", std::ios::binary) << line << "\r\n";
    }
    bool lookup(size_t i, UiSize& out) const { return registry.lookup(owner(i), out); }

    TempProfile profile;
    UiSizeRegistry registry;
    std::array<char, 4> slots{};
};

TEST_F(UiSizeRegistryTest, LoadMakesTheEntryFromTheFileOnce) {
    writeFile("fixed 150 1200 700");
    UiSize size;
    EXPECT_FALSE(lookup(0, size));
    registry.loadUiSize(owner(0));
    ASSERT_TRUE(lookup(0, size));
    EXPECT_EQ(size, (UiSize{kUiModeFixed, 1.5, 1200, 700}));

    // A second load keeps what the entry holds.
    registry.storeUiSize(owner(0), {kUiModeAuto, 1.25, 1100, 650});
    writeFile("fixed 200 900 600");
    registry.loadUiSize(owner(0));
    ASSERT_TRUE(lookup(0, size));
    EXPECT_EQ(size, (UiSize{kUiModeAuto, 1.25, 1100, 650}));
}

TEST_F(UiSizeRegistryTest, WithoutAFileTheEntryHasTheDefaults) {
    registry.loadUiSize(owner(0));
    UiSize size{kUiModeFixed, 2.0, 900, 900};
    ASSERT_TRUE(lookup(0, size));
    EXPECT_EQ(size, UiSize{});
}

TEST_F(UiSizeRegistryTest, StoresNeedAnEntryAndAreSanitised) {
    registry.storeUiSize(owner(0), {kUiModeFixed, 1.5, 1200, 700});
    UiSize size;
    EXPECT_FALSE(lookup(0, size));

    registry.loadUiSize(owner(0));
    registry.storeUiSize(owner(0), {7, 2.5, 100, 9000});
    ASSERT_TRUE(lookup(0, size));
    EXPECT_EQ(size, (UiSize{kUiModeAuto, 2.5, 860, 2400}));
    registry.storeUiSize(owner(0), {kUiModeFixed, 2.5, 1040, 640});
    ASSERT_TRUE(lookup(0, size));
    EXPECT_EQ(size, (UiSize{kUiModeFixed, 2.0, 1040, 640}));
}

TEST_F(UiSizeRegistryTest, SizeForAControllerWithoutAnEntryIsTheFilesAndStoresNothing) {
    writeFile("fixed 150 1200 700");
    registry.loadUiSize(owner(0));
    registry.storeUiSize(owner(0), {kUiModeAuto, 1.0, 1300, 800});
    EXPECT_EQ(registry.uiSizeFor(owner(0)), (UiSize{kUiModeAuto, 1.0, 1300, 800}));

    registry.eraseUiSize(owner(0));
    writeFile("auto 125 1000 600");
    EXPECT_EQ(registry.uiSizeFor(owner(0)), (UiSize{kUiModeAuto, 1.25, 1000, 600}));
    UiSize size;
    EXPECT_FALSE(lookup(0, size));
}

TEST_F(UiSizeRegistryTest, EachControllerKeepsItsOwnEntry) {
    registry.loadUiSize(owner(0));
    registry.loadUiSize(owner(1));
    registry.storeUiSize(owner(0), {kUiModeFixed, 1.5, 1200, 700});
    registry.storeUiSize(owner(1), {kUiModeAuto, 1.25, 1000, 600});
    registry.eraseUiSize(owner(0));
    EXPECT_EQ(registry.uiSizeFor(owner(1)), (UiSize{kUiModeAuto, 1.25, 1000, 600}));
    EXPECT_EQ(registry.uiSizeFor(owner(0)), UiSize{});
}

TEST_F(UiSizeRegistryTest, AnEntryHoldsItsOpenViewUntilThatViewIsDetached) {
    registry.attachView(owner(0), view(0));
    EXPECT_EQ(registry.viewFor(owner(0)), nullptr);  // no entry yet

    registry.loadUiSize(owner(0));
    registry.attachView(owner(0), view(0));
    EXPECT_EQ(registry.viewFor(owner(0)), view(0));
    registry.detachView(owner(0), view(1));  // an older view going away leaves the open one
    EXPECT_EQ(registry.viewFor(owner(0)), view(0));
    registry.detachView(owner(0), view(0));
    EXPECT_EQ(registry.viewFor(owner(0)), nullptr);

    registry.attachView(owner(0), view(1));
    registry.eraseUiSize(owner(0));
    EXPECT_EQ(registry.viewFor(owner(0)), nullptr);
}

// Hosts may call the controllers of several instances from different threads.
TEST_F(UiSizeRegistryTest, ControllersOnSeveralThreadsKeepTheirEntries) {
    writeFile("auto 125 1000 600");
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 2; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 200; ++i) {
                registry.loadUiSize(owner(t));
                const UiSize size = sanitizeUiSize({kUiModeFixed, 1.0 + 0.01 * (i % 50), 900 + i, 600 + i});
                registry.storeUiSize(owner(t), size);
                registry.attachView(owner(t), view(t));
                EXPECT_EQ(registry.uiSizeFor(owner(t)), size);
                EXPECT_EQ(registry.viewFor(owner(t)), view(t));
                registry.eraseUiSize(owner(t));
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    UiSize size;
    EXPECT_FALSE(lookup(0, size));
    EXPECT_FALSE(lookup(1, size));
}

}  // namespace
}  // namespace BrevaneQZ::Testing
