// The controller's preset operations: loading applies values as host edits, saving writes the
// current values, and the record of the preset last loaded or saved.

#include "test_host.h"

#include "controller/controller.h"
#include "controller/factory_presets.h"
#include "controller/preset_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace BrevaneQZ::Testing {
namespace {

namespace fs = std::filesystem;
using namespace Steinberg;
using namespace Steinberg::Vst;

// The host's side of edits, noting also what the controller held when each value was performed.
struct RecordingHandler : FakeComponentHandler {
    using FakeComponentHandler::FakeComponentHandler;
    tresult PLUGIN_API performEdit(ParamID id, ParamValue value) override {
        if (controller) controllerValues.push_back(controller->getParamNormalized(id));
        return FakeComponentHandler::performEdit(id, value);
    }
    // The values of the performed edits, in order.
    std::vector<std::pair<ParamID, double>> performed() const {
        std::vector<std::pair<ParamID, double>> out;
        for (const Edit& e : edits)
            if (e.kind == 'p') out.emplace_back(e.id, e.value);
        return out;
    }
    IEditController* controller = nullptr;
    std::vector<double> controllerValues;
};

class ControllerPresets : public ::testing::Test {
protected:
    void SetUp() override {
#if SMTG_OS_LINUX
        host.runLoop = &runLoop;
#endif
        dir = fs::temp_directory_path() /
              ("brevaneqz-controller-presets-" +
               std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        controller = makeController();
        controller->setComponentHandler(&handler);
        handler.controller = controller;
    }
    void TearDown() override {
        for (auto& c : controllers) c->terminate();
        fs::remove_all(dir);
    }
    IPtr<BrevaneQZController> makeController() {
        ControllerServices services;
        services.steadyNow = [this] { return clock.now; };
        auto c = owned(new BrevaneQZController(std::move(services)));
        EXPECT_EQ(c->initialize(host.context()), kResultOk);
        controllers.push_back(c);
        return c;
    }
    std::string file(const std::string& name, const std::string& text) {
        const fs::path path = dir / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    std::vector<double> allValues() const {
        std::vector<double> values;
        for (int32 i = 0; i < controller->getParameterCount(); ++i) {
            ParameterInfo info{};
            controller->getParameterInfo(i, info);
            values.push_back(controller->getParamNormalized(info.id));
        }
        return values;
    }

    FakeClock clock;
#if SMTG_OS_LINUX
    FakeRunLoop runLoop{clock};
#endif
    FakeHost host;
    RecordingHandler handler{clock};
    std::vector<IPtr<BrevaneQZController>> controllers;
    IPtr<BrevaneQZController> controller;
    fs::path dir;
};

TEST_F(ControllerPresets, LoadAppliesEveryValueAsOneEditInOrder) {
    controller->setParamNormalized(kStereoLink, 0.4);
    ASSERT_TRUE(controller->loadPresetFile(file("a.brevaneqzpreset", "# BrevaneQZ preset\r\n100=0.5\r\n")));

    const std::vector<std::pair<ParamID, double>> expected = {
        {kInputGain, 0.5},
        {kMidSide, 0.0}, {kMsLink, 0.0}, {kMultiband, 0.0}, {kBands, 0.5},
        {kCrossover1, 0.29168708779723335}, {kCrossover2, 0.6989700043360189},
        {kCrossover3, 0.8673533304426542}, {kCrossoverPhase, 0.0}, {kBandLink, 0.0},
        {kLinkSplit, 0.0}, {kReleaseLink, 0.4},
    };
    EXPECT_EQ(handler.performed(), expected);
    ASSERT_EQ(handler.edits.size(), 3 * expected.size());
    ASSERT_EQ(handler.controllerValues.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const ParamID id = expected[i].first;
        EXPECT_EQ(handler.edits[3 * i], (FakeComponentHandler::Edit{'b', id, 0.0}));
        EXPECT_EQ(handler.edits[3 * i + 2], (FakeComponentHandler::Edit{'e', id, 0.0}));
        // The controller holds the value before the host hears of it.
        EXPECT_EQ(handler.controllerValues[i], expected[i].second) << id;
    }
}

TEST_F(ControllerPresets, RepeatedLinesAreTwoEditsAndTheLastOneStays) {
    ASSERT_TRUE(controller->loadPresetFile(file("a.brevaneqzpreset", "104=0.25\r\n113=0\r\n104=0.75\r\n")));
    const auto performed = handler.performed();
    ASSERT_GE(performed.size(), 2u);
    EXPECT_EQ(performed[0], std::make_pair(ParamID(kLookahead), 0.25));
    EXPECT_EQ(performed[2], std::make_pair(ParamID(kLookahead), 0.75));
    EXPECT_EQ(controller->getParamNormalized(kLookahead), 0.75);
}

TEST_F(ControllerPresets, WithoutAHandlerTheValuesStillApply) {
    controller->setComponentHandler(nullptr);
    ASSERT_TRUE(controller->loadPresetFile(file("a.brevaneqzpreset", "101=0.5\n")));
    EXPECT_EQ(controller->getParamNormalized(kCeiling), 0.5);
    EXPECT_TRUE(handler.edits.empty());
}

TEST_F(ControllerPresets, AFileWithNothingToApplyChangesNothing) {
    controller->setParamNormalized(kBypass, 1.0);
    const std::vector<double> before = allValues();
    const std::string cases[] = {
        file("ids.brevaneqzpreset", "# BrevaneQZ preset\r\n1=0\r\n99=0.5\r\n2007=0.5\r\n"),
        file("empty.brevaneqzpreset", ""),
        (dir / "missing.brevaneqzpreset").string(),
        dir.string(),
    };
    for (const std::string& path : cases) {
        EXPECT_FALSE(controller->loadPresetFile(path)) << path;
        EXPECT_EQ(allValues(), before) << path;
        EXPECT_TRUE(handler.edits.empty()) << path;
    }
}

TEST_F(ControllerPresets, ASavedPresetLoadsBackIntoAnotherInstance) {
    std::mt19937_64 random(3);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (ParamId id : kPresetParamIds) controller->setParamNormalized(id, unit(random));
    controller->setParamNormalized(kBypass, 1.0);
    const std::string path = (dir / "saved.brevaneqzpreset").string();
    ASSERT_TRUE(controller->savePresetFile(path));

    auto other = makeController();
    ASSERT_TRUE(other->loadPresetFile(path));
    for (ParamId id : kPresetParamIds)
        EXPECT_EQ(formatPresetValue(other->getParamNormalized(id)),
                  formatPresetValue(controller->getParamNormalized(id)))
            << id;
    EXPECT_EQ(other->getParamNormalized(kBypass), 0.0) << "Bypass is no preset parameter";

    EXPECT_FALSE(controller->savePresetFile((dir / "no-folder" / "x.brevaneqzpreset").string()));
}

#if SMTG_OS_LINUX
TEST_F(ControllerPresets, APresetThatChangesTheLatencyAsksForOneRestart) {
    ASSERT_TRUE(controller->loadPresetFile(file("a.brevaneqzpreset", "104=0.75\r\n2000=1\r\n2005=1\r\n")));
    runLoop.advanceBy(milliseconds(300));
    ASSERT_EQ(handler.restarts.size(), 1u);
    EXPECT_EQ(handler.restarts[0].flags, kLatencyChanged);

    // The same values again change no latency.
    ASSERT_TRUE(controller->loadPresetFile(file("a.brevaneqzpreset", "104=0.75\r\n2000=1\r\n2005=1\r\n")));
    runLoop.advanceBy(milliseconds(300));
    EXPECT_EQ(handler.restarts.size(), 1u);
}
#endif

TEST_F(ControllerPresets, TheRecordKeepsTheNameAndTheValuesOfThatMoment) {
    EXPECT_TRUE(controller->copyLoadedPreset().name.empty());
    ASSERT_TRUE(controller->loadPresetFile(file("a.brevaneqzpreset", "106=1\r\n")));
    controller->recordLoadedPreset("Mastering/Loud and Punchy");

    const LoadedPreset record = controller->copyLoadedPreset();
    EXPECT_EQ(record.name, "Mastering/Loud and Punchy");
    ASSERT_EQ(record.values.size(), kPresetParamCount);
    for (size_t i = 0; i < kPresetParamCount; ++i) {
        EXPECT_EQ(record.values[i].id, int32_t(kPresetParamIds[i]));
        EXPECT_EQ(record.values[i].value, controller->getParamNormalized(kPresetParamIds[i]));
    }

    // A later edit leaves the record alone; so does deleting a name that differs in case only.
    controller->setParamNormalized(kStyle, 0.0);
    controller->clearLoadedPreset("mastering/loud and punchy");
    const LoadedPreset kept = controller->copyLoadedPreset();
    EXPECT_EQ(kept.name, record.name);
    EXPECT_EQ(kept.values[6].value, 1.0);

    controller->clearLoadedPreset("Mastering/Loud and Punchy");
    EXPECT_TRUE(controller->copyLoadedPreset().name.empty());
    EXPECT_TRUE(controller->copyLoadedPreset().values.empty());
}

TEST_F(ControllerPresets, TheInstalledDrumBusSmashSetsItsPlainValues) {
    const auto presets = factoryPresets();
    const auto drums = std::find_if(presets.begin(), presets.end(),
                                    [](const FactoryPreset& p) { return p.name == "Drum Bus Smash"; });
    ASSERT_NE(drums, presets.end());
    ASSERT_TRUE(controller->loadPresetFile(file("Drum Bus Smash.brevaneqzpreset", factoryPresetText(*drums))));

    auto normalized = [&](ParamId id) { return controller->getParamNormalized(id); };
    auto plain = [&](ParamId id) { return controller->normalizedParamToPlain(id, normalized(id)); };
    EXPECT_EQ(styleFromNormalized(normalized(kStyle)), 2);
    EXPECT_NEAR(plain(kCeiling), -6.0, 1e-6);
    EXPECT_NEAR(plain(kInputGain), 8.0, 1e-6);
    EXPECT_NEAR(plain(kRelease), 30.0, 1e-5);
    EXPECT_FALSE(toggleFromNormalized(normalized(kAutoRelease)));
    EXPECT_NEAR(plain(kLookahead), 1.0, 1e-9);
    EXPECT_NEAR(plain(kStereoLink), 50.0, 1e-9);
    EXPECT_NEAR(plain(kReleaseLink), 50.0, 1e-9);
    EXPECT_FALSE(toggleFromNormalized(normalized(kLinkSplit)));
    EXPECT_FALSE(toggleFromNormalized(normalized(kTruePeak)));

    controller->setParamNormalized(kMultiband, 1.0);
    EXPECT_EQ(bandsFromNormalized(normalized(kBands)), 3);
    EXPECT_NEAR(plain(kCrossover1), 150.0, 1e-4);
    EXPECT_NEAR(plain(kCrossover2), 2500.0, 1e-3);
    EXPECT_NEAR(plain(kCrossover3), 8000.0, 1e-3);
}

}  // namespace
}  // namespace BrevaneQZ::Testing
