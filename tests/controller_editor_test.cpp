// Editor creation and destruction as the processor sees them, with the real editor view: the
// messages of each opening and closing, a host that keeps two views of one controller, a view
// that cannot be made, and the parameter functions the views share.

#include "editor_fixture.h"
#include "webview_harness.h"

#include "editor/bindings/editor_bindings.h"
#include "engine/parameters.h"
#include "processor/processor.h"

#include "public.sdk/source/vst/hosting/connectionproxy.h"

#include <map>
#include <memory>

namespace BrevaneQZ::Testing {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using Ints = std::map<std::string, int64>;

// The editor views of the plug-in, or none when told to fail; keeps each binding list handed over.
struct Views : EditorViewFactory {
    IPlugView* createEditorView(BrevaneQZController& controller, const std::string& title,
                                const std::vector<Bindings*>& bindings) override {
        lists.push_back(bindings);
        return fail ? nullptr : editorViews.createEditorView(controller, title, bindings);
    }
    QzEditorViews editorViews;
    bool fail = false;
    std::vector<std::vector<Bindings*>> lists;
};

class EditorCreation : public ::testing::Test {
protected:
    void SetUp() override {
        fakeBrowserBackend() = {};
        fakeDisplay() = {};
        processor = owned(new BrevaneQZProcessor);
        controller = owned(new BrevaneQZController({.editorSizes = &uiSizeRegistry(), .editorViews = &views, .editorBindings = &editorBindings}));
        ASSERT_EQ(processor->initialize(host.context()), kResultOk);
        ASSERT_EQ(controller->initialize(host.context()), kResultOk);
        recorder = std::make_unique<RecordingConnection>(static_cast<IConnectionPoint*>(processor.get()));
        controllerSide = owned(new ConnectionProxy(static_cast<IConnectionPoint*>(controller.get())));
        ASSERT_EQ(controllerSide->connect(recorder.get()), kResultOk);
    }
    void TearDown() override {
        controllerSide->disconnect();
        controller->terminate();
        processor->terminate();
    }

    IPtr<IPlugView> open() { return owned(controller->createView(ViewType::kEditor)); }
    // What reached the processor since the last call, as (id, attributes).
    std::vector<std::pair<std::string, Ints>> take() {
        std::vector<std::pair<std::string, Ints>> out;
        for (const auto& m : recorder->received) out.emplace_back(m.id, m.ints);
        recorder->received.clear();
        return out;
    }
    static std::pair<std::string, Ints> editorOpen(int64 open) { return {"BrevaneQZ.EditorOpen", {{"open", open}}}; }
    static std::pair<std::string, Ints> codec(int64 on, int64 listen) {
        return {"BrevaneQZ.Codec", {{"on", on}, {"target", 1}, {"listen", listen}, {"reset", 0}}};
    }
    // Attaches the view and lets its browser come up: the page's functions are then bound.
    Webview& show(IPlugView& view) {
        EXPECT_EQ(view.attached(kParentWindow, kWindowType), kResultOk);
        fakeBrowserBackend().client->browserReady();
        return *static_cast<QzEditorView&>(view).webview();
    }

    TempProfile profile;
    FakeHost host;
    Views views;
    QzEditorBindingsFactory editorBindings;
    IPtr<BrevaneQZProcessor> processor;
    IPtr<BrevaneQZController> controller;
    std::unique_ptr<RecordingConnection> recorder;
    IPtr<ConnectionProxy> controllerSide;
};

TEST_F(EditorCreation, TwoViewsShareTheBindingsAndEachOpeningIsSent) {
    auto first = open();
    auto second = open();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first.get(), second.get());
    ASSERT_EQ(views.lists.size(), 2u);
    EXPECT_EQ(views.lists[0], views.lists[1]);
    ASSERT_EQ(views.lists[0].size(), 5u);
    EXPECT_EQ(take(), (std::vector{editorOpen(1), codec(0, 0), editorOpen(1), codec(0, 0)}));
    EXPECT_EQ(controller->openEditorCount(), 2);
}

TEST_F(EditorCreation, ThePagesFunctionsAreBoundKitFirstThenEachBindingObjectInTurn) {
    auto view = open();
    ASSERT_TRUE(view);
    ASSERT_EQ(views.lists.size(), 1u);
    Webview webview;
    std::vector<size_t> firstOfEach;
    for (Bindings* bindings : views.lists[0]) {
        firstOfEach.push_back(webview.boundNames().size());
        bindings->Bind(&webview);
    }
    const auto& names = webview.boundNames();
    ASSERT_EQ(firstOfEach.size(), 5u);
    const char* expectedFirst[] = {"getParameterObject", "getQzMeters", "listPresetsByCategory",
                                   "getLoudnessTarget", "getUpdateCheckResult"};
    for (size_t i = 0; i < firstOfEach.size(); ++i) {
        ASSERT_LT(firstOfEach[i], names.size());
        EXPECT_EQ(names[firstOfEach[i]], expectedFirst[i]) << i;
    }
}

TEST_F(EditorCreation, OnlyTheEditorIsMade) {
    EXPECT_EQ(controller->createView("Editor"), nullptr);
    EXPECT_EQ(controller->createView(""), nullptr);
    EXPECT_EQ(controller->createView(nullptr), nullptr);
    EXPECT_TRUE(take().empty());
    EXPECT_TRUE(views.lists.empty());
}

TEST_F(EditorCreation, ClosingTheFirstOfTwoViewsKeepsMetersAndPreviewForTheOther) {
    controller->setCodecPreview(true);
    auto first = open();
    auto second = open();
    controller->setCodecListen(true);
    take();

    first = nullptr;
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(controller->openEditorCount(), 1);
    // The preview still plays for the view still shown.
    controller->resetCodecStats();
    EXPECT_EQ(take(), (std::vector{std::pair<std::string, Ints>{
                          "BrevaneQZ.Codec", {{"on", 1}, {"target", 1}, {"listen", 1}, {"reset", 1}}}}));

    second = nullptr;
    EXPECT_EQ(take(), (std::vector{editorOpen(0), std::pair<std::string, Ints>{
                          "BrevaneQZ.Codec", {{"on", 0}, {"target", 1}, {"listen", 0}, {"reset", 1}}}}));
    EXPECT_EQ(controller->openEditorCount(), 0);

    // Listening must be asked for again.
    auto again = open();
    EXPECT_EQ(take(), (std::vector{editorOpen(1), std::pair<std::string, Ints>{
                          "BrevaneQZ.Codec", {{"on", 1}, {"target", 1}, {"listen", 0}, {"reset", 1}}}}));
}

TEST_F(EditorCreation, AViewThatCannotBeMadeClosesWhatItOpened) {
    views.fail = true;
    EXPECT_EQ(controller->createView(ViewType::kEditor), nullptr);
    EXPECT_EQ(take(), (std::vector{editorOpen(1), codec(0, 0), editorOpen(0), codec(0, 0)}));
    EXPECT_EQ(controller->openEditorCount(), 0);

    // With another view open, the failure stops nothing.
    views.fail = false;
    auto shown = open();
    views.fail = true;
    take();
    EXPECT_EQ(controller->createView(ViewType::kEditor), nullptr);
    EXPECT_EQ(take(), (std::vector{editorOpen(1), codec(0, 0)}));
    EXPECT_EQ(controller->openEditorCount(), 1);
}

TEST_F(EditorCreation, EachShownPageFollowsItsParametersUntilItsViewCloses) {
    auto first = open();
    Webview& firstPage = show(*first);
    FakeBrowser* firstBrowser = fakeBrowserBackend().browser;
    auto second = open();
    Webview& secondPage = show(*second);
    FakeBrowser* secondBrowser = fakeBrowserBackend().browser;
    EXPECT_EQ(firstPage.boundNames().front(), "getParameterObject");
    EXPECT_EQ(firstPage.boundNames(), secondPage.boundNames());
    EXPECT_EQ(callScript(firstPage, "subscribeParameter", "[101]"), nlohmann::json(true));
    EXPECT_EQ(callScript(secondPage, "subscribeParameter", "[101]"), nlohmann::json(true));

    auto notified = [](FakeBrowser* browser) {
        size_t n = 0;
        for (const auto& s : browser->scripts) n += s.find("notifyParameterChange") != std::string::npos;
        browser->scripts.clear();
        return n;
    };
    controller->setParamNormalized(kCeiling, 0.2);
    EXPECT_EQ(notified(firstBrowser), 1u);
    EXPECT_EQ(notified(secondBrowser), 1u);

    // Removing the first view ends its page; the second keeps its subscription.
    first->removed();
    first = nullptr;
    controller->setParamNormalized(kCeiling, 0.3);
    EXPECT_EQ(notified(secondBrowser), 1u);
    second->removed();
}

}  // namespace
}  // namespace BrevaneQZ::Testing
