// The controller and the real processor, connected through their connection points the way a
// host connects them: the messages that reach the processor, with their attributes; the codec
// preview choices, the loudness target and messages the controller refuses.

#include "test_host.h"

#include "controller/controller.h"
#include "processor/processor.h"

#include "public.sdk/source/vst/hosting/connectionproxy.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"
#include "public.sdk/source/vst/vsteditcontroller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <vector>

namespace BrevaneQZ::Testing {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

using Ints = std::map<std::string, int64>;

struct EditorViews : EditorViewFactory {
    IPlugView* createEditorView(BrevaneQZController& controller, const std::string&,
                                const std::vector<Bindings*>&) override {
        return new EditorView(&controller);
    }
};

class ConnectedPair : public ::testing::Test {
protected:
    void SetUp() override { connect(host.context()); }

    void connect(FUnknown* context) {
        processor = owned(new BrevaneQZProcessor);
        controller = owned(new BrevaneQZController({.editorViews = &views}));
        ASSERT_EQ(processor->initialize(context), kResultOk);
        ASSERT_EQ(controller->initialize(context), kResultOk);
        recorder = std::make_unique<RecordingConnection>(static_cast<IConnectionPoint*>(processor.get()));
        controllerSide = owned(new ConnectionProxy(static_cast<IConnectionPoint*>(controller.get())));
        processorSide = owned(new ConnectionProxy(static_cast<IConnectionPoint*>(processor.get())));
        ASSERT_EQ(controllerSide->connect(recorder.get()), kResultOk);
        ASSERT_EQ(processorSide->connect(static_cast<IConnectionPoint*>(controller.get())), kResultOk);
    }

    void TearDown() override {
        view = nullptr;
        controllerSide->disconnect();
        processorSide->disconnect();
        controller->terminate();
        processor->terminate();
    }

    void openEditor() {
        view = owned(controller->createView(ViewType::kEditor));
        ASSERT_TRUE(view);
    }
    void closeEditor() { view = nullptr; }

    const std::vector<ReceivedMessage>& received() const { return recorder->received; }
    // Takes what arrived since the last call.
    std::vector<ReceivedMessage> take() {
        auto out = recorder->received;
        recorder->received.clear();
        return out;
    }
    Ints lastCodec() {
        for (auto it = received().rbegin(); it != received().rend(); ++it)
            if (it->id == "BrevaneQZ.Codec") return it->ints;
        ADD_FAILURE() << "no codec message";
        return {};
    }
    static Ints codec(int64 on, int64 target, int64 listen, int64 reset) {
        return {{"on", on}, {"target", target}, {"listen", listen}, {"reset", reset}};
    }

    FakeHost host;
    EditorViews views;
    IPtr<BrevaneQZProcessor> processor;
    IPtr<BrevaneQZController> controller;
    std::unique_ptr<RecordingConnection> recorder;
    IPtr<ConnectionProxy> controllerSide;
    IPtr<ConnectionProxy> processorSide;
    IPtr<IPlugView> view;
};

TEST_F(ConnectedPair, OpeningAndClosingTheEditorTellsTheProcessor) {
    // With the preview on, opening starts it and closing stops it.
    controller->setCodecPreview(true);
    take();
    struct Step {
        const char* name;
        bool opening;
        int64 open;
        Ints codecState;
    };
    for (const Step& step : {Step{"open", true, 1, codec(1, 1, 0, 0)},
                             Step{"close", false, 0, codec(0, 1, 0, 0)}}) {
        SCOPED_TRACE(step.name);
        if (step.opening)
            openEditor();
        else
            closeEditor();
        const auto got = take();
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].id, "BrevaneQZ.EditorOpen");
        EXPECT_EQ(got[0].ints, (Ints{{"open", step.open}}));
        EXPECT_EQ(got[1].id, "BrevaneQZ.Codec");
        EXPECT_EQ(got[1].ints, step.codecState);
        for (const auto& m : got) EXPECT_EQ(m.answer, kResultOk) << m.id;
    }
}

TEST_F(ConnectedPair, OnlyTheEditorViewIsMade) {
    EXPECT_EQ(controller->createView("other"), nullptr);
    EXPECT_EQ(controller->createView(nullptr), nullptr);
    EXPECT_TRUE(received().empty());
}

TEST(ControllerMessages, WithoutAnEditorTheControllerMakesNoViewAndSendsNothing) {
    FakeHost host;
    auto processor = owned(new BrevaneQZProcessor);
    auto controller = owned(new BrevaneQZController);
    ASSERT_EQ(controller->initialize(host.context()), kResultOk);
    RecordingConnection recorder(static_cast<IConnectionPoint*>(processor.get()));
    ASSERT_EQ(controller->connect(&recorder), kResultOk);
    EXPECT_EQ(controller->createView(ViewType::kEditor), nullptr);
    EXPECT_TRUE(recorder.received.empty());
    controller->disconnect(&recorder);
    controller->terminate();
}

TEST_F(ConnectedPair, ThePreviewRunsOnlyWhileTheEditorIsOpen) {
    controller->setCodecPreview(true);
    EXPECT_EQ(lastCodec(), codec(0, 1, 0, 0));
    openEditor();
    EXPECT_EQ(lastCodec(), codec(1, 1, 0, 0));
    controller->setCodecListen(true);
    EXPECT_EQ(lastCodec(), codec(1, 1, 1, 0));

    // Closing turns preview and listening off for the processor; listening must be asked again.
    closeEditor();
    EXPECT_EQ(lastCodec(), codec(0, 1, 0, 0));
    openEditor();
    EXPECT_EQ(lastCodec(), codec(1, 1, 0, 0));
    EXPECT_TRUE(controller->getCodecSettings().on);
}

TEST_F(ConnectedPair, ListeningIsKeptUntilThePreviewIsSwitchedOff) {
    openEditor();
    controller->setCodecListen(true);
    EXPECT_EQ(lastCodec(), codec(0, 1, 0, 0));
    controller->setCodecPreview(true);
    EXPECT_EQ(lastCodec(), codec(1, 1, 1, 0));
    controller->setCodecPreview(false);
    EXPECT_EQ(lastCodec(), codec(0, 1, 0, 0));
    controller->setCodecPreview(true);
    EXPECT_EQ(lastCodec(), codec(1, 1, 0, 0));
}

TEST_F(ConnectedPair, CodecTargetsOutsideTheTableBecomeTheDefault) {
    struct Case {
        int index;
        int32 stored;
    };
    for (const Case& c : {Case{0, 0}, Case{3, 3}, Case{2, 2}, Case{4, 1}, Case{-1, 1},
                          Case{std::numeric_limits<int>::min(), 1}}) {
        SCOPED_TRACE(c.index);
        controller->setCodecTarget(c.index);
        EXPECT_EQ(controller->getCodecSettings().target, c.stored);
        EXPECT_EQ(lastCodec().at("target"), c.stored);
    }
}

TEST_F(ConnectedPair, EachStatisticsResetSendsTheNextCounter) {
    controller->resetCodecStats();
    EXPECT_EQ(lastCodec().at("reset"), 1);
    controller->resetCodecStats();
    EXPECT_EQ(lastCodec().at("reset"), 2);
    for (const auto& m : received()) EXPECT_EQ(m.answer, kResultOk);
}

TEST_F(ConnectedPair, RefusesMessagesItCannotRead) {
    BareMessage noId(nullptr);
    BareMessage textWithoutAttributes("TextMessage");
    EXPECT_EQ(controller->notify(nullptr), kInvalidArgument);
    EXPECT_EQ(controller->notify(&noId), kInvalidArgument);
    EXPECT_EQ(controller->notify(&textWithoutAttributes), kResultFalse);
}

TEST(ControllerMessages, WithoutHostMessagesNothingIsSent) {
    auto processor = owned(new BrevaneQZProcessor);
    auto controller = owned(new BrevaneQZController);
    // A null context offers no way to make messages.
    ASSERT_EQ(controller->initialize(nullptr), kResultOk);
    RecordingConnection recorder(static_cast<IConnectionPoint*>(processor.get()));
    ASSERT_EQ(controller->connect(&recorder), kResultOk);
    controller->sendEditorOpen(true);
    controller->setCodecPreview(true);
    controller->resetCodecStats();
    EXPECT_TRUE(recorder.received.empty());
    controller->disconnect(&recorder);
    controller->terminate();
}

TEST(ControllerLoudnessTarget, IsNormalisedWhenStored) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        LoudnessTarget given;
        LoudnessTarget stored;
    };
    const Case cases[] = {
        {{"spotify", -14.0, -1.0}, {"spotify", -14.0, -1.0}},
        {{"ebu-r128", -23.0, -1.0}, {"ebu-r128", -23.0, -1.0}},
        {{"Spotify", -16.0, -2.0}, {"", -16.0, -2.0}},
        {{std::string(32, 'a'), -14.0, -1.0}, {std::string(32, 'a'), -14.0, -1.0}},
        {{std::string(33, 'a'), -14.0, -1.0}, {"", -14.0, -1.0}},
        {{"tv show", -14.0, -1.0}, {"", -14.0, -1.0}},
        {{"", -60.0, 3.0}, {"", -40.0, 0.0}},
        {{"", 5.0, -20.0}, {"", 0.0, -12.0}},
        {{"", nan, nan}, {"", -14.0, -1.0}},
        {{"", -inf, inf}, {"", -14.0, -1.0}},
    };
    auto controller = owned(new BrevaneQZController);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given.id + " " + std::to_string(c.given.customLufs));
        controller->setLoudnessTarget(c.given);
        const LoudnessTarget stored = controller->getLoudnessTarget();
        EXPECT_EQ(stored.id, c.stored.id);
        EXPECT_EQ(stored.customLufs, c.stored.customLufs);
        EXPECT_EQ(stored.customTruePeakDb, c.stored.customTruePeakDb);
    }
}

}  // namespace
}  // namespace BrevaneQZ::Testing
