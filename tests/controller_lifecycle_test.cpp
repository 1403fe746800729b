// The controller's lifecycle: initialise, terminate and destruction, the calls into the services
// around it, REAPER's host link and the codec probe thread.

#include "test_host.h"

#include "codec/codec_probe_result.h"
#include "controller/controller.h"
#include "engine/parameters.h"
#include "update/update_check_config.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace BrevaneQZ::Testing {
namespace {

using namespace Steinberg;

// Records each call with the number of parameters registered when it came.
struct RecordingServices : EditorSizeRegistry, UpdateCheckService {
    void loadUiSize(const BrevaneQZController* owner) override { record("loadUiSize", owner); }
    UiSize uiSizeFor(const BrevaneQZController* owner) override {
        record("uiSizeFor", owner);
        return {};
    }
    void storeUiSize(const BrevaneQZController* owner, const UiSize&) override { record("storeUiSize", owner); }
    void eraseUiSize(const BrevaneQZController* owner) override { record("eraseUiSize", owner); }
    void initialize(const UpdateCheckConfig& c) override {
        config = c;
        calls.push_back("update");
        parametersAtCall.push_back(controller ? controller->getParameterCount() : -1);
    }
    void record(const char* what, const BrevaneQZController* owner) {
        calls.push_back(what);
        owners.push_back(owner);
        parametersAtCall.push_back(controller ? controller->getParameterCount() : -1);
    }

    BrevaneQZController* controller = nullptr;
    std::vector<std::string> calls;
    std::vector<const BrevaneQZController*> owners;
    std::vector<int32> parametersAtCall;
    UpdateCheckConfig config;
};

// A probe that takes a while, so that a missing join would be seen.
struct SlowProbe : CodecProbe {
    bool codecProbeResult(CodecProbeResult& out) override {
        if (!finished) return false;
        out = result;
        return true;
    }
    void codecProbeThread() override {
        ++runs;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        finished = true;
    }
    std::atomic<int> runs{0};
    std::atomic<bool> finished{false};
    CodecProbeResult result{1, 0xC, 0xF, 0xF};
};

IPtr<BrevaneQZController> makeController(ControllerServices services = {}) {
    return owned(new BrevaneQZController(std::move(services)));
}

TEST(ControllerLifecycle, RegistersTheParametersOnceWhenInitializedTwice) {
    FakeHost host;
    for (FUnknown* context : {static_cast<FUnknown*>(nullptr), host.context()}) {
        SCOPED_TRACE(context ? "host context" : "null context");
        auto controller = makeController();
        ASSERT_EQ(controller->initialize(context), kResultOk);
        EXPECT_EQ(controller->initialize(context), kResultFalse);
        EXPECT_EQ(controller->getParameterCount(), kParamCount);

        // After terminate the controller may be initialised afresh.
        EXPECT_EQ(controller->terminate(), kResultOk);
        EXPECT_EQ(controller->getParameterCount(), 0);
        ASSERT_EQ(controller->initialize(context), kResultOk);
        EXPECT_EQ(controller->getParameterCount(), kParamCount);
        controller->terminate();
    }
}

TEST(ControllerLifecycle, InitializeLoadsTheSizeThenStartsTheUpdateCheckBeforeRegistering) {
#ifdef _WIN32
    ScopedEnv profile(kProfileVariable, "C:\\Users\\engineer");
    const std::string folder = "C:\\Users\\engineer\\Documents\\BrevaneQZ\\";
#else
    ScopedEnv profile(kProfileVariable, "/home/engineer");
    const std::string folder = "/home/engineer/Documents/BrevaneQZ/";
#endif
    RecordingServices services;
    auto controller = makeController({.editorSizes = &services, .updateChecker = &services});
    services.controller = controller.get();
    FakeHost host;
    ASSERT_EQ(controller->initialize(host.context()), kResultOk);
    controller->terminate();

    EXPECT_EQ(services.calls, (std::vector<std::string>{"loadUiSize", "update", "eraseUiSize"}));
    EXPECT_EQ(services.parametersAtCall, (std::vector<int32>{0, 0, kParamCount}));
    EXPECT_EQ(services.owners, (std::vector<const BrevaneQZController*>{controller.get(), controller.get()}));
    EXPECT_EQ(services.config.product, "brevaneqz");
    EXPECT_EQ(services.config.currentVersion, "1.2.0.0");
    EXPECT_EQ(services.config.settingsPath, folder + "update-settings.txt");
    EXPECT_EQ(services.config.cachePath, folder + "update-cache.txt");
}

TEST(ControllerLifecycle, AFailedInitializeCallsNoService) {
    RecordingServices services;
    auto controller = makeController({.editorSizes = &services, .updateChecker = &services});
    FakeHost host;
    ASSERT_EQ(controller->initialize(host.context()), kResultOk);
    services.calls.clear();
    EXPECT_EQ(controller->initialize(host.context()), kResultFalse);
    EXPECT_TRUE(services.calls.empty());
    controller->terminate();
}

TEST(ControllerLifecycle, KeepsReapersTrackInfoLookupWhileInitialized) {
    struct Case {
        const char* name;
        bool offersReaper;
        bool hasTrackInfo;
        bool expectHost;
        bool expectFunction;
    };
    for (const Case& c : {Case{"REAPER", true, true, true, true},
                          Case{"REAPER without the function", true, false, true, false},
                          Case{"another host", false, false, false, false}}) {
        SCOPED_TRACE(c.name);
        FakeHost host;
        host.offersReaper = c.offersReaper;
        host.reaperHasTrackInfo = c.hasTrackInfo;
        auto controller = makeController();
        ASSERT_EQ(controller->initialize(host.context()), kResultOk);
        EXPECT_EQ(controller->reaperHostApplication() != nullptr, c.expectHost);
        EXPECT_EQ(controller->mediaTrackInfoValue() != nullptr, c.expectFunction);
        if (c.expectFunction) {
            EXPECT_EQ(controller->mediaTrackInfoValue()(nullptr, "I_RECARM"), 0.75);
        }
        if (c.offersReaper) {
            EXPECT_EQ(host.reaperLookups, std::vector<std::string>{"GetMediaTrackInfo_Value"});
        }

        controller->terminate();
        EXPECT_EQ(controller->reaperHostApplication(), nullptr);
        EXPECT_EQ(controller->mediaTrackInfoValue(), nullptr);
    }
}

TEST(ControllerLifecycle, StartsTheProbeOnceAndTerminateWaitsForIt) {
    SlowProbe probe;
    auto controller = makeController({.codecProbe = &probe});
    FakeHost host;
    ASSERT_EQ(controller->initialize(host.context()), kResultOk);

    CodecProbeResult result;
    EXPECT_FALSE(controller->queryCodecCapabilities(result));
    EXPECT_FALSE(controller->queryCodecCapabilities(result));
    controller->terminate();
    EXPECT_TRUE(probe.finished);
    EXPECT_EQ(probe.runs, 1);

    // Once cached, the result is answered without another probe.
    ASSERT_EQ(controller->initialize(host.context()), kResultOk);
    EXPECT_TRUE(controller->queryCodecCapabilities(result));
    EXPECT_EQ(result.targetsAt32000, 0xCu);
    EXPECT_EQ(probe.runs, 1);
    controller->terminate();
}

TEST(ControllerLifecycle, WithoutAProbeTheQueryAnswersFalse) {
    auto controller = makeController();
    CodecProbeResult result;
    EXPECT_FALSE(controller->queryCodecCapabilities(result));
}

TEST(ControllerLifecycle, DestroyingWithoutTerminateJoinsTheProbe) {
    SlowProbe probe;
    {
        auto controller = makeController({.codecProbe = &probe});
        CodecProbeResult result;
        controller->queryCodecCapabilities(result);
    }
    EXPECT_TRUE(probe.finished);
}

#if SMTG_OS_LINUX
TEST(ControllerLifecycle, DestroyingWithoutTerminateStopsTheRestartTimer) {
    FakeClock clock;
    FakeRunLoop runLoop(clock);
    FakeHost host;
    host.runLoop = &runLoop;
    {
        auto controller = makeController();
        ASSERT_EQ(controller->initialize(host.context()), kResultOk);
        controller->setParamNormalized(kLookahead, 0.5);
        ASSERT_EQ(runLoop.timerCount(), 1u);
    }
    EXPECT_EQ(runLoop.timerCount(), 0u);
    runLoop.advanceBy(milliseconds(500));
}
#endif

}  // namespace
}  // namespace BrevaneQZ::Testing
