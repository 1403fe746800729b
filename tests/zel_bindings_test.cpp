// The page's loudness target, report and codec preview functions called as the page calls them:
// strict argument types, the report exports of a real processor, the report folder check, and the
// codec capabilities from a probe of the tests' own.

#include "bindings_harness.h"
#include "processor_harness.h"
#include "report_test_data.h"
#include "temp_profile.h"
#include "test_host.h"

#include "codec/codec_probe_result.h"
#include "controller/controller.h"
#include "editor/bindings/zel_bindings.h"
#include "engine/message_ids.h"
#include "platform/user_data_folder.h"
#include "platform/user_profile.h"

#ifndef _WIN32
#include "fake_desktop.h"
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

namespace BrevaneQZ::Testing {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using Json = nlohmann::json;
namespace fs = std::filesystem;

// A capability probe whose result the test decides.
class FakeCodecProbe final : public CodecProbe {
public:
    bool codecProbeResult(CodecProbeResult& out) override {
        if (!finished) return false;
        out = result;
        return true;
    }
    void codecProbeThread() override { ++runs; }

    std::atomic<bool> finished{false};
    CodecProbeResult result;
    std::atomic<int> runs{0};
};

class ZelFunctions : public ::testing::Test {
protected:
    void SetUp() override {
        ControllerServices services;
        services.codecProbe = &probe;
        services.steadyNow = [this] { return clock.now; };
        controller = owned(new BrevaneQZController(std::move(services)));
        ASSERT_EQ(controller->initialize(host.context()), kResultOk);
        ASSERT_EQ(controller->connect(&toProcessor), kResultOk);
        bindings.emplace(controller.get());
        bindings->Bind(&webview);
    }
    void TearDown() override {
        controller->disconnect(&toProcessor);
        controller->terminate();
    }
    Json call(const std::string& name, const std::string& arguments = "[]") {
        return answer(webview, name, arguments);
    }
    // The attributes of the last "BrevaneQZ.Codec" message.
    std::map<std::string, int64> lastCodecMessage() const {
        for (auto it = toProcessor.received.rbegin(); it != toProcessor.received.rend(); ++it)
            if (it->id == kMsgCodec) return it->ints;
        return {};
    }

    TempProfile profile;
    FakeClock clock;
    FakeHost host;
    FakeCodecProbe probe;
    NullConnection processor;
    RecordingConnection toProcessor{&processor};
    IPtr<BrevaneQZController> controller;
    std::optional<ZelBindings> bindings;
    Webview webview;
};

TEST_F(ZelFunctions, TheFunctionsAreBoundInOrder) {
    EXPECT_EQ(webview.boundNames(),
              (std::vector<std::string>{"getLoudnessTarget", "setLoudnessTarget", "exportLoudnessReport",
                                        "getLoudnessReportResult", "getCodecInfo", "setCodecPreview", "setCodecTarget",
                                        "setCodecListen", "resetCodecStats", "showLoudnessReport"}));
}

TEST_F(ZelFunctions, AFreshTargetIsTheDefault) {
    const Json target = call("getLoudnessTarget", "[1]");
    EXPECT_EQ(target, (Json{{"customLufs", -14.0}, {"customTruePeakDb", -1.0}, {"id", ""}}));
    EXPECT_TRUE(target["customLufs"].is_number_float());
}

TEST_F(ZelFunctions, SetLoudnessTargetTakesEachArgumentOnlyOfItsType) {
    struct Case {
        std::string arguments;
        std::string id;
        double lufs;
        double tp;
    };
    const Case cases[] = {
        {"[]", "", -14.0, -1.0},
        {R"(["spotify-14"])", "spotify-14", -14.0, -1.0},
        {Json::array({std::string(40, 'a')}).dump(), "", -14.0, -1.0},
        {Json::array({std::string(32, 'a')}).dump(), std::string(32, 'a'), -14.0, -1.0},
        {R"(["UPPER"])", "", -14.0, -1.0},
        {R"(["x", "loud", -2])", "x", -14.0, -2.0},
        {R"(["x", -45])", "x", -40.0, -1.0},
        {R"(["x", -23.5, 3])", "x", -23.5, 0.0},
        {R"(["x", 1e300, -1e300])", "x", 0.0, -12.0},
        {R"([7, -20, -3])", "", -20.0, -3.0},
        {R"([null, null, null])", "", -14.0, -1.0},
        {R"(["x", true, false])", "x", -14.0, -1.0},
        {R"(["x", [-20], {"v": -2}])", "x", -14.0, -1.0},
        {R"(["a-1", -20, -2, "extra", 5])", "a-1", -20.0, -2.0},
        {R"(["x", 18446744073709551615, -9223372036854775808])", "x", 0.0, -12.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        EXPECT_EQ(call("setLoudnessTarget", c.arguments), true);
        EXPECT_EQ(call("getLoudnessTarget"), (Json{{"customLufs", c.lufs}, {"customTruePeakDb", c.tp}, {"id", c.id}}));
    }
}

TEST_F(ZelFunctions, SetCodecTargetTakesOnlyAnIntegerFrom0To3) {
    EXPECT_EQ(call("getCodecInfo")["target"], 1);
    EXPECT_EQ(call("setCodecTarget", "[2]"), true);
    EXPECT_EQ(call("getCodecInfo")["target"], 2);
    EXPECT_EQ(lastCodecMessage()["target"], 2);
    const char* refused[] = {"[]", "[2.0]", R"(["2"])", "[4]", "[-1]", "[4294967298]", "[18446744073709551615]",
                             "[-9223372036854775808]", "[1e300]", "[true]", "[null]", "[[0]]"};
    for (const char* arguments : refused) {
        SCOPED_TRACE(arguments);
        toProcessor.received.clear();
        EXPECT_EQ(call("setCodecTarget", arguments), false);
        EXPECT_EQ(call("getCodecInfo")["target"], 2);
        EXPECT_TRUE(toProcessor.received.empty());
    }
    EXPECT_EQ(call("setCodecTarget", "[0, 3]"), true);
    EXPECT_EQ(call("getCodecInfo")["target"], 0);
    EXPECT_EQ(call("setCodecTarget", "[3]"), true);
    EXPECT_EQ(call("getCodecInfo")["target"], 3);
}

TEST_F(ZelFunctions, PreviewAndListenAreOnOnlyForTheLiteralTrue) {
    struct Case {
        const char* arguments;
        bool on;
    };
    const Case cases[] = {{"[true]", true}, {"[1]", false}, {R"(["true"])", false}, {"[]", false},
                          {"[null]", false}, {"[true, false]", true}, {"[false]", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        EXPECT_EQ(call("setCodecListen", c.arguments), true);
        EXPECT_EQ(call("getCodecInfo")["listen"], c.on);
        EXPECT_EQ(call("setCodecPreview", c.arguments), true);
        EXPECT_EQ(call("getCodecInfo")["on"], c.on);
        EXPECT_EQ(lastCodecMessage()["on"], 0);  // no editor open: the processor runs no preview
    }
    // Turning the preview off clears listening.
    call("setCodecPreview", "[true]");
    call("setCodecListen", "[true]");
    call("setCodecPreview", "[false]");
    EXPECT_EQ(call("getCodecInfo")["listen"], false);
}

TEST_F(ZelFunctions, ResetCodecStatsCountsUp) {
    EXPECT_EQ(call("resetCodecStats"), true);
    EXPECT_EQ(lastCodecMessage()["reset"], 1);
    EXPECT_EQ(call("resetCodecStats", R"([5, "x"])"), true);
    EXPECT_EQ(lastCodecMessage()["reset"], 2);
}

Json unjudged(const char* name) { return {{"avail", nullptr}, {"name", name}, {"reason", ""}}; }
Json judged(const char* name, bool avail, const char* reason) {
    return {{"avail", avail}, {"name", name}, {"reason", reason}};
}

TEST_F(ZelFunctions, CodecInfoBeforeAnyProbeJudgesNothing) {
    const Json info = call("getCodecInfo");
    EXPECT_EQ(info, (Json{{"listen", false},
                          {"mf", true},
                          {"on", false},
                          {"probed", false},
                          {"target", 1},
                          {"targets",
                           {unjudged("AAC 256 kbps"), unjudged("AAC 128 kbps"), unjudged("MP3 320 kbps"),
                            unjudged("MP3 128 kbps")}}}));
    // Only the literal true asks for a probe.
    for (const char* arguments : {"[44100]", "[44100, 1]", R"([44100, "true"])", "[44100, false]"})
        EXPECT_EQ(call("getCodecInfo", arguments)["probed"], false) << arguments;
    controller->terminate();  // joins a probe thread, had one been started
    EXPECT_EQ(probe.runs, 0);
    ASSERT_EQ(controller->initialize(host.context()), kResultOk);
}

TEST_F(ZelFunctions, TheFirstProbingCallStartsTheProbeAndALaterOneHasItsResult) {
    EXPECT_EQ(call("getCodecInfo", "[44100, true]")["probed"], false);
    controller->terminate();
    EXPECT_EQ(probe.runs, 1);
    ASSERT_EQ(controller->initialize(host.context()), kResultOk);

    probe.result = {1, 0b1100, 0b1011, 0b0001};
    probe.finished = true;
    const Json info = call("getCodecInfo", "[44100, true]");
    EXPECT_EQ(info["probed"], true);
    EXPECT_EQ(info["mf"], true);
    EXPECT_EQ(info["targets"], (Json{judged("AAC 256 kbps", true, ""), judged("AAC 128 kbps", true, ""),
                                     judged("MP3 320 kbps", false, "codec"), judged("MP3 128 kbps", true, "")}));
}

TEST_F(ZelFunctions, ACachedResultIsJudgedByTheCodecRateOfTheHostRate) {
    probe.result = {1, 0b1000, 0b0111, 0b0010};
    probe.finished = true;
    struct Case {
        std::string arguments;
        Json targets;
    };
    const Json none = {unjudged("AAC 256 kbps"), unjudged("AAC 128 kbps"), unjudged("MP3 320 kbps"),
                       unjudged("MP3 128 kbps")};
    const Json rate = {judged("AAC 256 kbps", false, "rate"), judged("AAC 128 kbps", false, "rate"),
                       judged("MP3 320 kbps", false, "rate"), judged("MP3 128 kbps", false, "rate")};
    const Case cases[] = {
        {"[32000]",
         {judged("AAC 256 kbps", false, "rate"), judged("AAC 128 kbps", false, "rate"),
          judged("MP3 320 kbps", false, "codec"), judged("MP3 128 kbps", true, "")}},
        {"[88200]",
         {judged("AAC 256 kbps", true, ""), judged("AAC 128 kbps", true, ""), judged("MP3 320 kbps", true, ""),
          judged("MP3 128 kbps", false, "codec")}},
        {"[96000, false]",
         {judged("AAC 256 kbps", false, "codec"), judged("AAC 128 kbps", true, ""),
          judged("MP3 320 kbps", false, "codec"), judged("MP3 128 kbps", false, "codec")}},
        {"[0]", none},
        {"[-48000]", none},
        {R"(["44100"])", none},
        {"[]", none},
        {"[44100.5]", rate},
        {"[22050]", rate},
        {"[1e300]", rate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Json info = call("getCodecInfo", c.arguments);
        EXPECT_EQ(info["probed"], true);
        EXPECT_EQ(info["targets"], c.targets);
    }
}

TEST_F(ZelFunctions, WithoutMediaSupportEveryTargetSaysSo) {
    probe.result = {0, 0, 0, 0};
    probe.finished = true;
    for (const char* arguments : {"[]", "[0]", "[48000]", "[12345]"}) {
        SCOPED_TRACE(arguments);
        const Json info = call("getCodecInfo", arguments);
        EXPECT_EQ(info["mf"], false);
        EXPECT_EQ(info["targets"], (Json{judged("AAC 256 kbps", false, "mf"), judged("AAC 128 kbps", false, "mf"),
                                         judged("MP3 320 kbps", false, "mf"), judged("MP3 128 kbps", false, "mf")}));
    }
}

TEST(ZelCodecProbe, TheBitOfTheTargetAtTheRate) {
    const CodecProbeResult result{1, 0b0001, 0b0010, 0b1000};
    EXPECT_TRUE(codecProbeHasTarget(result, 0, 32000));
    EXPECT_FALSE(codecProbeHasTarget(result, 1, 32000));
    EXPECT_TRUE(codecProbeHasTarget(result, 1, 44100));
    EXPECT_TRUE(codecProbeHasTarget(result, 3, 48000));
    EXPECT_FALSE(codecProbeHasTarget(result, 4, 48000));
    EXPECT_FALSE(codecProbeHasTarget(result, 3, 96000));
    EXPECT_FALSE(codecProbeHasTarget({1, ~0u, ~0u, ~0u}, 31, 48000));
}

TEST_F(ZelFunctions, ASecondExportWhileOneIsPendingIsRefusedUntilItTimesOut) {
    EXPECT_EQ(call("getLoudnessReportResult"), (Json{{"error", ""}, {"file", ""}, {"state", "none"}}));
    EXPECT_EQ(call("exportLoudnessReport"), (Json{{"error", ""}, {"started", true}}));
    EXPECT_EQ(call("getLoudnessReportResult", "[1]"), (Json{{"error", ""}, {"file", ""}, {"state", "pending"}}));
    EXPECT_EQ(call("exportLoudnessReport", R"(["csv"])"),
              (Json{{"error", "an export is still running"}, {"started", false}}));
    clock.now += std::chrono::seconds(6);
    EXPECT_EQ(call("getLoudnessReportResult"),
              (Json{{"error", "the audio engine didn't answer"}, {"file", ""}, {"state", "failed"}}));
    EXPECT_EQ(call("exportLoudnessReport"), (Json{{"error", ""}, {"started", true}}));
}

TEST_F(ZelFunctions, NoReportIsShownBeforeOneHasFinished) {
#ifndef _WIN32
    FakeDesktop desktop;
    desktop.program("gdbus", 0);
    desktop.program("xdg-open", 0);
#endif
    EXPECT_EQ(call("showLoudnessReport"), false);
    call("exportLoudnessReport");
    EXPECT_EQ(call("showLoudnessReport", "[true]"), false);
#ifndef _WIN32
    EXPECT_TRUE(desktop.calls("gdbus").empty());
    EXPECT_TRUE(desktop.calls("xdg-open").empty());
#endif
}

TEST(ZelReportFolder, OnlyAFileDirectlyInTheReportsFolderCounts) {
    TempProfile profile;
    const std::string folder = Platform::reportsFolder();
    fs::create_directories(folder);
    const std::string sep(1, Platform::kPathSeparator);
    struct Case {
        std::string path;
        bool inside;
    };
    std::vector<Case> cases = {
        {folder + sep + "BrevaneQZ-Loudness-20240309-163000.txt", true},
        {folder + sep + "not-yet-written.json", true},
        {folder + sep + "." + sep + "a.txt", true},
        {folder + sep + "sub" + sep + "a.txt", false},
        {folder, false},
        {folder + sep, false},
        {folder + sep + ".." + sep + "a.txt", false},
        {folder + sep + ".." + sep + "reports" + sep + "a.txt", true},
        {"a.txt", false},
        {"", false},
        {profile.folder().string(), false},
    };
#ifndef _WIN32
    fs::create_symlink("/etc/passwd", fs::path(folder) / "link.txt");
    fs::create_directory_symlink("/etc", fs::path(folder) / "etc");
    cases.push_back({folder + "/link.txt", false});
    cases.push_back({folder + "/etc/passwd", false});
    cases.push_back({"/etc/passwd", false});
    cases.push_back({folder + "/bad\xff.txt", false});  // no UTF-8: no path of ours
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(isInReportsFolder(c.path), c.inside);
    }
    ScopedEnv noProfile(kProfileVariable, nullptr);
    EXPECT_FALSE(isInReportsFolder(cases[0].path));
}

TEST(ZelReportName, CutOnACharacterBoundary) {
    const std::string euro = "\xe2\x82\xac";  // three bytes
    struct Case {
        std::string text;
        std::size_t bytes;
    };
    const Case cases[] = {
        {std::string(100, 'n'), 64},
        {std::string(64, 'n'), 64},
        {std::string(62, 'n') + euro + "tail", 62},  // bytes 63 and 64 begin the euro sign
        {std::string(61, 'n') + euro + "tail", 64},  // it ends on byte 64
        {std::string(63, 'n') + "\xc3\xa9", 63},
        {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(cutUtf8(c.text, 64), c.text.substr(0, c.bytes));
    }
}

// Exports answered by a running processor, connected as a host connects them.
class ZelReports : public ::testing::Test {
protected:
    void SetUp() override {
        ControllerServices services;
        services.wallNow = [this] { return wallClock; };
        controller = owned(new BrevaneQZController(std::move(services)));
        ASSERT_EQ(controller->initialize(host.context()), kResultOk);
        connection.emplace(static_cast<IConnectionPoint*>(controller.get()),
                           static_cast<IConnectionPoint*>(processor.processor.get()));
        std::vector<float> in(2 * 48000), outL, outR;
        for (size_t n = 0; n < in.size(); ++n)
            in[n] = float(0.1 * std::sin(2.0 * std::numbers::pi * 1000.0 * double(n) / 48000.0));
        processor.run(in, in, outL, outR);
        bindings.emplace(controller.get());
        bindings->Bind(&webview);
    }
    void TearDown() override {
        connection.reset();
        controller->terminate();
    }
    Json call(const std::string& name, const std::string& arguments = "[]") {
        return answer(webview, name, arguments);
    }
    // Exports, polls the result and reads the file it names.
    std::string exportReport(const std::string& arguments, std::string& fileName) {
        EXPECT_EQ(call("exportLoudnessReport", arguments), (Json{{"error", ""}, {"started", true}}));
        const Json result = call("getLoudnessReportResult");
        EXPECT_EQ(result["state"], "done") << result;
        fileName = result["file"];
        EXPECT_EQ(fileName.find_first_of("/\\"), std::string::npos);
        wallClock += std::chrono::seconds(1);
        return readFile(fs::path(Platform::reportsFolder()) / fileName);
    }

    TempProfile profile;
    FakeHost host;
    std::chrono::system_clock::time_point wallClock = std::chrono::system_clock::from_time_t(1710000000);
    ProcessorHarness processor{48000.0, 512};
    IPtr<BrevaneQZController> controller;
    std::optional<HostConnection> connection;
    std::optional<ZelBindings> bindings;
    Webview webview;
};

TEST_F(ZelReports, TheFormatIsTakenOnlyWhenItIsExactlyCsvOrJson) {
    struct Case {
        const char* arguments;
        const char* extension;
    };
    const Case cases[] = {{"[]", ".txt"},        {R"(["CSV"])", ".txt"}, {R"(["csv"])", ".csv"},
                          {R"(["json"])", ".json"}, {"[7]", ".txt"},       {"[null]", ".txt"},
                          {R"([["json"]])", ".txt"}, {R"(["txt"])", ".txt"}, {R"(["json "])", ".txt"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        std::string name;
        exportReport(c.arguments, name);
        EXPECT_TRUE(name.ends_with(c.extension)) << name;
    }
}

TEST_F(ZelReports, ACustomTargetOnlyWithANameAndEachValueClamped) {
    const std::string longName(100, 'n');
    const std::string euro = "\xe2\x82\xac";
    struct Case {
        std::string options;
        Json target;  // null: no custom target
    };
    auto target = [](const std::string& name, double lufs, double tp, double tolerance) {
        return Json{{"name", name}, {"integrated_lufs", lufs}, {"max_true_peak_dbtp", tp}, {"tolerance_lu", tolerance}};
    };
    const Case cases[] = {
        {R"({"name": "Broadcast", "lufs": -23})", target("Broadcast", -23.0, -1.0, 1.0)},
        {R"({"lufs": -9})", nullptr},
        {R"({"name": 7, "lufs": -9})", nullptr},
        {R"("Broadcast")", nullptr},
        {R"({"name": "x", "lufs": -80, "tp": 3, "tolerance": 0})", target("x", -60.0, 0.0, 0.1)},
        {R"({"name": "x", "lufs": "loud"})", target("x", -14.0, -1.0, 1.0)},
        {R"({"name": "x", "lufs": 1e300, "tp": -1e300, "tolerance": 1e300})", target("x", 0.0, -20.0, 6.0)},
        {R"({"name": "x", "lufs": true, "tp": null, "tolerance": "2"})", target("x", -14.0, -1.0, 1.0)},
        {R"({"name": "x", "lufs": -16.5, "tp": -2, "tolerance": 0.5, "other": 1})", target("x", -16.5, -2.0, 0.5)},
        {Json{{"name", longName}}.dump(), target(std::string(64, 'n'), -14.0, -1.0, 1.0)},
        {Json{{"name", std::string(62, 'n') + euro}}.dump(), target(std::string(62, 'n'), -14.0, -1.0, 1.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        std::string name;
        const Json report = Json::parse(exportReport("[\"json\", " + c.options + ", \"extra\"]", name));
        if (c.target.is_null()) {
            EXPECT_TRUE(report.at("target").is_null());
            continue;
        }
        for (const auto& [key, value] : c.target.items()) EXPECT_EQ(report.at("target").at(key), value) << key;
    }
}

#ifndef _WIN32
TEST_F(ZelReports, TheLastFinishedReportIsShownInTheFileManager) {
    FakeDesktop desktop;
    desktop.program("gdbus", 0);
    std::string first;
    exportReport(R"(["csv"])", first);
    EXPECT_EQ(call("showLoudnessReport"), true);
    const std::string uri = "['file://" + Platform::reportsFolder() + "/" + first + "']";
    const auto calls = desktop.calls("gdbus", 1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0][10], uri);

    // A failed export leaves the last finished one to show.
    connection->cut();
    ASSERT_EQ(call("exportLoudnessReport"), (Json{{"error", ""}, {"started", true}}));
    EXPECT_EQ(call("getLoudnessReportResult")["state"], "pending");
    EXPECT_EQ(call("showLoudnessReport"), true);
    EXPECT_EQ(desktop.calls("gdbus", 2).at(1).at(10), uri);

    // A report that is gone from the folder's reach is not shown: the folder moved with the profile.
    ScopedEnv elsewhere(kProfileVariable, "/nonexistent-profile");
    EXPECT_EQ(call("showLoudnessReport"), false);
    EXPECT_EQ(desktop.calls("gdbus").size(), 2u);
}
#endif

}  // namespace
}  // namespace BrevaneQZ::Testing
