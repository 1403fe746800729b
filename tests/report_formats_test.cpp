// The text, CSV and JSON reports: byte for byte against stored files, the parts that depend on
// the document, and random documents that every writer must turn into well-formed files.

#include "reports/report_formats.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <sstream>

namespace BrevaneQZ {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// A measured programme against a target whose name needs quoting in CSV and escaping in JSON;
// some points unmeasured or not a number, a positive true peak and more than an hour measured.
ReportDocument measuredDocument() {
    ReportDocument d;
    d.pluginVersion = "1.2.0.0";
    d.createdLocal = "2024-03-09 14:05:07";
    d.data.integratedLufs = -13.96;
    d.data.rangeLu = 5.25;
    d.data.maxMomentaryLufs = -9.04;
    d.data.maxShortTermLufs = -11.55;
    d.data.maxTruePeakDbtp = 0.12;
    d.data.seconds = 3725.25;
    d.data.sampleRate = 44100;
    d.data.intervalS = 1.6;
    for (int i = 0; i < 13; ++i)
        d.data.points.push_back({-20.0f + 0.25f * float(i), -18.5f + 0.5f * float(i), -15.0f + 0.75f * float(i % 5),
                                 -6.0f + 0.5f * float(i % 7)});
    d.data.points[3].shortTermLufs = -200.0f;
    d.data.points[5].shortTermLufs = -200.0f;
    d.data.points[7].maxMomentaryLufs = std::numeric_limits<float>::quiet_NaN();
    d.data.points[0].momentaryLufs = -200.0f;
    d.target = {true, "Club \"Loud\", v2 caf\xc3\xa9", -14.0, -1.0, 1.0};
    d.settings = {{"Input Gain", "+3.0 dB"}, {"Ceiling", "-1.00 dBTP (True Peak on)"}, {"Style", "Punchy"},
                  {"Release", "100.0 ms (Auto)"}, {"Lookahead", "2.00 ms"}, {"Stereo", "L/R, Link 100 %"},
                  {"Multiband", "3 bands at 150 / 2500 Hz, zero latency, Band Link 0 %"},
                  {"Dither", "24-bit, noise shaping"}, {"Unity Gain monitoring", "off"}};
    return d;
}

// Nothing measured, no sample rate, no points, no settings, a target with an empty name.
ReportDocument unmeasuredDocument() {
    ReportDocument d;
    d.pluginVersion = "1.2.0.0";
    d.createdLocal = "2024-12-31 23:59:59";
    d.data.seconds = 12.34;
    d.target = {true, "", -23.0, -1.0, 0.5};
    return d;
}

std::string goldenFile(const std::string& name) {
    std::ifstream in(std::string(BREVANEQZ_GOLDEN_DIR) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ReportFormats, MatchTheStoredFilesByteForByte) {
    struct Case {
        const char* file;
        ReportDocument (*document)();
        std::string (*write)(const ReportDocument&);
    };
    for (const Case& c : {Case{"report-measured.txt", measuredDocument, formatReportText},
                          Case{"report-measured.csv", measuredDocument, formatReportCsv},
                          Case{"report-measured.json", measuredDocument, formatReportJson},
                          Case{"report-unmeasured.txt", unmeasuredDocument, formatReportText},
                          Case{"report-unmeasured.csv", unmeasuredDocument, formatReportCsv},
                          Case{"report-unmeasured.json", unmeasuredDocument, formatReportJson}}) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(c.write(c.document()), goldenFile(c.file));
    }
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()) << "the last line has no CR LF";
    return lines;
}

ReportDocument withPoints(size_t count, double interval) {
    ReportDocument d;
    d.data.intervalS = interval;
    d.data.points.resize(count);
    return d;
}

TEST(TextReport, TableRowsCoverAboutTenSecondsEach) {
    struct Case {
        size_t points;
        double interval;
        const char* heading;
        size_t rows;
        const char* lastTime;
    };
    for (const Case& c : {Case{1050, 0.1, "Loudness every 10 s (the CSV and JSON reports list every 0.1 s)", 10, "1:40.0"},
                          Case{99, 0.1, "Loudness every 10 s (the CSV and JSON reports list every 0.1 s)", 0, ""},
                          Case{13, 1.6, "Loudness every 10 s (the CSV and JSON reports list every 2 s)", 2, "0:19.2"},
                          Case{3, 12.8, "Loudness every 13 s (the CSV and JSON reports list every 13 s)", 3, "0:38.4"},
                          Case{2, 0.3, "Loudness every 10 s (the CSV and JSON reports list every 0.3 s)", 0, ""},
                          Case{4, 3600.0, "Loudness every 3600 s (the CSV and JSON reports list every 3600 s)", 4,
                               "4:00:00.0"}}) {
        SCOPED_TRACE(c.heading);
        const std::vector<std::string> lines = linesOf(formatReportText(withPoints(c.points, c.interval)));
        const auto heading = std::find(lines.begin(), lines.end(), c.heading);
        ASSERT_NE(heading, lines.end());
        ASSERT_EQ(size_t(lines.end() - heading), 2 + c.rows) << "the table is the last part";
        EXPECT_EQ(heading[1], "  Time        Short-term  Max momentary  True peak");
        if (c.rows > 0) {
            EXPECT_EQ(lines.back(), "  " + (c.lastTime + std::string(10, ' ')).substr(0, 10) +
                                        "      - LUFS         - LUFS     - dBTP");
        }
    }
}

TEST(TextReport, WithoutPointsOrTargetItEndsWithTheLastBlankLine) {
    ReportDocument d = withPoints(0, 0.1);
    d.settings = {{"Style", "Safe"}};
    std::string text = formatReportText(d);
    const std::string tail = "  PLR (peak to loudness)    - LU\r\n\r\nLimiter settings (at export)\r\n"
                             "  Style                     Safe\r\n\r\n";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    EXPECT_EQ(text.find("Target"), std::string::npos);

    // An interval of 0 (never from a parsed block) prints no table either.
    d = withPoints(500, 0.0);
    text = formatReportText(d);
    EXPECT_EQ(text.find("Loudness every"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 4), "\r\n\r\n");
}

TEST(TextReport, TheVerdictNamesTheDirection) {
    struct Case {
        double integrated, truePeak;
        const char* integratedLine;
        const char* truePeakLine;
    };
    for (const Case& c : {Case{-12.5, -1.0, "  Integrated vs target      +1.5 LU   louder than the target",
                               "  True peak vs limit        0.00 dB   OK"},
                          Case{-16.25, -3.456, "  Integrated vs target      -2.3 LU   quieter than the target",
                               "  True peak vs limit        -2.46 dB   OK"}}) {
        ReportDocument d;
        d.data.integratedLufs = c.integrated;
        d.data.maxTruePeakDbtp = c.truePeak;
        d.target = {true, "Spotify", -14.0, -1.0, 1.0};
        const std::vector<std::string> lines = linesOf(formatReportText(d));
        EXPECT_NE(std::find(lines.begin(), lines.end(), "Target: Spotify -- -14.0 LUFS integrated, true peak at most -1.0 dBTP"),
                  lines.end());
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.integratedLine), lines.end()) << c.integratedLine;
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.truePeakLine), lines.end()) << c.truePeakLine;
    }
}

TEST(TextReport, ElapsedTimesAreTruncatedToTenths) {
    struct Case {
        double seconds;
        const char* text;
    };
    for (const Case& c : {Case{0.0, "0:00.0"}, Case{10.0, "0:10.0"}, Case{725.39, "12:05.3"}, Case{0.29999999, "0:00.3"},
                          Case{3599.99, "59:59.9"}, Case{3600.0, "1:00:00.0"}, Case{3725.25, "1:02:05.2"},
                          Case{-5.0, "0:00.0"}, Case{kNan, "0:00.0"}}) {
        ReportDocument d;
        d.data.seconds = c.seconds;
        const std::vector<std::string> lines = linesOf(formatReportText(d));
        ASSERT_GT(lines.size(), 4u);
        EXPECT_EQ(lines[4], std::string("Measured     ") + c.text + " since the last loudness reset") << c.seconds;
    }
}

TEST(CsvReport, QuotesOnlyFieldsThatNeedIt) {
    struct Case {
        const char* field;
        const char* written;
    };
    for (const Case& c : {Case{"plain", "plain"}, Case{"", ""}, Case{"a,b", "\"a,b\""}, Case{"say \"hi\"", "\"say \"\"hi\"\"\""},
                          Case{"two\r\nlines", "\"two\r\nlines\""}, Case{"lf\n", "\"lf\n\""}, Case{"caf\xc3\xa9", "caf\xc3\xa9"}})
        EXPECT_EQ(csvQuote(c.field), c.written) << c.field;
}

TEST(CsvReport, ListsEveryPointAndLeavesUnmeasuredFieldsEmpty) {
    ReportDocument d = withPoints(4096, 0.1);
    d.data.points[2] = {-20.04f, -200.0f, -19.96f, 0.5f};
    const std::vector<std::string> lines = linesOf(formatReportCsv(d));
    const auto header = std::find(lines.begin(), lines.end(),
                                  "Time (s),Momentary (LUFS),Short-term (LUFS),Max momentary (LUFS),True peak (dBTP)");
    ASSERT_NE(header, lines.end());
    EXPECT_EQ(header[-1], "");
    ASSERT_EQ(lines.end() - header, 1 + 4096);
    EXPECT_EQ(header[1], "0.1,,,,");
    EXPECT_EQ(header[3], "0.3,-20.0,,-20.0,0.50");
    EXPECT_EQ(lines.back(), "409.6,,,,");
    // Without a target there are no target rows; without settings no setting rows.
    EXPECT_EQ(header[-2], "PLR (LU),");
}

TEST(JsonReport, UnmeasuredValuesAreNullAndTimesHaveOneDecimal) {
    ReportDocument d = withPoints(7, 0.1);
    d.data.points[2].momentaryLufs = -0.04f;
    d.data.sampleRate = 48000.4;
    const std::string text = formatReportJson(d);
    ASSERT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\r'), std::string::npos);
    const nlohmann::json report = nlohmann::json::parse(text);
    EXPECT_TRUE(report.at("target").is_null());
    EXPECT_TRUE(report.at("loudness").at("range_lu").is_null());
    EXPECT_EQ(report.at("measurement").at("sample_rate"), 48000.0);
    EXPECT_EQ(report.at("timeline").at("rows").size(), 7u);
    EXPECT_EQ(report.at("timeline").at("rows")[2][0].get<double>(), 0.3);
    EXPECT_EQ(report.at("timeline").at("rows")[6][0].get<double>(), 0.7);
    // A loudness that rounds to zero from below has no sign.
    EXPECT_NE(text.find("        0.3,\n        0.0,\n        null,"), std::string::npos);
    EXPECT_NE(text.find("        0.7,\n"), std::string::npos);
}

// The page cuts names at character boundaries, but the writer must not depend on it: the JSON
// serializer refuses broken UTF-8 by throwing, which would escape into the host.
TEST(JsonReport, ABrokenUtf8NameIsReplacedNotThrown) {
    ReportDocument d;
    d.target = {true, "bad \xc3 byte \\ end", -14.0, -1.0, 1.0};
    std::string text;
    ASSERT_NO_THROW(text = formatReportJson(d));
    EXPECT_NE(text.find("\"name\": \"bad \xef\xbf\xbd byte \\\\ end\""), std::string::npos);
}

// Any value a block can carry: NaN, infinities, huge and tiny numbers, any interval, any name.
TEST(ReportFormats, RandomDocumentsGiveWellFormedFiles) {
    std::mt19937 random(7);
    const double specials[] = {kNan, INFINITY, -INFINITY, 1e308, -1e308, 1e-300, -200.0, -199.0, 0.0, -0.0, 5e15};
    auto anyDouble = [&]() -> double {
        switch (random() % 3) {
            case 0: return specials[random() % std::size(specials)];
            case 1: return std::uniform_real_distribution<double>(-250.0, 30.0)(random);
            default: return std::bit_cast<double>((uint64_t(random()) << 32) | random());
        }
    };
    const float floatSpecials[] = {NAN, INFINITY, -INFINITY, 3e38f, -3e38f, 1e-40f, -200.0f, -199.0f, -0.0f};
    auto anyFloat = [&]() -> float {
        switch (random() % 3) {
            case 0: return floatSpecials[random() % std::size(floatSpecials)];
            case 1: return std::uniform_real_distribution<float>(-250.0f, 30.0f)(random);
            default: return std::bit_cast<float>(uint32_t(random()));
        }
    };
    for (int round = 0; round < 300; ++round) {
        ReportDocument d;
        d.createdLocal = "2024-01-01 00:00:00";
        for (double* field : {&d.data.integratedLufs, &d.data.rangeLu, &d.data.maxMomentaryLufs, &d.data.maxShortTermLufs,
                              &d.data.maxTruePeakDbtp, &d.data.seconds, &d.data.sampleRate, &d.data.intervalS,
                              &d.target.lufs, &d.target.tp, &d.target.tolerance})
            *field = anyDouble();
        d.data.points.resize(random() % 300);
        for (LoudnessPoint& p : d.data.points)
            for (float* v : {&p.momentaryLufs, &p.shortTermLufs, &p.maxMomentaryLufs, &p.truePeakDbtp})
                *v = anyFloat();
        d.target.custom = random() % 2;
        d.target.name.resize(random() % 8);
        for (char& c : d.target.name) c = static_cast<char>(random());
        d.settings = {{"Style", d.target.name}};

        SCOPED_TRACE(round);
        for (const std::string& text : {formatReportText(d), formatReportCsv(d)}) {
            // Every LF belongs to a CR LF, except inside the name (CSV quotes it).
            size_t bare = 0;
            for (size_t i = 0; i < text.size(); ++i)
                if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) ++bare;
            EXPECT_LE(bare, size_t(2 * std::count(d.target.name.begin(), d.target.name.end(), '\n')));
            ASSERT_GE(text.size(), 2u);
            EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
        }
        const std::string json = formatReportJson(d);
        nlohmann::json parsed;
        ASSERT_NO_THROW(parsed = nlohmann::json::parse(json));
        EXPECT_EQ(parsed.at("timeline").at("rows").size(), d.data.points.size());
    }
}

}  // namespace
}  // namespace BrevaneQZ
