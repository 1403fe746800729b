// The rules every report shares: measured values, the peak-to-loudness ratio, the verdict against
// the target, the number formats, and the settings summary in words.

#include "reports/report_document.h"
#include "reports/settings_summary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

namespace BrevaneQZ {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The limit is strict: -198.99 counts, -199 does not. NaN and both infinities are refused as well,
// so a comparison with -199 alone would not do, as +inf would pass it.
TEST(ReportDocument, MeasuredMeansFiniteAndAboveMinus199) {
    EXPECT_TRUE(isMeasuredLoudness(-198.99));
    EXPECT_TRUE(isMeasuredLoudness(0.0));
    for (double x : {-199.0, -200.0, -kInf, kInf, kNan}) EXPECT_FALSE(isMeasuredLoudness(x)) << x;
}

// The meter block and the report data carry -200 for "nothing measured"; a level too small to
// show becomes it, and the report reads a fresh record as nothing measured throughout.
TEST(NothingMeasured, LevelsBelowTheFloorGiveItAndReportsShowNothing) {
    // -200 lies below the -199 limit, so code that tests for a measurement rejects it without a
    // special case.
    EXPECT_EQ(kNoLevelDb, -200.0f);
    // On a scale of 20 log10(x), 1e-10 is exactly -200 dB and 1e-12 would be -240, yet both give
    // -200. Zero, a negative value and NaN have no usable logarithm and give the same. 1.2e-10,
    // tested below, is about -198.4 and counts as measured.
    for (double x : {0.0, 1e-12, 1e-10, -1.0, kNan}) {
        EXPECT_EQ(levelDb(x), kNoLevelDb) << x;
        EXPECT_FALSE(isMeasuredLevel(levelDb(x))) << x;
        EXPECT_EQ(formatMeasured(levelDb(x), 1, "-"), "-") << x;
    }
    EXPECT_TRUE(isMeasuredLevel(levelDb(1.2e-10)));
    // A record nobody has filled must read as unmeasured by its defaults alone, and a ratio made
    // from it as well.
    const LoudnessReportData fresh;
    for (double x : {fresh.integratedLufs, fresh.maxMomentaryLufs, fresh.maxShortTermLufs, fresh.maxTruePeakDbtp})
        EXPECT_FALSE(isMeasuredLoudness(x));
    EXPECT_EQ(peakToLoudnessRatio(fresh), kNoLevelDb);
}

TEST(ReportDocument, PeakToLoudnessRatioNeedsBothValues) {
    LoudnessReportData data;
    // The loudness is still at its default here, so a peak alone gives no ratio. With both set it
    // is -1.0 - (-14.5) = 13.5. These values are exact in binary, so EXPECT_EQ is enough.
    data.maxTruePeakDbtp = -1.0;
    EXPECT_EQ(peakToLoudnessRatio(data), kNoLevelDb);
    data.integratedLufs = -14.5;
    EXPECT_EQ(peakToLoudnessRatio(data), 13.5);
    data.maxTruePeakDbtp = kNan;
    EXPECT_EQ(peakToLoudnessRatio(data), kNoLevelDb);
}

// Pairs the two measurements with a custom target of -14 LUFS, give or take 1 LU, and a true peak
// limit of -1 dBTP. The target checks below build on it.
ReportDocument measured(double integrated, double truePeak) {
    ReportDocument document;
    document.data.integratedLufs = integrated;
    document.data.maxTruePeakDbtp = truePeak;
    document.target = {true, "Streaming", -14.0, -1.0, 1.0};
    return document;
}

TEST(ReportDocument, TargetCheckCountsTheEdgesAsInside) {
    struct Case {
        double integrated, truePeak;
        bool onTarget, truePeakOk;
    };
    // -13 and -15 are exactly 1 LU from the target and still pass, as does a peak of exactly -1.0.
    // The last two cases lie 0.1 LU outside, one on each side, with peaks over the limit.
    for (const Case& c : {Case{-13.0, -1.0, true, true}, Case{-15.0, -1.2, true, true},
                          Case{-12.9, -0.99, false, false}, Case{-15.1, 0.5, false, false}}) {
        SCOPED_TRACE(c.integrated);
        const TargetCheck check = checkTargetCompliance(measured(c.integrated, c.truePeak));
        EXPECT_TRUE(check.hasIntegrated);
        EXPECT_TRUE(check.hasTruePeak);
        // The differences are measured minus target, so too loud is positive: -12.9 gives +1.1.
        EXPECT_DOUBLE_EQ(check.integratedDeltaLu, c.integrated + 14.0);
        EXPECT_DOUBLE_EQ(check.truePeakDeltaDb, c.truePeak + 1.0);
        EXPECT_EQ(check.onTarget, c.onTarget);
        EXPECT_EQ(check.truePeakOk, c.truePeakOk);
    }
}

TEST(ReportDocument, TargetCheckIsEmptyWithoutATargetOrAMeasurement) {
    ReportDocument noTarget = measured(-14.0, -2.0);
    // The target's numbers stay in place; clearing the flag alone must switch the check off.
    noTarget.target.custom = false;
    ReportDocument nothing = measured(kNoLevelDb, kNoLevelDb);
    for (const ReportDocument* document : {&noTarget, &nothing}) {
        const TargetCheck check = checkTargetCompliance(*document);
        EXPECT_FALSE(check.hasIntegrated);
        EXPECT_FALSE(check.onTarget);
        EXPECT_FALSE(check.hasTruePeak);
        EXPECT_FALSE(check.truePeakOk);
        // The differences stay 0 when nothing was compared. Calculated from the -200 placeholder,
        // this one would read -186.
        EXPECT_EQ(check.integratedDeltaLu, 0.0);
        EXPECT_EQ(check.truePeakDeltaDb, 0.0);
    }
}

TEST(ReportDocument, FormatFixedRoundsHalvesAwayFromZeroAndNeverPrintsMinusZero) {
    struct Case {
        double x;
        int decimals;
        bool plus;
        const char* text;
    };
    // 2.25 and -14.25 are exact in binary and so are true ties, which printf would usually round
    // to the even digit, 2.2 and -14.2. A result that rounds to zero gets neither sign, even with
    // `plus`. 9.96 carries into a new digit. 1e20 is beyond a 64-bit integer, so scaling into one
    // would fail.
    const Case cases[] = {
        {-0.04, 1, false, "0.0"},   {2.25, 1, false, "2.3"},    {-14.25, 1, false, "-14.3"},
        {3.0, 1, true, "+3.0"},     {0.0, 1, true, "0.0"},      {-0.0, 2, false, "0.00"},
        {9.96, 1, false, "10.0"},   {9.96, 0, false, "10"},     {48000.0, 0, false, "48000"},
        {0.12, 2, true, "+0.12"},   {-0.004, 2, true, "0.00"},  {-1.5, 0, true, "-2"},
        {kNan, 1, true, "0.0"},     {kInf, 1, false, "inf"},    {-kInf, 2, true, "-inf"},
        {1e20, 1, false, "100000000000000000000.0"},
    };
    for (const Case& c : cases) EXPECT_EQ(formatFixed(c.x, c.decimals, c.plus), c.text) << c.x;
    // The largest double, all 309 digits of it.
    EXPECT_EQ(formatFixed(std::numeric_limits<double>::max(), 0).size(), 309u);
}

TEST(ReportDocument, FormatMeasuredUsesThePlaceholderForUnmeasuredValues) {
    EXPECT_EQ(formatMeasured(kNoLevelDb, 1, "-"), "-");
    // The placeholder is returned as given, even when it is empty.
    EXPECT_EQ(formatMeasured(kNan, 1, ""), "");
    EXPECT_EQ(formatMeasured(0.123, 2, "-", true), "+0.12");
    EXPECT_EQ(formatMeasured(-23.04, 1, "-"), "-23.0");
}

using Values = std::map<ParamId, double>;

// A parameter missing from `values` reads as 0.0, the bottom of its normalised range and not its
// default. An empty map therefore means -12 dB of input gain, not 0.
std::vector<ReportSetting> summaryOf(const Values& values) {
    return describeLimiterSettings([&](ParamId id) {
        const auto it = values.find(id);
        return it == values.end() ? 0.0 : it->second;
    });
}

std::vector<std::string> labelsOf(const std::vector<ReportSetting>& settings) {
    std::vector<std::string> labels;
    for (const ReportSetting& s : settings) labels.push_back(s.label);
    return labels;
}

TEST(SettingsSummary, ReadsTheParametersInTheirOwnUnits) {
    // Normalised values, from 0 to 1. Input gain spans 36 dB from -12, so 12/36 is 0 dB; the
    // ceiling is -20 + 20 * 0.95 = -1 dB. The release is logarithmic from 1 to 1000 ms: 1000^(2/3)
    // = 100. The lookahead is 1 + 4 * 0.25 = 2 ms.
    const auto settings = summaryOf({{kInputGain, 12.0 / 36.0},
                                     {kCeiling, 0.95},
                                     {kTruePeak, 1.0},
                                     {kRelease, 2.0 / 3.0},
                                     {kAutoRelease, 1.0},
                                     {kLookahead, 0.25},
                                     {kStereoLink, 1.0},
                                     {kStyle, 2.0 / 3.0}});
    // An ASSERT, because the loop below indexes nine entries.
    ASSERT_EQ(settings.size(), 9u);
    EXPECT_EQ(labelsOf(settings), (std::vector<std::string>{"Input Gain", "Ceiling", "Style", "Release", "Lookahead",
                                                            "Stereo", "Multiband", "Dither",
                                                            "Unity Gain monitoring"}));
    const char* values[] = {"0.0 dB", "-1.00 dBTP (True Peak on)", "Aggressive", "100.0 ms (Auto)", "2.00 ms",
                            "L/R, Link 100 %", "off", "Off", "off"};
    for (size_t i = 0; i < 9; ++i) EXPECT_EQ(settings[i].value, values[i]) << settings[i].label;
}

TEST(SettingsSummary, EachEntryInAllItsForms) {
    struct Case {
        Values values;
        // Position in the summary, in the order of the labels checked in the test above.
        size_t entry;
        const char* text;
    };
    const double nan = kNan;
    // NaN reads as the bottom of the range and 1.5 as its top. Switches turn on at 0.5: Auto at
    // 0.49 is off, Mid/Side at 0.5 is on. Crossovers are logarithmic from 20 Hz to 20 kHz, so 0.5
    // is 20 * sqrt(1000) = 632 Hz. The text shows one frequency fewer than there are bands, so
    // with two bands the second crossover is left out. Noise shaping is not mentioned while dither
    // is off.
    const Case cases[] = {
        {{{kInputGain, 1.0}}, 0, "+24.0 dB"},
        {{{kInputGain, nan}}, 0, "-12.0 dB"},
        {{{kInputGain, 1.5}}, 0, "+24.0 dB"},
        {{{kCeiling, 0.0}}, 1, "-20.00 dB (True Peak off)"},
        {{{kStyle, 1.0}}, 2, "Safe"},
        {{{kStyle, 0.25}}, 2, "Punchy"},
        {{{kRelease, 0.0}}, 3, "1.0 ms"},
        {{{kRelease, 1.0}, {kAutoRelease, 0.49}}, 3, "1000.0 ms"},
        {{{kLookahead, 1.0}}, 4, "5.00 ms"},
        {{{kMidSide, 0.5}, {kMsLink, 0.255}, {kLinkSplit, 1.0}}, 5, "Mid/Side, M/S Link 26 %"},
        {{{kLinkSplit, 1.0}, {kStereoLink, 0.8}, {kReleaseLink, 0.3}}, 5, "L/R, Transient Link 80 %, Release Link 30 %"},
        {{{kMultiband, 1.0}, {kBands, 1.0}, {kCrossover1, 0.29168708779723335}, {kCrossover2, 0.6989700043360189},
          {kCrossover3, 0.8673533304426542}},
         6,
         "4 bands at 150 / 2500 / 8000 Hz, zero latency, Band Link 0 %"},
        {{{kMultiband, 1.0}, {kCrossover1, 0.0}, {kCrossover2, 1.0}, {kCrossoverPhase, 0.5}, {kBandLink, 0.5}},
         6,
         "2 bands at 20 Hz, linear phase, Band Link 50 %"},
        {{{kMultiband, 1.0}, {kBands, 0.5}, {kCrossover1, 0.5}, {kCrossover2, 1.0}}, 6,
         "3 bands at 632 / 20000 Hz, zero latency, Band Link 0 %"},
        {{{kDither, 0.0}, {kNoiseShaping, 1.0}}, 7, "Off"},
        {{{kDither, 0.5}, {kNoiseShaping, 1.0}}, 7, "24-bit, noise shaping"},
        {{{kDither, 1.0}}, 7, "16-bit"},
        {{{kUnityGain, 1.0}}, 8, "on (not part of the measurement)"},
    };
    for (const Case& c : cases) {
        const auto settings = summaryOf(c.values);
        // Nine entries whatever the values: a section that is off keeps its place, so `entry`
        // points at the same setting in each case.
        ASSERT_EQ(settings.size(), 9u);
        EXPECT_EQ(settings[c.entry].value, c.text) << settings[c.entry].label;
    }
}

}  // namespace
}  // namespace BrevaneQZ
