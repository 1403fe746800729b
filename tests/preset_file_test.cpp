// Preset text files: the written bytes, the lenient reader, the defaults a load fills in, and the
// file handling around them.

#include "controller/preset_file.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#endif

namespace BrevaneQZ {
namespace {

namespace fs = std::filesystem;

// The parameter defaults, as the controller reports them for a fresh instance.
double defaultValue(ParamId id) {
    switch (id) {
        case kInputGain: return 1.0 / 3.0;
        case kCeiling: return 0.95;
        case kRelease: return 2.0 / 3.0;
        case kAutoRelease: case kStereoLink: case kTruePeak: case kReleaseLink: return 1.0;
        case kLookahead: return 0.25;
        case kBands: return 0.5;
        case kCrossover1: return 0.29168708779723335;
        case kCrossover2: return 0.6989700043360189;
        case kCrossover3: return 0.8673533304426542;
        default: return 0.0;
    }
}

std::string fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void putFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Sets the process locale to one whose decimal mark is a comma for the life of the object.
class CommaLocale {
public:
    CommaLocale() {
        saved = std::setlocale(LC_ALL, nullptr);
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de-DE", "German_Germany.1252"})
            if (std::setlocale(LC_ALL, name)) return;
        saved.clear();
    }
    ~CommaLocale() {
        if (!saved.empty()) std::setlocale(LC_ALL, saved.c_str());
    }
    bool active() const { return !saved.empty(); }

private:
    std::string saved;
};

class PresetFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("brevaneqz-preset-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir, ec);
    }
    fs::path dir;
};

const char kDefaultFile[] =
    "# BrevaneQZ preset\r\n"
    "100=0.333333333\r\n101=0.95\r\n102=0.666666667\r\n103=1\r\n104=0.25\r\n105=1\r\n106=0\r\n107=1\r\n"
    "108=0\r\n109=0\r\n110=0\r\n"
    "111=0\r\n112=0\r\n2000=0\r\n2001=0.5\r\n2002=0.291687088\r\n2003=0.698970004\r\n2004=0.86735333\r\n"
    "2005=0\r\n2006=0\r\n"
    "113=0\r\n114=1\r\n";

TEST(PresetFormat, WritesTheHeaderAndTheTwentyTwoIdsInListOrderWithCrLf) {
    EXPECT_EQ(formatPresetText(collectPresetValues(defaultValue)), kDefaultFile);
}

TEST(PresetFormat, WritesNineSignificantDigitsInTheShortestForm) {
    const std::pair<double, const char*> cases[] = {
        {0.29168708779723335, "0.291687088"}, {0.5, "0.5"}, {1.0, "1"}, {0.0, "0"},
        {1e-05, "1e-05"}, {2.0 / 3.0, "0.666666667"}, {0.123456789012, "0.123456789"},
        {0.000123456789, "0.000123456789"}, {1.5e-300, "1.5e-300"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(formatPresetValue(value), text) << value;

    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int i = 0; i < 2000; ++i) {
        const double v = i % 2 ? unit(random) : std::ldexp(unit(random), -int(random() % 40));
        char expected[40];
        std::snprintf(expected, sizeof expected, "%.9g", v);  // the test runs in the C locale here
        ASSERT_EQ(formatPresetValue(v), expected);
    }
}

TEST(PresetFormat, NumbersIgnoreAProcessLocaleWithADecimalComma) {
    const CommaLocale comma;
    ASSERT_TRUE(comma.active()) << "no locale with a decimal comma is installed: run scripts/setup.sh";
    char shown[16];
    std::snprintf(shown, sizeof shown, "%.1f", 0.5);
    ASSERT_STREQ(shown, "0,5") << "the locale in effect does not use a decimal comma";

    EXPECT_EQ(formatPresetText(collectPresetValues(defaultValue)), kDefaultFile);
    const auto lines = parsePresetText("104=0.75\r\n105=0,5\r\n2002=2.5e-1\r\n");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].value, 0.75);
    EXPECT_EQ(lines[1].value, 0.0);  // "0" and then text that is not part of the number
    EXPECT_EQ(lines[2].value, 0.25);
}

struct ReadCase {
    const char* text;
    std::vector<std::pair<int32_t, double>> lines;  // what the reader accepts, in order
};

TEST(PresetReader, AcceptsAndSkipsLinesByTheReadingRules) {
    const ReadCase cases[] = {
        // Values: clamped, not-a-number and no number read as 0, trailing text ignored.
        {"104=7", {{104, 1.0}}},
        {"104=-2", {{104, 0.0}}},
        {"104=nan", {{104, 0.0}}},
        {"104=", {{104, 0.0}}},
        {"104=abc", {{104, 0.0}}},
        {"104=0.5xyz", {{104, 0.5}}},
        {"104=-inf", {{104, 0.0}}},
        {"104=1e999", {{104, 1.0}}},
        {"104=  0.25", {{104, 0.25}}},
        {"104=0.5=0.7", {{104, 0.5}}},
        // Ids: the C conversion's blanks, plus sign and leading zeros are accepted.
        {" \t104=0.5", {{104, 0.5}}},
        {"+104=0.5", {{104, 0.5}}},
        {"000104=0.5", {{104, 0.5}}},
        // ... a blank before "=", a hexadecimal id, no digits or a second sign are not.
        {"104 =0.5", {}},
        {"0x68=0.5", {}},
        {"=0.5", {}},
        {"+=0.5", {}},
        {"++104=0.5", {}},
        // A sign or a number past 32 bits would wrap onto a preset id: not an id.
        {"-104=0.5", {}},
        {"-18446744073709551512=0.5", {}},
        {"4294967400=0.5", {}},
        {"18446744073709551720=0.5", {}},
        // Ids outside the preset parameters: Bypass, none, or the next free one.
        {"1=1\r\n99=1\r\n2007=1\r\n0=1", {}},
        // Comments, empty lines and lines without "=" anywhere; a header is not needed.
        {"# BrevaneQZ preset\r\n\r\n# 105=0.5\r\nhello\r\n105=0.5\r\n\r\n#\r\n106=1", {{105, 0.5}, {106, 1.0}}},
        // LF alone, and a last line without an end.
        {"100=0.5\n101=0.25\n102=0.125", {{100, 0.5}, {101, 0.25}, {102, 0.125}}},
        // A CR belongs to the line end only before LF; the number stops before it anyway.
        {"100=0.5\r\r\n\r\n101=1\r", {{100, 0.5}, {101, 1.0}}},
        // Repeated ids stay repeated, in file order.
        {"104=0.25\r\n104=0.75\r\n", {{104, 0.25}, {104, 0.75}}},
    };
    for (const ReadCase& c : cases) {
        const auto lines = parsePresetText(c.text);
        ASSERT_EQ(lines.size(), c.lines.size()) << c.text;
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].id, c.lines[i].first) << c.text;
            EXPECT_EQ(lines[i].value, c.lines[i].second) << c.text;
        }
    }
}

TEST(PresetReader, SurvivesRandomBytesAndDamagedFiles) {
    std::mt19937 random(20240917);
    const std::string valid = formatPresetText(collectPresetValues(defaultValue));
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        if (round % 2) {
            text.resize(random() % 600);
            for (char& c : text) c = static_cast<char>(random());
        } else {
            // Damage a valid file: flipped, inserted and removed bytes keep many lines readable.
            text = valid;
            for (int edits = 1 + int(random() % 8); edits > 0 && !text.empty(); --edits) {
                const size_t at = random() % text.size();
                switch (random() % 3) {
                    case 0: text[at] = static_cast<char>(random()); break;
                    case 1: text.insert(at, 1, "=\r\n#-+.e0123456789"[random() % 18]); break;
                    default: text.erase(at, 1 + random() % 4); break;
                }
            }
        }
        for (const PresetValue& line : parsePresetText(text)) {
            ASSERT_TRUE(isPresetParamId(uint32_t(line.id))) << line.id;
            ASSERT_TRUE(line.value >= 0.0 && line.value <= 1.0) << line.value;
        }
    }
}

// Records what a load applies, over a parameter store that starts at values unlike the defaults.
class PresetApply : public ::testing::Test {
protected:
    PresetApply() {
        for (ParamId id : kPresetParamIds) store[id] = 0.125;
    }
    bool load(const std::string& text) {
        return applyPresetValues(
            parsePresetText(text),
            [this](ParamId id, double v) {
                applied.emplace_back(id, v);
                store[id] = v;
            },
            [this](ParamId id) { return store.at(id); });
    }
    std::map<ParamId, double> store;
    std::vector<std::pair<ParamId, double>> applied;
};

TEST_F(PresetApply, ACoreOnlyFileGetsTheStereoBandDefaultsAndTheLinkFollowingStereoLink) {
    store[kStereoLink] = 0.625;
    ASSERT_TRUE(load("# BrevaneQZ preset\r\n100=0.5\r\n"));
    const std::vector<std::pair<ParamId, double>> expected = {
        {kInputGain, 0.5},
        {kMidSide, 0.0}, {kMsLink, 0.0}, {kMultiband, 0.0}, {kBands, 0.5},
        {kCrossover1, 0.29168708779723335}, {kCrossover2, 0.6989700043360189},
        {kCrossover3, 0.8673533304426542}, {kCrossoverPhase, 0.0}, {kBandLink, 0.0},
        {kLinkSplit, 0.0}, {kReleaseLink, 0.625},
    };
    EXPECT_EQ(applied, expected);
}

TEST_F(PresetApply, AnyIdOfTheLaterListsKeepsTheOthersOfTheSecondList) {
    ASSERT_TRUE(load("100=0.5\r\n113=1\r\n"));
    const std::vector<std::pair<ParamId, double>> expected = {
        {kInputGain, 0.5}, {kLinkSplit, 1.0}, {kReleaseLink, 0.125}};
    EXPECT_EQ(applied, expected);

    applied.clear();
    ASSERT_TRUE(load("2001=1\r\n"));
    const std::vector<std::pair<ParamId, double>> bandsOnly = {
        {kBands, 1.0}, {kLinkSplit, 0.0}, {kReleaseLink, 0.125}};
    EXPECT_EQ(applied, bandsOnly);
}

TEST_F(PresetApply, ReleaseLinkFollowsStereoLinkAsTheFileLeftIt) {
    ASSERT_TRUE(load("105=0.25\r\n111=1\r\n105=0.75\r\n"));
    ASSERT_FALSE(applied.empty());
    EXPECT_EQ(applied.back(), std::make_pair(kReleaseLink, 0.75));
}

TEST_F(PresetApply, AFileWithAllTheIdsAppliesOnlyItsOwnLines) {
    ASSERT_TRUE(load(kDefaultFile));
    ASSERT_EQ(applied.size(), kPresetParamCount);
    for (size_t i = 0; i < applied.size(); ++i) EXPECT_EQ(applied[i].first, kPresetParamIds[i]);
}

TEST_F(PresetApply, NoAcceptableLineAppliesNothing) {
    for (const char* text : {"", "# BrevaneQZ preset\r\n", "1=1\r\n99=0.5\r\n2007=0.5\r\n", "hello\r\n"}) {
        EXPECT_FALSE(load(text)) << text;
        EXPECT_TRUE(applied.empty()) << text;
    }
}

TEST_F(PresetFiles, SavedValuesReadBackToNineSignificantDigits) {
    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const auto saved = collectPresetValues([&](ParamId) { return unit(random); });
    std::string error;
    ASSERT_TRUE(writePresetFile((dir / "p.brevaneqzpreset").string(), saved, error)) << error;
    std::vector<PresetValue> read;
    ASSERT_TRUE(readPresetFile((dir / "p.brevaneqzpreset").string(), read, error)) << error;
    ASSERT_EQ(read.size(), saved.size());
    for (size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].id, saved[i].id);
        EXPECT_EQ(formatPresetValue(read[i].value), formatPresetValue(saved[i].value));
        EXPECT_NEAR(read[i].value, saved[i].value, 5e-10);
    }
}

TEST_F(PresetFiles, WritesTheBytesAndReplacesAnOldPresetWithoutLeavingATemporaryFile) {
    const fs::path path = dir / "p.brevaneqzpreset";
    putFile(path, std::string(5000, 'x'));
    std::string error;
    ASSERT_TRUE(writePresetFile(path.string(), collectPresetValues(defaultValue), error)) << error;
    EXPECT_EQ(fileBytes(path), kDefaultFile);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(PresetFiles, AFailedSaveSaysSoAndLeavesThePreviousPresetIntact) {
    const std::string old = "# BrevaneQZ preset\r\n100=0.5\r\n";
    const auto values = collectPresetValues(defaultValue);
    std::string error;

    // No folder: nothing is created.
    EXPECT_FALSE(writePresetFile((dir / "missing" / "p.brevaneqzpreset").string(), values, error));
    EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(dir / "missing"));

    // A folder where the file should be: the rename fails and the folder stays as it was.
    fs::create_directories(dir / "taken.brevaneqzpreset" / "inside");
    EXPECT_FALSE(writePresetFile((dir / "taken.brevaneqzpreset").string(), values, error));
    EXPECT_NE(error.find("cannot replace"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_directory(dir / "taken.brevaneqzpreset" / "inside"));
    EXPECT_FALSE(fs::exists(dir / "taken.brevaneqzpreset.tmp"));

#if !defined(_WIN32)
    // A full disk: writes past a file-size limit fail as they would with no space left.
    const fs::path path = dir / "p.brevaneqzpreset";
    putFile(path, old);
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    rlimit limit{}, saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    limit = saved;
    limit.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const bool written = writePresetFile(path.string(), values, error);
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_FALSE(written);
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
    EXPECT_EQ(fileBytes(path), old);
    EXPECT_FALSE(fs::exists(dir / "p.brevaneqzpreset.tmp"));
#endif
}

TEST_F(PresetFiles, ReadsOnlyRegularFilesUpToTheCap) {
    std::vector<PresetValue> lines;
    std::string error;
    EXPECT_FALSE(readPresetFile((dir / "missing.brevaneqzpreset").string(), lines, error));
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;

    EXPECT_FALSE(readPresetFile(dir.string(), lines, error));
    EXPECT_NE(error.find("is not a regular file"), std::string::npos) << error;

#if !defined(_WIN32)
    // A pipe would block the reader forever.
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    EXPECT_FALSE(readPresetFile((dir / "pipe").string(), lines, error));
    EXPECT_NE(error.find("is not a regular file"), std::string::npos) << error;
#endif

    // Exactly at the cap: read; one byte more: refused, saying why.
    std::string text = "100=0.5\r\n";
    text.resize(kMaxPresetFileBytes, '\n');
    putFile(dir / "full.brevaneqzpreset", text);
    ASSERT_TRUE(readPresetFile((dir / "full.brevaneqzpreset").string(), lines, error)) << error;
    ASSERT_EQ(lines.size(), 1u);
    putFile(dir / "big.brevaneqzpreset", text + "\n");
    EXPECT_FALSE(readPresetFile((dir / "big.brevaneqzpreset").string(), lines, error));
    EXPECT_NE(error.find("is larger than 64 KiB"), std::string::npos) << error;
}

}  // namespace
}  // namespace BrevaneQZ
