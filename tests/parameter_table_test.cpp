// The parameter table the host sees through the edit controller, the value mappings shared
// with the processor, and the page author's table of them in docs/script-functions.md.

#include "controller/controller.h"
#include "engine/parameters.h"
#include "engine/processor_values.h"

#include "public.sdk/source/vst/hosting/hostclasses.h"
#include "public.sdk/source/vst/utility/stringconvert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace BrevaneQZ {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

constexpr int32 kAuto = ParameterInfo::kCanAutomate;
constexpr int32 kList = ParameterInfo::kCanAutomate | ParameterInfo::kIsList;

struct Row {
    ParamID id;
    const char* title;
    const char* units;
    int32 steps;
    double defaultNormalized;
    int32 flags;
};

// In registration order.
const Row kTable[] = {
    {100, "Input Gain", "dB", 0, 1.0 / 3.0, kAuto},
    {101, "Ceiling", "dB", 0, 0.95, kAuto},
    {102, "Release", "ms", 0, 2.0 / 3.0, kAuto},
    {103, "Auto Release", "", 1, 1.0, kAuto},
    {104, "Lookahead", "ms", 0, 0.25, kAuto},
    {105, "Stereo Link", "%", 0, 1.0, kAuto},
    {106, "Style", "", 3, 0.0, kList},
    {107, "True Peak", "", 1, 1.0, kAuto},
    {108, "Dither", "", 2, 0.0, kList},
    {109, "Noise Shaping", "", 1, 0.0, kAuto},
    {110, "Unity Gain", "", 1, 0.0, kAuto},
    {1, "Bypass", "", 1, 0.0, kAuto | ParameterInfo::kIsBypass},
    {111, "Mid/Side", "", 1, 0.0, kAuto},
    {112, "M/S Link", "%", 0, 0.0, kAuto},
    {2000, "Multiband", "", 1, 0.0, kAuto},
    {2001, "Bands", "", 2, 0.5, kList},
    {2002, "Crossover 1", "Hz", 0, 0.29168708779723335, kAuto},
    {2003, "Crossover 2", "Hz", 0, 0.6989700043360189, kAuto},
    {2004, "Crossover 3", "Hz", 0, 0.8673533304426542, kAuto},
    {2005, "Crossover Phase", "", 1, 0.0, kList},
    {2006, "Band Link", "%", 0, 0.0, kAuto},
    {113, "Link Split", "", 1, 0.0, kAuto},
    {114, "Release Link", "%", 0, 1.0, kAuto},
};

class ParameterTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        controller = owned(new BrevaneQZController);
        ASSERT_EQ(controller->initialize(&host), kResultOk);
    }
    void TearDown() override { controller->terminate(); }

    std::string display(ParamID id, double normalized) {
        String128 text{};
        EXPECT_EQ(controller->getParamStringByValue(id, normalized, text), kResultOk);
        return VST3::StringConvert::convert(text);
    }

    HostApplication host;
    IPtr<BrevaneQZController> controller;
};

TEST_F(ParameterTableTest, RegistersTheTableInOrder) {
    ASSERT_EQ(controller->getParameterCount(), 23);
    for (int32 i = 0; i < 23; ++i) {
        const Row& row = kTable[i];
        ParameterInfo info{};
        ASSERT_EQ(controller->getParameterInfo(i, info), kResultOk);
        EXPECT_EQ(info.id, row.id) << i;
        EXPECT_EQ(VST3::StringConvert::convert(info.title), row.title) << i;
        EXPECT_EQ(VST3::StringConvert::convert(info.units), row.units) << row.title;
        EXPECT_EQ(VST3::StringConvert::convert(info.shortTitle), "") << row.title;
        EXPECT_EQ(info.stepCount, row.steps) << row.title;
        EXPECT_EQ(info.flags, row.flags) << row.title;
        EXPECT_EQ(info.unitId, kRootUnitId) << row.title;
        EXPECT_DOUBLE_EQ(info.defaultNormalizedValue, row.defaultNormalized) << row.title;
        EXPECT_DOUBLE_EQ(controller->getParamNormalized(row.id), row.defaultNormalized) << row.title;
    }
}

// The controller and the processor read their defaults from one table: bit for bit the same.
TEST_F(ParameterTableTest, ControllerAndProcessorDefaultsAreTheTables) {
    ParamValues values;
    resetParameterValues(values);
    for (const ParamDefault& row : kParamDefaults) {
        Parameter* parameter = controller->getParameterObject(row.id);
        ASSERT_NE(parameter, nullptr) << row.id;
        EXPECT_EQ(parameter->getInfo().defaultNormalizedValue, row.normalized) << row.id;
        EXPECT_EQ(getParameterValue(values, row.id), static_cast<float>(row.normalized)) << row.id;
    }
}

// A value a rounding error below zero, as a preset file's nine digits give 0 dB, shows no sign;
// one that rounds away from zero keeps it.
TEST_F(ParameterTableTest, NoDisplayedValueIsANegativeZero) {
    const struct {
        ParamID id;
        double normalized;
        const char* text;
    } cases[] = {
        {kInputGain, 0.333333333, "0.0"},          {kInputGain, 1.0 / 3.0 - 1e-15, "0.0"},
        {kInputGain, (12.0 - 0.04) / 36.0, "0.0"}, {kInputGain, (12.0 - 0.06) / 36.0, "-0.1"},
        {kInputGain, 1.0 / 3.0 + 1e-9, "0.0"},     {kInputGain, 0.0, "-12.0"},
        {kCeiling, 0.99999999, "0.00"},            {kCeiling, 1.0 - 0.004 / 20.0, "0.00"},
        {kCeiling, 1.0 - 0.006 / 20.0, "-0.01"},   {kCeiling, 0.5, "-10.00"},
    };
    for (const auto& c : cases) EXPECT_EQ(display(c.id, c.normalized), c.text) << c.id << " at " << c.normalized;
}

TEST_F(ParameterTableTest, PlainValuesFollowEachMapping) {
    struct Case { ParamID id; double normalized; double plain; };
    const Case toPlain[] = {
        {kInputGain, 0.0, -12.0}, {kInputGain, 1.5, 24.0}, {kInputGain, -0.2, -12.0},
        {kCeiling, 0.95, -1.0},   {kRelease, 0.5, std::sqrt(1000.0)}, {kRelease, 1.0, 1000.0},
        {kLookahead, 0.25, 2.0},  {kStereoLink, 0.5, 50.0}, {kCrossover1, 0.0, 20.0},
        {kCrossover3, 1.0, 20000.0},
        {kInputGain, std::numeric_limits<double>::quiet_NaN(), -12.0},
    };
    for (const Case& c : toPlain)
        EXPECT_NEAR(controller->normalizedParamToPlain(c.id, c.normalized), c.plain, 1e-9) << c.id << " " << c.normalized;

    const Case toNormalized[] = {
        {kCrossover1, 0.0, 10.0}, {kCrossover1, 0.29168708779723335, 150.0}, {kCeiling, 1.0, 3.0},
        {kRelease, 0.0, 0.5},     {kReleaseLink, 1.0, 250.0}, {kLookahead, 0.0, std::numeric_limits<double>::quiet_NaN()},
    };
    for (const Case& c : toNormalized)
        EXPECT_NEAR(controller->plainParamToNormalized(c.id, c.plain), c.normalized, 1e-12) << c.id << " " << c.plain;
}

TEST_F(ParameterTableTest, DisplaysAndParsesInPlainUnits) {
    EXPECT_EQ(display(kBands, 0.5), "3");
    EXPECT_EQ(display(kStyle, 1.0), "Safe");
    EXPECT_EQ(display(kCrossoverPhase, 0.5), "Linear phase");
    EXPECT_EQ(display(kCeiling, 0.95), "-1.00");
    EXPECT_EQ(display(kRelease, 2.0 / 3.0), "100.0");
    EXPECT_EQ(display(kCrossover2, 0.6989700043360189), "2500");

    std::u16string typed = u"250";
    ParamValue normalized = 0;
    ASSERT_EQ(controller->getParamValueByString(kRelease, reinterpret_cast<TChar*>(typed.data()), normalized), kResultOk);
    EXPECT_NEAR(normalized, std::log(250.0) / std::log(1000.0), 1e-12);
}

// A switch or list reads the entry the processor takes from the same value, also at the edges
// between entries: the display of x is the display of the entry's own value.
TEST_F(ParameterTableTest, SwitchesAndListsShowTheProcessorsEntry) {
    for (const ParamRow& row : kParamTable) {
        if (row.mapping != ParamMapping::kToggle && row.mapping != ParamMapping::kList) continue;
        for (double x : {0.0, 0.2499, 0.25, 1.0 / 3.0 - 1e-9, 1.0 / 3.0, 0.4999, 0.5, 2.0 / 3.0, 0.75, 1.0}) {
            const double entry = toNormalized(row, toPlain(row, x));
            EXPECT_EQ(display(row.id, x), display(row.id, entry)) << "id " << row.id << " at " << x;
        }
    }
    EXPECT_EQ(display(kTruePeak, 0.5), "On");
    EXPECT_EQ(display(kTruePeak, 0.4999), "Off");
}

// The reference's parameter table, row for row as the code makes it: a page sets a value from
// these formulas alone, so a changed range, default or mapping must change the document too.
class ReferenceTable : public ParameterTableTest {
protected:
    static std::string number(double v, const char* format = "%g") {
        char text[32];
        std::snprintf(text, sizeof text, format, v);
        return text;
    }
    // A list or a toggle: its values are entries, not a range.
    static bool isStepped(const ParamRow& row) {
        return row.mapping == ParamMapping::kList || row.mapping == ParamMapping::kToggle;
    }

    // normalizedParamToPlain(id, x) and the normalized value of a plain v, as the document writes them.
    static std::pair<std::string, std::string> formulas(const ParamRow& row) {
        const double span = row.max - row.min, ratio = row.max / row.min;
        const int steps = listCount(row) - 1;
        switch (row.mapping) {
            case ParamMapping::kLinear:
            case ParamMapping::kLinearReciprocal:
                return {(row.min == 0 ? "" : number(row.min) + " + ") + number(span) + " * x",
                        (row.min == 0   ? "v"
                         : row.min < 0 ? "(v + " + number(-row.min) + ")"
                                       : "(v - " + number(row.min) + ")") +
                            " / " + number(span)};
            case ParamMapping::kLog:
                return {(row.min == 1 ? "" : number(row.min) + " * ") + number(ratio) + "^x",
                        (row.min == 1 ? "ln(v)" : "ln(v / " + number(row.min) + ")") + " / ln(" + number(ratio) + ")"};
            case ParamMapping::kList:
                return {"min(floor(" + std::to_string(steps + 1) + " * x), " + std::to_string(steps) + ")",
                        steps == 1 ? "index" : "index / " + std::to_string(steps)};
            case ParamMapping::kToggle: return {"x", "0 off, 1 on"};
        }
        return {};
    }

    std::string expectedRow(const ParameterInfo& info) {
        const ParamRow& row = paramRow(static_cast<ParamId>(info.id));
        std::string values;
        if (isStepped(row)) {
            for (int32 k = 0; k <= info.stepCount; ++k)
                values += (k ? ", " : "") + display(info.id, static_cast<double>(k) / info.stepCount);
        } else {
            values = number(row.min) + " to " + number(row.max);
        }
        const std::string defaultPlain =
            isStepped(row) ? display(info.id, info.defaultNormalizedValue) : number(row.defaultPlain);
        const auto [toPlain, toNormalized] = formulas(row);
        return "| " + std::to_string(info.id) + " | " + VST3::StringConvert::convert(info.title) + " | " +
               VST3::StringConvert::convert(info.units) + " | " + std::to_string(info.stepCount) + " | " + values +
               " | " + defaultPlain + " (" + number(info.defaultNormalizedValue, "%.6g") + ") | " + toPlain + " | " +
               toNormalized + " |";
    }

    // The rows of the table whose header begins "| Id | Title |".
    static std::vector<std::string> documentRows() {
        std::ifstream in(std::string(BREVANEQZ_DOCS_DIR) + "/script-functions.md", std::ios::binary);
        std::vector<std::string> rows;
        bool inTable = false;
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.rfind("| Id | Title |", 0) == 0) {
                inTable = true;
                std::getline(in, line);  // the separator row
                continue;
            }
            if (!inTable) continue;
            if (line.rfind("|", 0) != 0) break;
            rows.push_back(line);
        }
        return rows;
    }
};

TEST_F(ReferenceTable, ListsEveryParameterAsRegistered) {
    const std::vector<std::string> rows = documentRows();
    ASSERT_EQ(rows.size(), static_cast<size_t>(controller->getParameterCount()));
    for (int32 i = 0; i < controller->getParameterCount(); ++i) {
        ParameterInfo info{};
        ASSERT_EQ(controller->getParameterInfo(i, info), kResultOk);
        EXPECT_EQ(rows[static_cast<size_t>(i)], expectedRow(info)) << "row " << i + 1;
    }
}

// The formulas the rows are made from give what the controller answers, both ways.
TEST_F(ReferenceTable, TheFormulasAreTheControllersConversions) {
    for (const ParamRow& row : kParamTable) {
        SCOPED_TRACE(row.id);
        const int steps = listCount(row) - 1;
        for (const double x : {0.0, 0.1, 0.25, 0.5, 0.7, 0.9, 1.0}) {
            double plain = x;
            switch (row.mapping) {
                case ParamMapping::kLinear:
                case ParamMapping::kLinearReciprocal: plain = row.min + (row.max - row.min) * x; break;
                case ParamMapping::kLog: plain = row.min * std::pow(row.max / row.min, x); break;
                case ParamMapping::kList: plain = std::min(std::floor((steps + 1) * x), double(steps)); break;
                case ParamMapping::kToggle: break;
            }
            EXPECT_NEAR(controller->normalizedParamToPlain(row.id, x), plain, 1e-9 * std::max(1.0, std::abs(plain)))
                << x;
        }
        const auto back = [&](double v) {
            switch (row.mapping) {
                case ParamMapping::kLinear:
                case ParamMapping::kLinearReciprocal: return (v - row.min) / (row.max - row.min);
                case ParamMapping::kLog: return std::log(v / row.min) / std::log(row.max / row.min);
                case ParamMapping::kList: return v / steps;
                case ParamMapping::kToggle: return v;
            }
            return 0.0;
        };
        // Every entry of a list or toggle, and the ends, the default and the middle of a range.
        std::vector<double> plains;
        if (isStepped(row)) {
            for (int index = 0; index <= steps; ++index) plains.push_back(index);
        } else {
            plains = {row.min, row.defaultPlain, (row.min + row.max) / 2, row.max};
        }
        for (const double v : plains)
            EXPECT_NEAR(controller->normalizedParamToPlain(row.id, back(v)), v, 1e-9 * std::max(1.0, std::abs(v))) << v;
    }
}

TEST(ValueMappings, ListAndToggleRules) {
    struct Case { double x; int style, dither, bands, phase; bool toggle; };
    const Case cases[] = {
        {0.0, 0, 0, 2, 0, false},  {0.2499, 0, 0, 2, 0, false}, {0.25, 1, 0, 2, 0, false},
        {1.0 / 3.0, 1, 1, 3, 0, false}, {0.4999, 1, 1, 3, 0, false}, {0.5, 2, 1, 3, 1, true},
        {2.0 / 3.0, 2, 2, 4, 1, true}, {0.75, 3, 2, 4, 1, true}, {1.0, 3, 2, 4, 1, true},
        {1.7, 3, 2, 4, 1, true},   {-1.0, 0, 0, 2, 0, false},
        {std::numeric_limits<double>::quiet_NaN(), 0, 0, 2, 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(styleFromNormalized(c.x), c.style) << c.x;
        EXPECT_EQ(ditherFromNormalized(c.x), c.dither) << c.x;
        EXPECT_EQ(bandsFromNormalized(c.x), c.bands) << c.x;
        EXPECT_EQ(crossoverPhaseFromNormalized(c.x), c.phase) << c.x;
        EXPECT_EQ(toggleFromNormalized(c.x), c.toggle) << c.x;
    }
    EXPECT_EQ(styleToNormalized(2), 2.0 / 3.0);
    EXPECT_EQ(styleToNormalized(9), 1.0);
    EXPECT_EQ(ditherToNormalized(-1), 0.0);
    EXPECT_EQ(bandsToNormalized(4), 1.0);
    EXPECT_EQ(bandsToNormalized(1), 0.0);
    EXPECT_EQ(indexToNormalized(5, 1), 0.0);
    EXPECT_EQ(indexToNormalized(2, 5), 0.5);
    EXPECT_EQ(indexToNormalized(9, 5), 1.0);
    EXPECT_EQ(toggleToNormalized(7), 1.0);
    EXPECT_EQ(toggleToNormalized(-3), 0.0);
    EXPECT_EQ(toggleToNormalized(true), 1.0);
}

TEST(ValueMappings, LinearAndLogRoundTrip) {
    for (double x : {0.0, 0.1, 0.5, 0.9, 1.0}) {
        EXPECT_NEAR(normalizeLinear(denormalizeLinear(x, -20, 0), -20, 0), x, 1e-12);
        EXPECT_NEAR(normalizeLog(denormalizeLog(x, 20, 20000), 20, 20000), x, 1e-12);
    }
    EXPECT_EQ(denormalizeLinear(2.0, -12, 24), 24.0);
    EXPECT_EQ(normalizeLog(1.0, 20, 20000), 0.0);
}

}  // namespace
}  // namespace BrevaneQZ
