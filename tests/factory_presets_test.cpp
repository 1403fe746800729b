// The factory presets: the table, the normalized values their files carry, and the files.

#include "controller/factory_presets.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace BrevaneQZ {
namespace {

struct Expected {
    const char* category;
    const char* name;
    // ids 100 to 110, then 114, at 9 significant digits
    std::vector<const char*> core;
    const char* releaseLink;
};

const Expected kExpected[] = {
    {"Streaming", "Spotify -14 LUFS",
     {"0.444444444", "0.95", "0.693060415", "1", "0.25", "1", "0", "1", "0", "0", "0"}, "1"},
    {"Streaming", "Apple Music -16 LUFS",
     {"0.402777778", "0.95", "0.725363753", "1", "0.375", "1", "0", "1", "0", "0", "0"}, "1"},
    {"Broadcast", "EBU R128 -23 Safe",
     {"0.333333333", "0.95", "0.767009999", "1", "0.5", "1", "1", "1", "0", "0", "0"}, "1"},
    {"Broadcast", "Podcast Voice -16",
     {"0.5", "0.95", "0.634363329", "1", "0.25", "1", "1", "1", "0", "0", "0"}, "1"},
    {"Mastering", "Loud and Punchy",
     {"0.5", "0.985", "0.592717083", "1", "0.125", "1", "0.333333333", "1", "0", "0", "0"}, "1"},
    {"Mastering", "Aggressive Loud",
     {"0.583333333", "0.985", "0.534019997", "1", "0", "1", "0.666666667", "1", "0", "0", "0"}, "1"},
    {"Mastering", "CD 16-bit Final",
     {"0.416666667", "0.985", "0.693060415", "1", "0.25", "1", "0", "1", "1", "1", "0"}, "1"},
    {"Mixing", "Bus Peak Catcher",
     {"0.333333333", "0.85", "0.566323335", "1", "0", "1", "0", "0", "0", "0", "0"}, "1"},
    {"Mixing", "Drum Bus Smash",
     {"0.555555556", "0.7", "0.492373752", "0", "0", "0.5", "0.666666667", "0", "0", "0", "0"}, "0.5"},
    {"Utility", "Safety Brickwall",
     {"0.333333333", "0.995", "0.666666667", "1", "0.25", "1", "1", "0", "0", "0", "0"}, "1"},
};

// The same in every factory preset: ids 111, 112, 2000 to 2006, 113.
const char* const kUnchangedLines[] = {"111=0",          "112=0",          "2000=0",         "2001=0.5",
                                       "2002=0.291687088", "2003=0.698970004", "2004=0.86735333", "2005=0",
                                       "2006=0",         "113=0"};

// The file a factory preset should have, from the table above.
std::string expectedFile(const Expected& e) {
    std::string text = "# BrevaneQZ preset\r\n";
    for (size_t i = 0; i < kCoreParamIds.size(); ++i)
        text += std::to_string(kCoreParamIds[i]) + "=" + e.core[i] + "\r\n";
    for (const char* line : kUnchangedLines) text += std::string(line) + "\r\n";
    return text + "114=" + e.releaseLink + "\r\n";
}

TEST(FactoryPresets, TheTenPresetsInTheirOrderCarryTheTableValues) {
    const auto presets = factoryPresets();
    ASSERT_EQ(presets.size(), std::size(kExpected));
    for (size_t i = 0; i < presets.size(); ++i) {
        const Expected& e = kExpected[i];
        EXPECT_EQ(presets[i].category, e.category);
        EXPECT_EQ(presets[i].name, e.name);
        for (size_t k = 0; k < kCoreParamIds.size(); ++k)
            EXPECT_EQ(formatPresetValue(presetNormalizedValue(kCoreParamIds[k], presets[i].settings)), e.core[k])
                << e.name << " id " << kCoreParamIds[k];
        EXPECT_EQ(formatPresetValue(presetNormalizedValue(kReleaseLink, presets[i].settings)), e.releaseLink)
            << e.name;
        EXPECT_EQ(factoryPresetText(presets[i]), expectedFile(e)) << e.name;
    }
}

TEST(FactoryPresets, EachFileReadsBackToExactlyTheValuesItCarries) {
    for (const FactoryPreset& preset : factoryPresets()) {
        const auto lines = parsePresetText(factoryPresetText(preset));
        ASSERT_EQ(lines.size(), kPresetParamCount) << preset.name;
        for (size_t i = 0; i < lines.size(); ++i) {
            const ParamId id = kPresetParamIds[i];
            EXPECT_EQ(lines[i].id, int32_t(id));
            const std::string written = formatPresetValue(presetNormalizedValue(id, preset.settings));
            EXPECT_EQ(lines[i].value, std::stod(written)) << preset.name << " id " << id;
            EXPECT_EQ(formatPresetValue(lines[i].value), written);
        }
    }
}

TEST(FactoryPresets, PlainValuesAreClampedToTheParameterRangesBeforeMapping) {
    LimiterSettings s;
    s.ceilingDb = 3.0;
    s.releaseMs = 0.5;
    s.bands = 5;
    s.inputGainDb = -40.0;
    s.lookaheadMs = 9.0;
    s.stereoLinkPercent = 150.0;
    s.style = 7;
    s.dither = -1;
    s.crossoverHz = {10.0, 30000.0, std::numeric_limits<double>::quiet_NaN()};
    EXPECT_EQ(presetNormalizedValue(kCeiling, s), 1.0);
    EXPECT_EQ(presetNormalizedValue(kRelease, s), 0.0);
    EXPECT_EQ(presetNormalizedValue(kBands, s), 1.0);
    EXPECT_EQ(presetNormalizedValue(kInputGain, s), 0.0);
    EXPECT_EQ(presetNormalizedValue(kLookahead, s), 1.0);
    EXPECT_EQ(presetNormalizedValue(kStereoLink, s), 1.0);
    EXPECT_EQ(presetNormalizedValue(kStyle, s), 1.0);
    EXPECT_EQ(presetNormalizedValue(kDither, s), 0.0);
    EXPECT_EQ(presetNormalizedValue(kCrossover1, s), 0.0);
    EXPECT_EQ(presetNormalizedValue(kCrossover2, s), 1.0);
    EXPECT_EQ(presetNormalizedValue(kCrossover3, s), 0.0);
    EXPECT_EQ(presetNormalizedValue(kBypass, s), 0.0);
    s.bypass = true;
    EXPECT_EQ(presetNormalizedValue(kBypass, s), 1.0);
    EXPECT_EQ(presetNormalizedValue(42, s), 0.0);
}

TEST(FactoryPresets, ReleaseLinkFollowsItsOwnValueOnlyWithLinkSplitOn) {
    LimiterSettings s;
    s.stereoLinkPercent = 30.0;
    s.releaseLinkPercent = 80.0;
    EXPECT_DOUBLE_EQ(presetNormalizedValue(kReleaseLink, s), 0.3);
    s.linkSplit = true;
    EXPECT_DOUBLE_EQ(presetNormalizedValue(kReleaseLink, s), 0.8);
    EXPECT_EQ(presetNormalizedValue(kLinkSplit, s), 1.0);
}

}  // namespace
}  // namespace BrevaneQZ
