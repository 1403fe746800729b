// The mapping from the 23 normalized parameter values into LimiterSettings.

#include "engine/limiter_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace BrevaneQZ {
namespace {

class SettingsMapping : public ::testing::Test {
protected:
    SettingsMapping() { resetParameterValues(values); }
    // Stores a raw value, bypassing the clamp of setParameterValue.
    void raw(ParamId id, float v) { values[size_t(parameterIndex(id))].store(v); }
    LimiterSettings mapped() const { return settingsFromParameters(values); }
    ParamValues values;
};

TEST_F(SettingsMapping, DefaultValuesGiveTheDefaultSettings) {
    const LimiterSettings s = mapped(), d;
    EXPECT_NEAR(s.inputGainDb, d.inputGainDb, 1e-5);
    EXPECT_NEAR(s.ceilingDb, d.ceilingDb, 1e-5);
    EXPECT_NEAR(s.releaseMs, d.releaseMs, 1e-3);
    EXPECT_EQ(s.autoRelease, d.autoRelease);
    EXPECT_DOUBLE_EQ(s.lookaheadMs, d.lookaheadMs);
    EXPECT_DOUBLE_EQ(s.stereoLinkPercent, d.stereoLinkPercent);
    EXPECT_EQ(s.style, d.style);
    EXPECT_EQ(s.truePeak, d.truePeak);
    EXPECT_EQ(s.dither, d.dither);
    EXPECT_EQ(s.noiseShaping, d.noiseShaping);
    EXPECT_EQ(s.unityGain, d.unityGain);
    EXPECT_EQ(s.bypass, d.bypass);
    EXPECT_EQ(s.midSide, d.midSide);
    EXPECT_DOUBLE_EQ(s.msLinkPercent, d.msLinkPercent);
    EXPECT_EQ(s.multiband, d.multiband);
    EXPECT_EQ(s.bands, d.bands);
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(s.crossoverHz[i], d.crossoverHz[i], 1e-3 * d.crossoverHz[i]);
    EXPECT_EQ(s.linearPhase, d.linearPhase);
    EXPECT_DOUBLE_EQ(s.bandLinkPercent, d.bandLinkPercent);
    EXPECT_EQ(s.linkSplit, d.linkSplit);
    EXPECT_DOUBLE_EQ(s.releaseLinkPercent, d.releaseLinkPercent);
}

TEST_F(SettingsMapping, ListsTakeTheEntryOfTheirSlice) {
    struct Case {
        float v;
        int style, dither, bands;
    };
    for (const Case c : {Case{0.0f, 0, 0, 2}, {0.2499f, 0, 0, 2}, {1.0f / 3, 1, 1, 3}, {0.5f, 2, 1, 3},
                         {2.0f / 3, 2, 2, 4}, {0.999f, 3, 2, 4}, {1.0f, 3, 2, 4}}) {
        raw(kStyle, c.v);
        raw(kDither, c.v);
        raw(kBands, c.v);
        const LimiterSettings s = mapped();
        EXPECT_EQ(s.style, c.style) << c.v;
        EXPECT_EQ(s.dither, c.dither) << c.v;
        EXPECT_EQ(s.bands, c.bands) << c.v;
    }
}

TEST_F(SettingsMapping, ContinuousValuesFollowTheirRanges) {
    raw(kInputGain, 1.0f);
    raw(kCeiling, 0.0f);
    raw(kRelease, 0.0f);
    raw(kLookahead, 1.0f);
    raw(kCrossover1, 0.5f);
    raw(kCrossover3, 1.0f);
    raw(kMsLink, 0.25f);
    raw(kReleaseLink, 0.5f);
    const LimiterSettings s = mapped();
    EXPECT_DOUBLE_EQ(s.inputGainDb, 24.0);
    EXPECT_DOUBLE_EQ(s.ceilingDb, -20.0);
    EXPECT_DOUBLE_EQ(s.releaseMs, 1.0);
    EXPECT_DOUBLE_EQ(s.lookaheadMs, 5.0);
    EXPECT_NEAR(s.crossoverHz[0], 632.456, 1e-3);
    EXPECT_DOUBLE_EQ(s.crossoverHz[2], 20000.0);
    EXPECT_DOUBLE_EQ(s.msLinkPercent, 25.0);
    EXPECT_DOUBLE_EQ(s.releaseLinkPercent, 50.0);
}

TEST_F(SettingsMapping, SwitchesAreOnFromOneHalfAndNotANumberIsOff) {
    const ParamId switches[] = {kBypass, kAutoRelease, kTruePeak, kNoiseShaping, kUnityGain, kMidSide,
                                kMultiband, kCrossoverPhase, kLinkSplit};
    auto all = [&](float v) {
        for (ParamId id : switches) raw(id, v);
        const LimiterSettings s = mapped();
        return std::array<bool, 9>{s.bypass, s.autoRelease, s.truePeak, s.noiseShaping, s.unityGain,
                                   s.midSide, s.multiband, s.linearPhase, s.linkSplit};
    };
    for (bool on : all(0.5f)) EXPECT_TRUE(on);
    for (bool on : all(0.4999f)) EXPECT_FALSE(on);
    for (bool on : all(std::numeric_limits<float>::quiet_NaN())) EXPECT_FALSE(on);
}

TEST_F(SettingsMapping, StoredValuesOutsideTheUnitRangeAreClampedFirst) {
    raw(kInputGain, 1.5f);
    raw(kCeiling, -0.2f);
    raw(kStereoLink, std::numeric_limits<float>::quiet_NaN());
    raw(kStyle, 7.0f);
    const LimiterSettings s = mapped();
    EXPECT_DOUBLE_EQ(s.inputGainDb, 24.0);
    EXPECT_DOUBLE_EQ(s.ceilingDb, -20.0);
    EXPECT_DOUBLE_EQ(s.stereoLinkPercent, 0.0);
    EXPECT_EQ(s.style, 3);
}

TEST(LimiterStyles, IndicesOutsideTheTableReadRowZero) {
    EXPECT_EQ(&limiterStyle(-1), &kLimiterStyles[0]);
    EXPECT_EQ(&limiterStyle(4), &kLimiterStyles[0]);
    EXPECT_EQ(&limiterStyle(3), &kLimiterStyles[3]);
}

}  // namespace
}  // namespace BrevaneQZ
