// Every function of the product a page can call, from a page in the real browser: the controller's
// "editor" view attached to an X11 window, a real processor playing a sine between the turns of
// the host's run loop (the host is REAPER, the track armed), the user's data in a temporary
// profile and the desktop's programs replaced by recording stand-ins. The fixture page (its own
// bundle's Resources) calls the meters, the general, size and key functions, the loudness target,
// a report export, the codec preview, presets and the update check in turn and reports every
// reply through "sendMessage"; the test checks each reply and what it left on disk.

#include "browser_test_host.h"
#include "fake_desktop.h"
#include "meter_reply_shape.h"
#include "connected_plugin.h"
#include "temp_profile.h"
#include "test_host.h"
#include "x11_key_watcher.h"

#include "controller/controller.h"
#include "editor/bindings/editor_bindings.h"
#include "editor/qz_editor_view.h"
#include "engine/parameters.h"

#include "pluginterfaces/vst/ivstprocesscontext.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <set>
#include <sstream>
#include <vector>

namespace BrevaneQZ {
namespace {

using namespace Testing;
using namespace Steinberg;
using namespace Steinberg::Vst;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kCallsTimeout{60000};
constexpr double kRate = 48000.0;
constexpr int32 kBlock = 512;
constexpr double kPeak = 0.5;  // the sine's peak, -6.02 dBFS

// The names a preset listing offers under a category; empty when the category is not listed.
std::vector<std::string> listed(const Json& listing, const std::string& category) {
    for (const Json& entry : listing)
        if (entry.value("category", "") == category) return entry["presets"].get<std::vector<std::string>>();
    return {};
}

std::string textOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// "BrevaneQZ-Loudness-YYYYMMDD-HHMMSS.<extension>", the name of the first report of its second.
bool isReportFileName(const std::string& name, const std::string& extension) {
    const std::string prefix = "BrevaneQZ-Loudness-", suffix = "." + extension;
    if (name.size() != prefix.size() + 15 + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
        return false;
    const std::string stamp = name.substr(prefix.size(), 15);
    for (size_t i = 0; i < stamp.size(); ++i)
        if (i == 8 ? stamp[i] != '-' : !std::isdigit(static_cast<unsigned char>(stamp[i]))) return false;
    return true;
}

class PageFunctionsInRealBrowser : public XvfbSuite {
protected:
    void SetUp() override {
        XvfbSuite::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(window.valid());
        host.dataExchange = &exchange;
        // REAPER, with the plug-in on an armed track.
        host.offersReaper = true;
        host.reaperTrack = &track;
        // Activated again once connected: the meter queue opens.
        plugin = std::make_unique<ConnectedPlugin>(host, exchange, handler, kRate, kBlock);
        playing.state = ProcessContext::kPlaying;
        playing.sampleRate = kRate;
    }
    void TearDown() override { plugin.reset(); }

    // One host block of the sine, its meter blocks delivered as a host's UI thread does.
    void playBlock() {
        std::vector<float> left(kBlock), right(kBlock), outL(kBlock), outR(kBlock);
        for (int32 i = 0; i < kBlock; ++i) {
            left[size_t(i)] = float(kPeak * std::sin(2.0 * std::numbers::pi * 997.0 * double(position + i) / kRate));
            right[size_t(i)] = -left[size_t(i)];
        }
        plugin->harness->prepareBlock(left.data(), right.data(), outL.data(), outR.data(), kBlock);
        plugin->harness->data.processContext = &playing;
        plugin->harness->processor->process(plugin->harness->data);
        plugin->harness->finishBlock();
        position += kBlock;
        exchange.deliver();
    }

    TempProfile profile;  // presets, reports, the size file, the update settings and the browser's data
    FakeReaperTrack track{1.0, {}};
    FakeHost host;
    FakeDataExchangeHost exchange;
    FakeClock clock;
    FakeComponentHandler handler{clock};
    std::unique_ptr<ConnectedPlugin> plugin;
    ProcessContext playing{};
    int64_t position = 0;
    HostWindow window{1280, 800};
    PollRunLoop loop;
    RunLoopPlugFrame frame{&loop};
};

TEST_F(PageFunctionsInRealBrowser, EveryFunctionAnswersThePageAsDocumented) {
    ReportTap& tap = *plugin->tap;
    KeyWatcher keys(reinterpret_cast<uintptr_t>(window.handle()));
    IPtr<IPlugView> view = owned(plugin->controller->createView(ViewType::kEditor));
    ASSERT_TRUE(view);
    ASSERT_EQ(view->setFrame(&frame), kResultOk);
    ASSERT_EQ(view->attached(window.handle(), kPlatformTypeX11EmbedWindowID), kResultOk);
    ASSERT_TRUE(loop.serveUntil([&] { return tap.has("loaded"); }, kLoadTimeout)) << "the page did not load";

    // From here on the desktop's openers only record: the browser's helper is running already.
    FakeDesktop desktop;
    desktop.program("xdg-open", 0);
    desktop.program("gdbus", 0);
    // The audio plays in host blocks between the run loop's turns, about twice as fast as real time.
    const auto giveUp = Clock::now() + kCallsTimeout;
    bool burstPlayed = false;
    while (!tap.has("functions") && Clock::now() < giveUp) {
        loop.serveUntil([&] { return tap.has("functions") || (tap.has("burst") && !burstPlayed); }, milliseconds(10));
        // Asked for once: more than the 4096 slices of 2.5 ms a read returns at most.
        const int blocks = tap.has("burst") && !burstPlayed ? 1100 : 2;
        burstPlayed = tap.has("burst");
        for (int b = 0; b < blocks; ++b) playBlock();
    }
    ASSERT_TRUE(tap.has("functions")) << "the page did not finish its calls";
    const Json r = tap.reports["functions"];
    ASSERT_TRUE(r.is_object());
    // Every reply the page got, for whoever reads a failure.
    const auto artifacts = std::filesystem::path(BREVANEQZ_TEST_ARTIFACTS);
    std::filesystem::create_directories(artifacts);
    std::ofstream(artifacts / "browser-page-functions.json") << r.dump(2) << "\n";
    EXPECT_FALSE(r.contains("error")) << r.value("error", "");

    // Meters: the reply's shape before and while the audio plays.
    for (const char* key : {"metersFirst", "meters", "metersAfterwards", "metersAfterReset", "metersFull"}) {
        SCOPED_TRACE(key);
        const Json& m = r[key];
        expectMeterReplyKeys(m);
        EXPECT_EQ(m["in"].size(), 2u);
        EXPECT_EQ(m["out"].size(), 2u);
        EXPECT_EQ(m["gr"].size(), 2u);
        EXPECT_EQ(m["zel"]["bandGr"].size(), 4u);
        EXPECT_EQ(m["zel"]["xo"].size(), 3u);
        // The histories arrive as arrays (the page counted them) of one length.
        ASSERT_TRUE(m["si"].is_number_integer());
        EXPECT_EQ(m["so"], m["si"]);
        EXPECT_EQ(m["sg"], m["si"]);
        ASSERT_TRUE(m["codec"]["cd"].is_number_integer());
        EXPECT_EQ(m["codec"]["cs"], m["codec"]["cd"]);
        EXPECT_EQ(m["codec"]["cf"], m["codec"]["cd"]);
        EXPECT_EQ(m["arm"], 1);
        EXPECT_EQ(m["sliceSec"].get<double>(), static_cast<double>(0.0025f));
    }
    ASSERT_FALSE(track.asked.empty());
    EXPECT_EQ(std::set<std::string>(track.asked.begin(), track.asked.end()), std::set<std::string>{"I_RECARM"});
    const Json& m = r["meters"];
    EXPECT_EQ(r["metersMet"], true);
    EXPECT_EQ(m["fresh"], true);
    EXPECT_EQ(m["fs"], kRate);
    EXPECT_EQ(m["play"], true);
    const double peakDb = 20.0 * std::log10(kPeak);
    EXPECT_NEAR(m["in"][0].get<double>(), peakDb, 0.05);
    EXPECT_NEAR(m["in"][1].get<double>(), peakDb, 0.05);
    // Below the ceiling nothing is reduced; the loudness moved from "nothing measured".
    EXPECT_EQ(m["gr"], Json::array({0.0, 0.0}));
    EXPECT_GT(m["si"].get<int>(), 0);
    for (const char* key : {"m", "s", "i", "tp"}) {
        EXPECT_GT(m["loud"][key].get<double>(), -30.0) << key;
        EXPECT_LT(m["loud"][key].get<double>(), 0.0) << key;
    }
    EXPECT_GT(m["loud"]["t"].get<double>(), 1.0);
    // Each read took its share: the next one holds only the blocks that came after, if any, and
    // keeps the measurement.
    const Json& next = r["metersAfterwards"];
    EXPECT_EQ(next["fresh"], next["si"].get<int>() > 0);
    if (next["fresh"] == false) {
        EXPECT_EQ(next["in"], Json::array({-200.0, -200.0}));
    }
    EXPECT_GE(next["loud"]["t"].get<double>(), m["loud"]["t"].get<double>());
    // The reset shows at once.
    EXPECT_EQ(r["resetLoudness"], true);
    // At most the few blocks played since the reset are measured: too few for the first 400 ms
    // gating block.
    EXPECT_LT(r["metersAfterReset"]["loud"]["t"].get<double>(), 0.4);
    EXPECT_EQ(r["metersAfterReset"]["loud"]["i"], -200.0);
    EXPECT_EQ(r["metersAfterReset"]["loud"]["lra"], 0.0);

    // The longest histories come through the browser whole.
    EXPECT_EQ(r["metersFullMet"], true);
    EXPECT_EQ(r["metersFull"]["si"], 4096);

    // General functions.
    EXPECT_EQ(r["version"], "1.2.0.0");
    EXPECT_EQ(r["concurrentMatched"], 100);
    EXPECT_EQ(r["urlRefused"], false);
    EXPECT_EQ(r["urlWithBlank"], false);
    EXPECT_EQ(r["urlOpened"], true);
    EXPECT_EQ(desktop.calls("xdg-open", 1),
              (std::vector<std::vector<std::string>>{{"https://example.com/e2e?a=1&b=$(x)"}}));

    // Size functions over the open view.
    const Json& before = r["uiSizeBefore"];
    EXPECT_EQ(before["kind"], "reflow");
    EXPECT_EQ(before["resizable"], true);
    EXPECT_EQ(before["defaultWidth"], 1040);
    EXPECT_EQ(before["defaultHeight"], 640);
    EXPECT_EQ(before["minWidth"], 860);
    EXPECT_EQ(before["minHeight"], 560);
    EXPECT_EQ(r["scaleAutoCapital"], false);
    EXPECT_EQ(r["scaleFixed"], true);
    EXPECT_EQ(r["windowSize"], true);
    EXPECT_EQ(r["windowSizeRefused"], false);
    const Json& after = r["uiSizeAfter"];
    EXPECT_EQ(after["mode"], "fixed");
    EXPECT_DOUBLE_EQ(after["scale"].get<double>(), 1.0);
    EXPECT_EQ(after["width"], 900);
    EXPECT_EQ(after["height"], 600);
    ViewRect size;
    ASSERT_EQ(view->getSize(&size), kResultOk);
    EXPECT_EQ(size.getWidth(), 900);
    EXPECT_EQ(size.getHeight(), 600);
    EXPECT_GE(frame.resizeRequests, 1);

    // Keys: passed on to the host's window around the browser's, as X11 key events.
    EXPECT_EQ(r["keyDown"], true);
    EXPECT_EQ(r["keyUp"], true);
    EXPECT_EQ(r["keyTooFewArguments"], false);
    EXPECT_EQ(keys.strokes(), (std::vector<KeyWatcher::Stroke>{{true, "space", 0}, {false, "space", 0}}));

    // Loudness target: stored, read back, clamped.
    EXPECT_EQ(r["targetBefore"], (Json{{"customLufs", -14.0}, {"customTruePeakDb", -1.0}, {"id", ""}}));
    EXPECT_EQ(r["targetSet"], true);
    EXPECT_EQ(r["targetAfter"], (Json{{"customLufs", -14.5}, {"customTruePeakDb", -2.0}, {"id", "spotify"}}));
    EXPECT_EQ(r["targetSetBad"], true);
    EXPECT_EQ(r["targetAfterBad"], (Json{{"customLufs", -40.0}, {"customTruePeakDb", 0.0}, {"id", ""}}));

    // The report: exported, polled until done, written where the page's user finds it.
    EXPECT_EQ(r["measuredForReport"], true);
    EXPECT_EQ(r["reportBeforeExport"], (Json{{"error", ""}, {"file", ""}, {"state", "none"}}));
    EXPECT_EQ(r["showBeforeExport"], false);
    EXPECT_EQ(r["exportStarted"], (Json{{"error", ""}, {"started", true}}));
    const Json& result = r["exportResult"];
    EXPECT_EQ(result["state"], "done");
    EXPECT_EQ(result["error"], "");
    const std::string file = result.value("file", "");
    EXPECT_TRUE(isReportFileName(file, "json")) << file;
    const auto reportPath = profile.dataFolder() / "reports" / file;
    ASSERT_TRUE(std::filesystem::is_regular_file(reportPath)) << reportPath;
    const Json document = Json::parse(textOf(reportPath), nullptr, false);
    ASSERT_TRUE(document.is_object());
    EXPECT_EQ(document["report"], "BrevaneQZ loudness report");
    EXPECT_EQ(document["plugin"]["version"], "1.2.0.0");
    EXPECT_EQ(document["measurement"]["sample_rate"], kRate);
    // What was measured since the reset, which the page waited for.
    EXPECT_GT(document["measurement"]["seconds"].get<double>(), 0.4);
    EXPECT_TRUE(document["loudness"]["integrated_lufs"].is_number());
    EXPECT_FALSE(document["timeline"]["rows"].empty());
    EXPECT_EQ(document["target"]["name"], "E2E Zielwert \u00fc");
    EXPECT_EQ(document["target"]["integrated_lufs"], -16.0);
    EXPECT_EQ(document["target"]["max_true_peak_dbtp"], -1.5);
    EXPECT_EQ(document["target"]["tolerance_lu"], 2.0);
    // Shown in the file manager, through the bus, by its URI.
    EXPECT_EQ(r["showReport"], true);
    const auto shown = desktop.calls("gdbus", 1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].at(shown[0].size() - 2), "['file://" + reportPath.string() + "']");

    // Codec preview: nothing known before the probe, which the first call with `probe` starts.
    for (const char* key : {"codecUnprobed", "codecFirstProbe"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(r[key]["probed"], false);
        EXPECT_EQ(r[key]["mf"], true);
        ASSERT_EQ(r[key]["targets"].size(), 4u);
        for (const Json& target : r[key]["targets"]) {
            EXPECT_TRUE(target["avail"].is_null());
            EXPECT_EQ(target["reason"], "");
        }
    }
    // Once probed, a call without a rate judges no target.
    EXPECT_EQ(r["codecNoRate"]["probed"], true);
    for (const Json& target : r["codecNoRate"]["targets"]) EXPECT_TRUE(target["avail"].is_null());
    // The probe's answer, then the settings set and read back.
    const Json& probed = r["codecProbed"];
    EXPECT_EQ(keysOf(probed), (std::set<std::string>{"listen", "mf", "on", "probed", "target", "targets"}));
    EXPECT_EQ(probed["probed"], true);
    EXPECT_EQ(probed["mf"], true);  // the codec library the preview runs on is installed
    EXPECT_EQ(probed["on"], false);
    EXPECT_EQ(probed["target"], 1);  // AAC 128 kbps until the page chooses
    ASSERT_EQ(probed["targets"].size(), 4u);
    const char* names[] = {"AAC 256 kbps", "AAC 128 kbps", "MP3 320 kbps", "MP3 128 kbps"};
    for (size_t i = 0; i < 4; ++i) {
        const Json& target = probed["targets"][i];
        EXPECT_EQ(target["name"], names[i]);
        // Probed with a rate: every target is judged.
        ASSERT_TRUE(target["avail"].is_boolean()) << names[i];
        EXPECT_EQ(target["reason"], target["avail"] == true ? "" : "codec") << names[i];
    }
    EXPECT_EQ(r["codecPreview"], true);
    EXPECT_EQ(r["codecTarget"], true);
    EXPECT_EQ(r["codecTargetFraction"], false);
    EXPECT_EQ(r["codecTargetWrapped"], false);
    EXPECT_EQ(r["codecListen"], true);
    EXPECT_EQ(r["codecInfoOn"]["on"], true);
    EXPECT_EQ(r["codecInfoOn"]["target"], 2);
    EXPECT_EQ(r["codecInfoOn"]["listen"], true);
    const Json& running = r["codecMeters"];
    EXPECT_EQ(running["target"], 2);
    EXPECT_EQ(running["state"], 1);
    EXPECT_EQ(running["rate"], 48000);
    EXPECT_GT(running["t"].get<double>(), 0.2);
    EXPECT_GT(running["cd"].get<int>(), 0);
    EXPECT_GT(running["st"].get<double>(), -200.0);
    EXPECT_EQ(r["codecReset"], true);
    // The statistics started over.
    EXPECT_LT(r["codecMetersAfterReset"]["t"].get<double>(), running["t"].get<double>());
    EXPECT_EQ(r["codecListenOff"], true);
    EXPECT_EQ(r["codecPreviewOff"], true);
    EXPECT_EQ(r["codecInfoOff"]["on"], false);
    EXPECT_EQ(r["codecInfoOff"]["listen"], false);
    EXPECT_EQ(r["codecInfoOff"]["target"], 2);

    // Presets: the factory ones at first, then one saved, listed, loaded and deleted.
    std::set<std::string> categories;
    for (const Json& entry : r["presetsAtFirst"]) categories.insert(entry["category"].get<std::string>());
    EXPECT_EQ(categories, (std::set<std::string>{"Broadcast", "Mastering", "Mixing", "Streaming", "Utility"}));
    EXPECT_EQ(r["presetSaved"], true);
    EXPECT_EQ(listed(r["presetsAfterSave"], "E2E"), std::vector<std::string>{"\u00dcber Loud \u2713"});
    EXPECT_EQ(r["presetLoaded"], true);
    const Json& loaded = r["loadedPreset"];
    EXPECT_EQ(loaded["name"], "E2E/\u00dcber Loud \u2713");
    EXPECT_EQ(loaded["values"].size(), 22u);  // every parameter but Bypass
    // Saved at the defaults: 0 dB input gain; the file keeps nine decimals.
    EXPECT_NEAR(loaded["values"]["100"].get<double>(), inputGainToNormalized(0.0), 1e-9);
    EXPECT_EQ(r["presetDeleted"], true);
    EXPECT_TRUE(listed(r["presetsAfterDelete"], "E2E").empty());
    EXPECT_EQ(r["presetsAfterDelete"], r["presetsAtFirst"]);
    EXPECT_TRUE(r["loadedAfterDelete"].is_null());
    EXPECT_EQ(r["presetLoadDeleted"], false);
    EXPECT_EQ(r["presetOutside"], false);
    // A factory preset's values became the controller's, each as an edit the host heard.
    EXPECT_EQ(r["factoryLoaded"], true);
    const Json& factory = r["factoryPreset"];
    EXPECT_EQ(factory["name"], "Streaming/Spotify -14 LUFS");
    ASSERT_EQ(factory["values"].size(), 22u);
    for (const auto& item : factory["values"].items()) {
        const ParamID id = static_cast<ParamID>(std::stoul(item.key()));
        const double value = item.value().get<double>();
        EXPECT_DOUBLE_EQ(plugin->controller->getParamNormalized(id), value) << id;
        EXPECT_TRUE(std::any_of(handler.edits.begin(), handler.edits.end(), [&](const FakeComponentHandler::Edit& e) {
            return e.kind == 'p' && e.id == id && e.value == value;
        })) << id;
    }
    const auto presets = profile.dataFolder() / "presets";
    EXPECT_TRUE(std::filesystem::is_directory(presets / "E2E"));
    EXPECT_TRUE(std::filesystem::is_empty(presets / "E2E"));
    EXPECT_FALSE(std::filesystem::exists(profile.dataFolder() / "outside.brevaneqzpreset"));

    // The update check: no update host in the build, so checked without an update, and said so.
    const Json nothingOffered = {{"canCheck", false}, {"checked", true}, {"downloadUrl", ""},
                                 {"enabled", true},   {"latestVersion", ""}, {"notes", ""},
                                 {"show", false},     {"updateAvailable", false}};
    EXPECT_EQ(r["updateResult"], nothingOffered);
    Json disabled = nothingOffered;
    disabled["enabled"] = false;
    for (const char* key : {"updateDisabled", "updateRemind", "updateSkip"}) EXPECT_EQ(r[key], disabled) << key;
    for (const char* key : {"updateEnabled", "updateEnabledText"}) EXPECT_EQ(r[key], nothingOffered) << key;
    const std::string settings = textOf(profile.dataFolder() / "update-settings.txt");
    EXPECT_NE(settings.find("check=1\n"), std::string::npos) << settings;
    EXPECT_NE(settings.find("skip=1.3.0\n"), std::string::npos) << settings;
    EXPECT_EQ(settings.find("remind_until=0\n"), std::string::npos) << settings;

    ASSERT_EQ(view->removed(), kResultOk);
    view = nullptr;
    EXPECT_TRUE(childProcesses("brevaneqz-webview").empty());
    EXPECT_EQ(loop.registrations(), 0u);
    // The closed editor left the size the page asked for to the next one.
    EXPECT_EQ(textOf(profile.dataFolder() / "ui-size.txt"), "fixed 100 900 600\r\n");
}

}  // namespace
}  // namespace BrevaneQZ
