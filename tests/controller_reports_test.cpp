// Loudness report exports through the controller: one at a time, the timeout on the steady clock,
// the answer that ends the exchange, and a real processor whose answer becomes a file.

#include "processor_harness.h"
#include "report_test_data.h"
#include "temp_profile.h"
#include "test_host.h"

#include "controller/controller.h"
#include "engine/loudness_report_data.h"
#include "engine/message_ids.h"
#include "engine/parameters.h"
#include "platform/user_data_folder.h"
#include "platform/user_profile.h"

#include "public.sdk/source/vst/hosting/connectionproxy.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <set>

namespace BrevaneQZ::Testing {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
namespace fs = std::filesystem;
using std::chrono::seconds;

// A processor that takes every message and never answers.
class SilentProcessor : public U::ImplementsNonDestroyable<U::Directly<IConnectionPoint>> {
public:
    tresult PLUGIN_API connect(IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API disconnect(IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API notify(IMessage* message) override {
        ids.emplace_back(message->getMessageID());
        return kResultOk;
    }
    std::vector<std::string> ids;
};

class ReportFixture : public ::testing::Test {
protected:
    ControllerServices services() {
        ControllerServices s;
        s.steadyNow = [this] { return clock.now; };
        s.wallNow = [this] { return wallClock; };
        return s;
    }

    std::set<std::string> reportFiles() const {
        std::set<std::string> names;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(fs::path(Platform::reportsFolder()), ec))
            names.insert(entry.path().filename().string());
        return names;
    }

    TempProfile profile;
    FakeHost host;
    FakeClock clock;
    std::chrono::system_clock::time_point wallClock = std::chrono::system_clock::from_time_t(1710000000);
};

class ControllerReports : public ReportFixture {
protected:
    void SetUp() override {
        controller = owned(new BrevaneQZController(services()));
        ASSERT_EQ(controller->initialize(host.context()), kResultOk);
        ASSERT_EQ(controller->connect(&processor), kResultOk);
    }
    void TearDown() override {
        controller->disconnect(&processor);
        controller->terminate();
    }

    bool request(const char* format, ReportTarget target = {}) {
        return controller->requestLoudnessReport({format, std::move(target)});
    }
    void answer(const std::vector<uint8_t>& block) {
        HostMessage message;
        message.setMessageID(kMsgReportData);
        message.getAttributes()->setBinary(kAttrReport, block.data(), static_cast<uint32>(block.size()));
        EXPECT_EQ(controller->notify(&message), kResultOk);
    }
    void expectStatus(const char* state, const std::string& file, const char* error) {
        const ReportStatus status = controller->loudnessReportStatus();
        EXPECT_EQ(status.state, state);
        EXPECT_EQ(status.file, file);
        EXPECT_EQ(status.error, error);
    }
    std::string reportPath(const std::string& name) const {
        return Platform::reportsFolder() + Platform::kPathSeparator + name;
    }

    SilentProcessor processor;
    IPtr<BrevaneQZController> controller;
};

TEST_F(ControllerReports, AnAcceptedRequestAsksTheProcessorAndIsPending) {
    expectStatus("none", "", "");
    EXPECT_TRUE(processor.ids.empty());
    EXPECT_TRUE(request("txt"));
    EXPECT_EQ(processor.ids, (std::vector<std::string>{"BrevaneQZ.ReportRequest"}));
    expectStatus("pending", "", "");
}

TEST_F(ControllerReports, TheAnswerWritesTheFileOfTheRequestAndEndsIt) {
    ASSERT_TRUE(request("csv", {true, "Streaming", -14.0, -1.0, 1.0}));
    // Settings changed after the request are not the report's: it shows the moment of asking.
    controller->setParamNormalized(kStyle, 1.0);
    answer(measuredReportBlock());
    const ReportStatus status = controller->loudnessReportStatus();
    ASSERT_EQ(status.state, "done");
    EXPECT_EQ(status.error, "");
    const std::set<std::string> files = reportFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(status.file, reportPath(*files.begin()));
    const std::string text = readFile(status.file);
    EXPECT_NE(text.find("Target,Streaming\r\n"), std::string::npos);
    EXPECT_NE(text.find("On target,yes\r\n"), std::string::npos);
    EXPECT_NE(text.find("Setting: Style,Transparent\r\n"), std::string::npos);

    // A second answer finds nothing pending and changes nothing.
    answer(measuredReportBlock());
    EXPECT_EQ(reportFiles(), files);
    expectStatus("done", status.file, "");

    // The next request starts afresh; the earlier file stays.
    ASSERT_TRUE(request("txt"));
    expectStatus("pending", "", "");
    EXPECT_EQ(reportFiles(), files);
}

TEST_F(ControllerReports, ExportsWithinOneSecondCountUp) {
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(request("json"));
        answer(measuredReportBlock());
        const ReportStatus status = controller->loudnessReportStatus();
        ASSERT_EQ(status.state, "done");
        names.push_back(fs::path(status.file).filename().string());
    }
    const std::string plain = names[0].substr(0, names[0].size() - 5);
    EXPECT_EQ(names[1], plain + "-2.json");
    EXPECT_EQ(names[2], plain + "-3.json");
}

TEST_F(ControllerReports, OneExportAtATimeUntilTheTimeout) {
    ASSERT_TRUE(request("csv"));
    clock.now += seconds(1);
    EXPECT_FALSE(request("json"));
    expectStatus("pending", "", "");
    EXPECT_EQ(processor.ids.size(), 1u);

    clock.now += std::chrono::milliseconds(3900);  // 4.9 s
    expectStatus("pending", "", "");
    clock.now += std::chrono::milliseconds(200);  // 5.1 s
    expectStatus("failed", "", "the audio engine didn't answer");
    EXPECT_TRUE(request("txt"));
    expectStatus("pending", "", "");
    EXPECT_EQ(processor.ids.size(), 2u);
}

TEST_F(ControllerReports, AtFiveSecondsANewRequestReplacesTheOldOne) {
    ASSERT_TRUE(request("csv"));
    clock.now += seconds(5);
    expectStatus("pending", "", "");
    EXPECT_TRUE(request("json"));
    // The new request's own time counts: 4.9 s later it is still pending.
    clock.now += std::chrono::milliseconds(4900);
    expectStatus("pending", "", "");
    answer(measuredReportBlock());
    const ReportStatus status = controller->loudnessReportStatus();
    ASSERT_EQ(status.state, "done");
    EXPECT_EQ(fs::path(status.file).extension(), ".json");
}

TEST_F(ControllerReports, ARefusedRequestLeavesTheFirstInForce) {
    ASSERT_TRUE(request("csv"));
    clock.now += seconds(1);
    EXPECT_FALSE(request("json", {true, "Other", -23.0, -1.0, 1.0}));
    answer(measuredReportBlock());
    const ReportStatus status = controller->loudnessReportStatus();
    ASSERT_EQ(status.state, "done");
    EXPECT_EQ(fs::path(status.file).extension(), ".csv");
    EXPECT_EQ(readFile(status.file).find("Other"), std::string::npos);
}

TEST_F(ControllerReports, ALateAnswerIsDroppedUnlessANewRequestWaits) {
    ASSERT_TRUE(request("csv"));
    clock.now += seconds(6);
    expectStatus("failed", "", "the audio engine didn't answer");
    answer(measuredReportBlock());
    expectStatus("failed", "", "the audio engine didn't answer");
    EXPECT_TRUE(reportFiles().empty());

    // After a new request the late answer counts as its answer, in its format.
    ASSERT_TRUE(request("json"));
    answer(measuredReportBlock());
    const ReportStatus status = controller->loudnessReportStatus();
    ASSERT_EQ(status.state, "done");
    EXPECT_EQ(fs::path(status.file).extension(), ".json");
}

TEST_F(ControllerReports, AnAnswerWithoutReadableDataFailsTheExport) {
    struct Case {
        const char* what;
        bool attribute;
        std::vector<uint8_t> block;
    };
    std::vector<uint8_t> shortBlock = measuredReportBlock();
    shortBlock.resize(75);
    for (const Case& c : {Case{"no attribute", false, {}}, Case{"75 bytes", true, shortBlock},
                          Case{"not a report", true, {'B', 'Q', 'R', 'D', 2, 0, 0, 0}}}) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(request("txt"));
        HostMessage message;
        message.setMessageID(kMsgReportData);
        if (c.attribute)
            message.getAttributes()->setBinary(kAttrReport, c.block.data(), static_cast<uint32>(c.block.size()));
        EXPECT_EQ(controller->notify(&message), kResultOk);
        expectStatus("failed", "", "the loudness data could not be read");
    }
    ASSERT_TRUE(request("txt"));
    BareMessage withoutList(kMsgReportData);
    EXPECT_EQ(controller->notify(&withoutList), kResultOk);
    expectStatus("failed", "", "the loudness data could not be read");
    EXPECT_TRUE(reportFiles().empty());
}

TEST_F(ControllerReports, WithoutADocumentsFolderNothingIsWritten) {
    ScopedEnv noProfile(kProfileVariable, nullptr);
    ASSERT_TRUE(request("txt"));
    answer(measuredReportBlock());
    expectStatus("failed", "", "the Documents folder could not be found");
    EXPECT_TRUE(fs::is_empty(profile.folder()));
}

TEST_F(ControllerReports, AnUnwritableReportsFolderFailsTheExport) {
    // A file in place of the reports folder: the folder cannot be made, nor a file inside it.
    fs::create_directories(fs::path(Platform::userDataFolder()));
    std::ofstream(fs::path(Platform::reportsFolder())) << "in the way";
    ASSERT_TRUE(request("csv"));
    answer(measuredReportBlock());
    expectStatus("failed", "", kReportErrorNotWritten);
    EXPECT_EQ(readFile(fs::path(Platform::reportsFolder())), "in the way");
}

TEST_F(ReportFixture, WithoutMessagesTheRequestIsAcceptedAndTimesOut) {
    auto controller = owned(new BrevaneQZController(services()));
    // A null context offers no way to make messages.
    ASSERT_EQ(controller->initialize(nullptr), kResultOk);
    EXPECT_TRUE(controller->requestLoudnessReport({"txt", {}}));
    EXPECT_EQ(controller->loudnessReportStatus().state, "pending");
    clock.now += seconds(6);
    const ReportStatus status = controller->loudnessReportStatus();
    EXPECT_EQ(status.state, "failed");
    EXPECT_EQ(status.error, "the audio engine didn't answer");
    controller->terminate();
}

// The controller and a running processor connected the way a host connects them.
class ControllerAndProcessor : public ReportFixture {
protected:
    void SetUp() override {
        controller = owned(new BrevaneQZController(services()));
        ASSERT_EQ(controller->initialize(host.context()), kResultOk);
        controllerSide = owned(new ConnectionProxy(static_cast<IConnectionPoint*>(controller.get())));
        processorSide = owned(new ConnectionProxy(static_cast<IConnectionPoint*>(processor.processor.get())));
        ASSERT_EQ(controllerSide->connect(static_cast<IConnectionPoint*>(processor.processor.get())), kResultOk);
        ASSERT_EQ(processorSide->connect(static_cast<IConnectionPoint*>(controller.get())), kResultOk);
    }
    void TearDown() override {
        controllerSide->disconnect();
        processorSide->disconnect();
        controller->terminate();
    }

    ProcessorHarness processor{48000.0, 512};
    IPtr<BrevaneQZController> controller;
    IPtr<ConnectionProxy> controllerSide;
    IPtr<ConnectionProxy> processorSide;
};

TEST_F(ControllerAndProcessor, TheProcessorsMeasurementBecomesAFile) {
    // 12 s of a 1 kHz sine at -20 dBFS in both channels, well below the ceiling.
    std::vector<float> in(12 * 48000), outL, outR;
    for (size_t n = 0; n < in.size(); ++n)
        in[n] = float(0.1 * std::sin(2.0 * std::numbers::pi * 1000.0 * double(n) / 48000.0));
    processor.run(in, in, outL, outR);
    controller->setParamNormalized(kDither, 1.0);

    ASSERT_TRUE(controller->requestLoudnessReport({"json", {true, "EBU R128", -23.0, -1.0, 1.0}}));
    const ReportStatus status = controller->loudnessReportStatus();
    ASSERT_EQ(status.state, "done") << status.error;
    ASSERT_EQ(reportFiles().size(), 1u);

    const nlohmann::json report = nlohmann::json::parse(readFile(status.file));
    // A stereo sine at -20 dBFS peak reads about -20 LUFS.
    const double integrated = report.at("loudness").at("integrated_lufs").get<double>();
    EXPECT_NEAR(integrated, -20.0, 0.3);
    EXPECT_EQ(report.at("measurement").at("sample_rate"), 48000.0);
    EXPECT_NEAR(report.at("measurement").at("seconds").get<double>(), 12.0, 0.05);
    EXPECT_EQ(report.at("timeline").at("rows").size(), 120u);
    EXPECT_EQ(report.at("target").at("name"), "EBU R128");
    EXPECT_EQ(report.at("target").at("on_target"), false);
    EXPECT_EQ(report.at("settings").at("Dither"), "16-bit");
    EXPECT_EQ(report.at("plugin").at("version"), "1.2.0.0");
}

}  // namespace
}  // namespace BrevaneQZ::Testing
