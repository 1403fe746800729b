// The editor size record: its scale rules, the size file's line and the file itself.

#include "temp_profile.h"

#include "uisize/ui_size.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>

namespace BrevaneQZ::Testing {
namespace {

namespace fs = std::filesystem;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

void expectSize(const UiSize& actual, const UiSize& expected) {
    EXPECT_EQ(actual.mode, expected.mode);
    EXPECT_DOUBLE_EQ(actual.scale, expected.scale);
    EXPECT_EQ(actual.width, expected.width);
    EXPECT_EQ(actual.height, expected.height);
}

TEST(UiScale, RoundsToWholePercentWithinTheRangeOfItsMode) {
    struct Case {
        double scale, autoScale, fixedScale;
    };
    for (const Case& c : {Case{1.0, 1.0, 1.0}, Case{1.234, 1.23, 1.23}, Case{1.125, 1.13, 1.13},
                          Case{0.75, 0.75, 0.75}, Case{0.7449, 0.75, 0.75}, Case{0.5, 0.75, 0.75},
                          Case{1e-300, 0.75, 0.75}, Case{2.0, 2.0, 2.0}, Case{2.004, 2.0, 2.0},
                          Case{2.5, 2.5, 2.0}, Case{4.0, 4.0, 2.0}, Case{5.0, 4.0, 2.0}, Case{1e308, 4.0, 2.0},
                          Case{0.0, 1.0, 1.0}, Case{-0.0, 1.0, 1.0}, Case{-1.5, 1.0, 1.0}, Case{kNaN, 1.0, 1.0},
                          Case{kInf, 1.0, 1.0}, Case{-kInf, 1.0, 1.0}}) {
        SCOPED_TRACE(c.scale);
        EXPECT_DOUBLE_EQ(sanitizeUiScale(c.scale), c.autoScale);
        EXPECT_DOUBLE_EQ(sanitizeFixedUiScale(c.scale), c.fixedScale);
    }
}

TEST(UiSize, SanitisingTakesTheModeScaleRuleAndClampsTheSize) {
    expectSize(sanitizeUiSize({}), {kUiModeAuto, 1.0, 1040, 640});
    expectSize(sanitizeUiSize({7, 3.0, 100, 9000}), {kUiModeAuto, 3.0, 860, 2400});
    expectSize(sanitizeUiSize({-1, kNaN, 5000, -5}), {kUiModeAuto, 1.0, 3840, 560});
    expectSize(sanitizeUiSize({kUiModeFixed, 3.0, 1200, 700}), {kUiModeFixed, 2.0, 1200, 700});
}

TEST(UiSizeLine, ParsesTheFileLine) {
    using Result = std::optional<UiSize>;
    struct Case {
        const char* line;
        Result expected;  // none: the line does not parse
    };
    const Case cases[] = {
        {"fixed 150 1200 700", UiSize{kUiModeFixed, 1.5, 1200, 700}},
        {"fixed 250 1040 640", UiSize{kUiModeFixed, 2.0, 1040, 640}},
        {"auto 250 1040 640", UiSize{kUiModeAuto, 2.5, 1040, 640}},
        {"fixed 100 500 300", UiSize{kUiModeFixed, 1.0, 860, 560}},
        {"auto 100 5000 9000", UiSize{kUiModeAuto, 1.0, 3840, 2400}},
        {"fixed +110 1040 640 extra", UiSize{kUiModeFixed, 1.1, 1040, 640}},
        {"auto 100000 1 100000", UiSize{kUiModeAuto, 4.0, 860, 2400}},
        {"auto 1 1040 640", UiSize{kUiModeAuto, 0.75, 1040, 640}},
        {"  fixed\t125 \t1200\r760\r\n", UiSize{kUiModeFixed, 1.25, 1200, 760}},
        {"Fixed 100 1040 640", std::nullopt},
        {"AUTO 100 1040 640", std::nullopt},
        {"fixed 100.0 1040 640", std::nullopt},
        {"fixed 0 1040 640", std::nullopt},
        {"fixed 100001 1040 640", std::nullopt},
        {"fixed -100 1040 640", std::nullopt},
        {"fixed 0x64 1040 640", std::nullopt},
        {"fixed 100 1040px 640", std::nullopt},
        {"fixed 99999999999999999999 1040 640", std::nullopt},
        {"fixed 100 1040", std::nullopt},
        {"fixed\v100 1040 640 640", std::nullopt},  // a vertical tab separates nothing
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const UiSize untouched{kUiModeFixed, 1.75, 999, 888};
        UiSize out = untouched;
        EXPECT_EQ(parseUiSizeLine(c.line, out), c.expected.has_value());
        expectSize(out, c.expected.value_or(untouched));
    }
}

TEST(UiSizeLine, FormatsTheSanitisedSize) {
    EXPECT_EQ(formatUiSizeLine({kUiModeFixed, 1.25, 1200, 760}), "fixed 125 1200 760");
    EXPECT_EQ(formatUiSizeLine({kUiModeAuto, 1.08, 1040, 562}), "auto 108 1040 562");
    EXPECT_EQ(formatUiSizeLine({7, 2.5, 100, 9000}), "auto 250 860 2400");
    EXPECT_EQ(formatUiSizeLine({kUiModeFixed, 2.5, 1040, 640}), "fixed 200 1040 640");
    EXPECT_EQ(formatUiSizeLine({kUiModeFixed, kNaN, 1040, 640}), "fixed 100 1040 640");
}

TEST(UiSizeLine, EveryScaleReadsBackAsWritten) {
    for (int32_t mode : {kUiModeAuto, kUiModeFixed}) {
        for (int percent = 75; percent <= 400; ++percent) {
            const UiSize size = sanitizeUiSize({mode, percent * 0.01, 1234, 777});
            UiSize read;
            ASSERT_TRUE(parseUiSizeLine(formatUiSizeLine(size), read)) << percent;
            EXPECT_EQ(read, size) << mode << " " << percent;
        }
    }
}

class UiSizeFile : public ::testing::Test {
protected:
    fs::path file() const { return profile.dataFolder() / "ui-size.txt"; }
    void writeFile(const std::string& bytes) {
        fs::create_directories(profile.dataFolder());
        std::ofstream(file(), std::ios::binary) << bytes;
    }
    std::string fileBytes() const {
        std::ifstream in(file(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

    TempProfile profile;
};

TEST_F(UiSizeFile, WithoutAFileTheSizeIsTheDefault) {
    expectSize(readUiSizeFile(), {});
    EXPECT_FALSE(fs::exists(profile.dataFolder()));
}

TEST_F(UiSizeFile, IsOneLineEndedByCrLfInItsOwnFolder) {
    writeUiSizeFile({kUiModeFixed, 1.25, 1200, 760});
    EXPECT_EQ(fileBytes(), "fixed 125 1200 760\r\n");
    expectSize(readUiSizeFile(), {kUiModeFixed, 1.25, 1200, 760});

    writeUiSizeFile({7, 1.08, 1040, 562});
    EXPECT_EQ(fileBytes(), "auto 108 1040 562\r\n");
    EXPECT_FALSE(fs::exists(file().string() + ".tmp"));
}

TEST_F(UiSizeFile, OnlyTheFirstLineCounts) {
    struct Case {
        const char* bytes;
        UiSize expected;
    };
    for (const Case& c : {Case{"fixed 150 1200 700\nauto 200 900 600\n", {kUiModeFixed, 1.5, 1200, 700}},
                          Case{"auto 125 1000 600", {kUiModeAuto, 1.25, 1000, 600}},
                          Case{"\nfixed 150 1200 700\n", {}},
                          Case{"fixed 150\n1200 700\n", {}},
                          Case{"", {}}}) {
        SCOPED_TRACE(c.bytes);
        writeFile(c.bytes);
        expectSize(readUiSizeFile(), c.expected);
    }
}

TEST_F(UiSizeFile, AnOversizedFileOrAFolderReadsAsTheDefault) {
    writeFile("fixed 150 1200 700" + std::string(kMaxUiSizeFileBytes, ' '));
    expectSize(readUiSizeFile(), {});

    fs::remove(file());
    fs::create_directories(file());
    expectSize(readUiSizeFile(), {});
    writeUiSizeFile({kUiModeFixed, 1.5, 1200, 700});  // fails without a word
    EXPECT_TRUE(fs::is_directory(file()));
}

TEST(UiSizeFileWithoutProfile, ReadsTheDefaultAndWritesNothing) {
    ScopedEnv profile(kProfileVariable, nullptr);
    expectSize(readUiSizeFile(), {});
    writeUiSizeFile({kUiModeFixed, 1.5, 1200, 700});
    EXPECT_FALSE(fs::exists("ui-size.txt"));
}

}  // namespace
}  // namespace BrevaneQZ::Testing
