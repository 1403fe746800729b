// The page's generic parameter functions against the real controller, connected to the real
// processor: each function's reply, edits that reach the controller and the host, messages that
// reach the processor, subscriptions that push host and page changes into the page, and the
// arguments of a wrong type that every function answers with false or null.

#include "test_host.h"
#include "webview_harness.h"

#include "controller/controller.h"
#include "editor/bindings/editor_bindings.h"
#include "editor/webview/bindings.h"
#include "engine/parameters.h"
#include "processor/processor.h"

#include "public.sdk/source/common/memorystream.h"
#include "public.sdk/source/vst/hosting/connectionproxy.h"
#include "public.sdk/source/vst/utility/stringconvert.h"

#include <gtest/gtest.h>

#include <memory>

namespace BrevaneQZ::Testing {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using Json = nlohmann::json;

// Makes plain SDK views and keeps the binding list the controller hands over.
struct CapturingViews : EditorViewFactory {
    IPlugView* createEditorView(BrevaneQZController& controller, const std::string& title,
                                const std::vector<Bindings*>& list) override {
        this->title = title;
        bindings = list;
        return new EditorView(&controller);
    }
    std::string title;
    std::vector<Bindings*> bindings;
};

// The notifyParameterChange calls in what was sent to the page, each with its argument.
std::vector<Json> notifications(const RecordingBrowser& browser) {
    std::vector<Json> out;
    const std::string open = "(function(f){if(typeof f==='function')f(";
    const std::string close = ");})(window[\"notifyParameterChange\"]);";
    for (const std::string& script : browser.scripts) {
        if (script.rfind(open, 0) != 0 || script.size() < open.size() + close.size()) continue;
        if (script.compare(script.size() - close.size(), close.size(), close) != 0) continue;
        out.push_back(Json::parse(script.substr(open.size(), script.size() - open.size() - close.size())));
    }
    return out;
}

class ControllerBindingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        processor = owned(new BrevaneQZProcessor);
        controller = owned(new BrevaneQZController({.editorViews = &views, .editorBindings = &editorBindings}));
        ASSERT_EQ(processor->initialize(host.context()), kResultOk);
        ASSERT_EQ(controller->initialize(host.context()), kResultOk);
        recorder = std::make_unique<RecordingConnection>(static_cast<IConnectionPoint*>(processor.get()));
        controllerSide = owned(new ConnectionProxy(static_cast<IConnectionPoint*>(controller.get())));
        ASSERT_EQ(controllerSide->connect(recorder.get()), kResultOk);
        controller->setComponentHandler(&handler);
        view = owned(controller->createView(ViewType::kEditor));
        ASSERT_TRUE(view);
        ASSERT_EQ(views.bindings.size(), 5u);  // the kit's parameter functions come first
        webview = std::make_unique<Webview>();
        views.bindings[0]->Bind(webview.get());
        webview->setBrowser(&browser);
        recorder->received.clear();
    }
    void TearDown() override {
        webview = nullptr;
        view = nullptr;
        controllerSide->disconnect();
        controller->terminate();
        processor->terminate();
    }

    Json call(const std::string& name, const std::string& params = "[]") {
        const auto reply = callScript(*webview, name, params);
        EXPECT_TRUE(reply) << name << params;
        return reply.value_or(Json("no answer"));
    }
    std::string valueString(ParamID id) {
        String128 text{};
        controller->getParamStringByValue(id, controller->getParamNormalized(id), text);
        return VST3::StringConvert::convert(text);
    }

    FakeClock clock;
    FakeHost host;
    FakeComponentHandler handler{clock};
    CapturingViews views;
    QzEditorBindingsFactory editorBindings;
    IPtr<BrevaneQZProcessor> processor;
    IPtr<BrevaneQZController> controller;
    std::unique_ptr<RecordingConnection> recorder;
    IPtr<ConnectionProxy> controllerSide;
    IPtr<IPlugView> view;
    RecordingBrowser browser;
    std::unique_ptr<Webview> webview;
};

TEST_F(ControllerBindingsTest, BindsTheThirteenFunctionsInOrder) {
    EXPECT_EQ(views.title, "BrevaneQZ");
    EXPECT_EQ(webview->boundNames(),
              (std::vector<std::string>{"getParameterObject", "getParameterObjects", "subscribeParameter",
                                        "setParamNormalized", "normalizedParamToPlain", "getParamNormalized",
                                        "beginEdit", "performEdit", "endEdit", "getParameterCount",
                                        "getSelectedUnit", "selectUnit", "sendMessage"}));
}

TEST_F(ControllerBindingsTest, ParameterObjectsDescribeTheControllersParameters) {
    controller->setParamNormalized(kCeiling, 0.5);
    const Json ceiling = call("getParameterObject", "[101]");
    ParameterInfo info{};
    ASSERT_EQ(controller->getParameterInfoByTag(kCeiling, info), kResultOk);
    EXPECT_EQ(ceiling, (Json{{"id", 101},
                             {"title", "Ceiling"},
                             {"shortTitle", VST3::StringConvert::convert(info.shortTitle)},
                             {"units", "dB"},
                             {"stepCount", info.stepCount},
                             {"defaultNormalizedValue", info.defaultNormalizedValue},
                             {"unitId", info.unitId},
                             {"flags", info.flags},
                             {"normalizedValue", 0.5},
                             {"valueString", valueString(kCeiling)}}));
    EXPECT_FALSE(ceiling["valueString"].get<std::string>().empty());

    const Json all = call("getParameterObjects");
    ASSERT_EQ(all.size(), static_cast<size_t>(kParamCount));
    for (int32 i = 0; i < kParamCount; ++i) {
        ASSERT_EQ(controller->getParameterInfo(i, info), kResultOk);
        EXPECT_EQ(all[i]["id"], info.id);
    }
    EXPECT_EQ(all[1], ceiling);
    EXPECT_EQ(call("getParameterCount"), kParamCount);
}

TEST_F(ControllerBindingsTest, ValuesReadAndSetLikeTheControllersOwnCalls) {
    EXPECT_EQ(call("setParamNormalized", "[101, 0.25]"), true);
    EXPECT_DOUBLE_EQ(controller->getParamNormalized(kCeiling), 0.25);
    EXPECT_EQ(call("getParamNormalized", "[101]"), 0.25);
    EXPECT_EQ(call("normalizedParamToPlain", "[101, 0.25]"), controller->normalizedParamToPlain(kCeiling, 0.25));
    EXPECT_EQ(call("normalizedParamToPlain", "[101, 0.5]"), -10.0);
    // Clamped into 0..1 as the controller does; a page's setParamNormalized is no edit for the host.
    EXPECT_EQ(call("setParamNormalized", "[101, 7]"), true);
    EXPECT_EQ(call("getParamNormalized", "[101]"), 1.0);
    EXPECT_TRUE(handler.edits.empty());
}

// A page may pass any number: it is taken into 0..1 before the SDK converts it, for every kind of
// parameter (unclamped, a list's index came from an undefined cast and a toggle echoed the number).
TEST_F(ControllerBindingsTest, PlainValuesOfNumbersOutsideTheUnitRangeAreTheEnds) {
    struct Case {
        ParamID id;
        const char* value;
        double plain;
    };
    const Case cases[] = {
        {kCeiling, "-3", -20.0},        {kCeiling, "1.5", 0.0},          {kCeiling, "1e300", 0.0},
        {kCeiling, "-1e300", -20.0},    {kRelease, "-3", 1.0},           {kRelease, "1e300", 1000.0},
        {kCrossover1, "-0.5", 20.0},    {kCrossover1, "2", 20000.0},     {kAutoRelease, "-3", 0.0},
        {kAutoRelease, "7", 1.0},       {kAutoRelease, "1e300", 1.0},    {kBypass, "-1e300", 0.0},
        {kBypass, "1e300", 1.0},        {kStyle, "-3", 0.0},             {kStyle, "1.5", 3.0},
        {kStyle, "1e300", 3.0},         {kDither, "-3", 0.0},            {kDither, "1e300", 2.0},
        {kBands, "-3", 0.0},            {kBands, "1e300", 2.0},          {kCrossoverPhase, "-1e300", 0.0},
        {kCrossoverPhase, "1.5", 1.0},  {kCrossoverPhase, "1e300", 1.0},
    };
    auto arguments = [](ParamID id, const char* value) {
        std::string text = "[";
        text += std::to_string(id);
        text += ", ";
        text += value;
        return text + "]";
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(arguments(c.id, c.value));
        EXPECT_EQ(call("normalizedParamToPlain", arguments(c.id, c.value)), c.plain);
    }
    // Every parameter answers as at the end of its range.
    for (int32 i = 0; i < kParamCount; ++i) {
        ParameterInfo info{};
        ASSERT_EQ(controller->getParameterInfo(i, info), kResultOk);
        for (const char* value : {"-3", "-1e300", "1.5", "1e300"}) {
            SCOPED_TRACE(arguments(info.id, value));
            const double end = value[0] == '-' ? 0.0 : 1.0;
            EXPECT_EQ(call("normalizedParamToPlain", arguments(info.id, value)),
                      controller->normalizedParamToPlain(info.id, end));
        }
    }
}

TEST_F(ControllerBindingsTest, EditsReachTheControllerAndTheHost) {
    EXPECT_EQ(call("beginEdit", "[100]"), true);
    EXPECT_EQ(call("performEdit", "[100, 0.75]"), true);
    EXPECT_EQ(call("performEdit", "[100, 1.5]"), true);
    EXPECT_EQ(call("endEdit", "[100]"), true);
    using Edit = FakeComponentHandler::Edit;
    EXPECT_EQ(handler.edits, (std::vector<Edit>{{'b', kInputGain, 0.0},
                                                {'p', kInputGain, 0.75},
                                                {'p', kInputGain, 1.0},
                                                {'e', kInputGain, 0.0}}));
    EXPECT_DOUBLE_EQ(controller->getParamNormalized(kInputGain), 1.0);

    // Without a component handler nothing can reach the host.
    controller->setComponentHandler(nullptr);
    EXPECT_EQ(call("beginEdit", "[100]"), false);
    EXPECT_EQ(call("performEdit", "[100, 0.5]"), false);
    EXPECT_EQ(call("endEdit", "[100]"), false);
}

TEST_F(ControllerBindingsTest, UnitsAreTheControllersUnitInfo) {
    EXPECT_EQ(call("getSelectedUnit"), kRootUnitId);
    EXPECT_EQ(call("selectUnit", "[5]"), true);
    EXPECT_EQ(call("getSelectedUnit"), 5);
    EXPECT_EQ(call("selectUnit", "[-1]"), true);
    EXPECT_EQ(call("getSelectedUnit"), -1);
}

TEST_F(ControllerBindingsTest, MessagesReachTheProcessor) {
    EXPECT_EQ(call("sendMessage", R"(["BrevaneQZ.EditorOpen", {"open": 1}])"), true);
    EXPECT_EQ(call("sendMessage", R"(["BrevaneQZ.ResetLoudness"])"), true);
    EXPECT_EQ(call("sendMessage", R"(["BrevaneQZ.Codec", {"on": 0, "target": 2, "listen": 0, "reset": 9}])"), true);
    ASSERT_EQ(recorder->received.size(), 3u);
    EXPECT_EQ(recorder->received[0].id, "BrevaneQZ.EditorOpen");
    EXPECT_EQ(recorder->received[0].ints, (std::map<std::string, int64>{{"open", 1}}));
    EXPECT_EQ(recorder->received[1].id, "BrevaneQZ.ResetLoudness");
    EXPECT_EQ(recorder->received[2].ints,
              (std::map<std::string, int64>{{"on", 0}, {"target", 2}, {"listen", 0}, {"reset", 9}}));
    for (const auto& m : recorder->received) EXPECT_EQ(m.answer, kResultOk);
}

TEST_F(ControllerBindingsTest, WrongArgumentsAnswerFalseOrNullAndDoNothing) {
    controller->setParamNormalized(kCeiling, 0.5);
    struct Case {
        const char* name;
        const char* params;
        Json reply;
    };
    const Case cases[] = {
        {"getParameterObject", "[]", nullptr},
        {"getParameterObject", R"(["101"])", nullptr},
        {"getParameterObject", "[101.5]", nullptr},
        {"getParameterObject", "[-1]", nullptr},
        {"getParameterObject", "[4294967397]", nullptr},  // 101 + 2^32: no narrowing onto 101
        {"getParameterObject", "[18446744073709551615]", nullptr},
        {"getParameterObject", "[true]", nullptr},
        {"getParameterObject", "[null]", nullptr},
        {"getParameterObject", "[[101]]", nullptr},
        {"getParameterObject", R"([{"id":101}])", nullptr},
        {"getParameterObject", "[99]", nullptr},  // no such parameter
        {"getParamNormalized", "[]", nullptr},
        {"getParamNormalized", R"(["101"])", nullptr},
        {"getParamNormalized", "[4294967397]", nullptr},
        {"getParamNormalized", "[99]", nullptr},
        {"normalizedParamToPlain", "[101]", nullptr},
        {"normalizedParamToPlain", R"([101, "0.5"])", nullptr},
        {"normalizedParamToPlain", "[101, null]", nullptr},
        {"normalizedParamToPlain", "[99, 0.5]", nullptr},
        {"setParamNormalized", "[101]", false},
        {"setParamNormalized", R"([101, "0.1"])", false},
        {"setParamNormalized", "[101, true]", false},
        {"setParamNormalized", R"(["101", 0.1])", false},
        {"setParamNormalized", "[4294967397, 0.1]", false},
        {"setParamNormalized", "[99, 0.1]", false},
        {"beginEdit", R"(["101"])", false},
        {"beginEdit", "[99]", false},
        {"performEdit", "[101]", false},
        {"performEdit", "[101, [0.1]]", false},
        {"performEdit", "[99, 0.1]", false},
        {"endEdit", "[]", false},
        {"endEdit", "[1e3]", false},
        {"subscribeParameter", "[]", false},
        {"subscribeParameter", R"(["101"])", false},
        {"subscribeParameter", "[99]", false},
        {"selectUnit", "[]", false},
        {"selectUnit", R"(["1"])", false},
        {"selectUnit", "[2147483648]", false},
        {"selectUnit", "[-2147483649]", false},
        {"sendMessage", "[]", false},
        {"sendMessage", R"([""])", false},
        {"sendMessage", "[7]", false},
        {"sendMessage", R"(["BrevaneQZ.ResetLoudness", [1]])", false},
        {"sendMessage", R"(["BrevaneQZ.ResetLoudness", "x"])", false},
        {"sendMessage", R"(["BrevaneQZ.EditorOpen", {"open": true}])", false},
        {"sendMessage", R"(["BrevaneQZ.EditorOpen", {"open": null}])", false},
        {"sendMessage", R"(["BrevaneQZ.EditorOpen", {"open": [1]}])", false},
        {"sendMessage", R"(["BrevaneQZ.EditorOpen", {"open": {"a": 1}}])", false},
        {"sendMessage", R"(["BrevaneQZ.EditorOpen", {"open": 9223372036854775808}])", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + c.params);
        EXPECT_EQ(call(c.name, c.params), c.reply);
    }
    EXPECT_DOUBLE_EQ(controller->getParamNormalized(kCeiling), 0.5);
    EXPECT_EQ(controller->getSelectedUnit(), kRootUnitId);
    EXPECT_TRUE(handler.edits.empty());
    EXPECT_TRUE(recorder->received.empty());
    EXPECT_TRUE(browser.scripts.empty());
}

TEST_F(ControllerBindingsTest, SubscribedChangesFromHostAndPageReachThePage) {
    EXPECT_EQ(call("subscribeParameter", "[101]"), true);
    EXPECT_EQ(call("subscribeParameter", "[101]"), true);
    browser.scripts.clear();

    // The host automates it, the page sets it and edits it; another parameter is not followed.
    controller->setParamNormalized(kCeiling, 0.25);
    controller->setParamNormalized(kInputGain, 0.25);
    call("setParamNormalized", "[101, 0.5]");
    call("performEdit", "[101, 0.75]");
    // An unchanged value is no change.
    controller->setParamNormalized(kCeiling, 0.75);

    const auto told = notifications(browser);
    ASSERT_EQ(told.size(), 3u);
    for (size_t i = 0; i < told.size(); ++i) {
        EXPECT_EQ(told[i]["id"], 101);
        EXPECT_EQ(told[i]["normalizedValue"], (std::array<double, 3>{0.25, 0.5, 0.75})[i]);
    }
    EXPECT_EQ(told.back(), call("getParameterObject", "[101]"));
}

TEST_F(ControllerBindingsTest, TheProcessorsStateReachesThePageToo) {
    MemoryStream state;
    ASSERT_EQ(processor->getState(&state), kResultOk);
    controller->setParamNormalized(kCeiling, 0.1);
    call("subscribeParameter", "[101]");
    browser.scripts.clear();
    state.seek(0, IBStream::kIBSeekSet, nullptr);
    ASSERT_EQ(controller->setComponentState(&state), kResultOk);
    const auto told = notifications(browser);
    ASSERT_EQ(told.size(), 1u);
    // The state holds 32-bit floats.
    EXPECT_NEAR(told[0]["normalizedValue"].get<double>(), 0.95, 1e-6);
    EXPECT_EQ(told[0], call("getParameterObject", "[101]"));
}

TEST_F(ControllerBindingsTest, ADestroyedPageAndAClosedEditorAreToldNothing) {
    call("subscribeParameter", "[101]");
    // The page goes with its web view: nothing is sent to it, and its address is forgotten.
    webview = nullptr;
    controller->setParamNormalized(kCeiling, 0.3);
    EXPECT_TRUE(browser.scripts.empty());

    // A new page subscribes; closing the editor detaches it.
    webview = std::make_unique<Webview>();
    views.bindings[0]->Bind(webview.get());
    webview->setBrowser(&browser);
    call("subscribeParameter", "[101]");
    view = nullptr;
    browser.scripts.clear();
    controller->setParamNormalized(kCeiling, 0.4);
    EXPECT_TRUE(browser.scripts.empty());
    // A detached page cannot subscribe again.
    EXPECT_EQ(call("subscribeParameter", "[101]"), false);
}

TEST_F(ControllerBindingsTest, TerminateDropsTheSubscriptions) {
    call("subscribeParameter", "[101]");
    browser.scripts.clear();
    controller->terminate();
    ASSERT_EQ(controller->initialize(host.context()), kResultOk);
    controller->setParamNormalized(kCeiling, 0.3);
    EXPECT_TRUE(browser.scripts.empty());
}

// Keeps the float and text attributes of the messages the controller sends.
class AttributeRecorder
    : public U::ImplementsNonDestroyable<U::Directly<IConnectionPoint>> {
public:
    tresult PLUGIN_API connect(IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API disconnect(IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API notify(IMessage* message) override {
        id = message->getMessageID();
        IAttributeList* list = message->getAttributes();
        list->getFloat("gain", gain);
        list->getInt("count", count);
        String128 buffer{};
        if (list->getString("name", buffer, sizeof(buffer)) == kResultOk) name = VST3::StringConvert::convert(buffer);
        return kResultOk;
    }
    std::string id, name;
    double gain = 0.0;
    int64 count = 0;
};

TEST(ControllerBindingsMessages, CarryWholeNumbersNumbersAndText) {
    FakeHost host;
    CapturingViews views;
    QzEditorBindingsFactory editorBindings;
    auto controller = owned(new BrevaneQZController({.editorViews = &views, .editorBindings = &editorBindings}));
    ASSERT_EQ(controller->initialize(host.context()), kResultOk);
    IPtr<IPlugView> view = owned(controller->createView(ViewType::kEditor));
    Webview webview;
    views.bindings[0]->Bind(&webview);
    // Not connected: nothing can be sent.
    EXPECT_EQ(callScript(webview, "sendMessage", R"(["Test", {"count": 1}])"), Json(false));

    AttributeRecorder peer;
    ASSERT_EQ(controller->connect(&peer), kResultOk);
    EXPECT_EQ(callScript(webview, "sendMessage",
                         R"(["Test", {"gain": -1.5, "count": -9007199254740993, "name": "M\u00fcller \"q\""}])"),
              Json(true));
    EXPECT_EQ(peer.id, "Test");
    EXPECT_DOUBLE_EQ(peer.gain, -1.5);
    EXPECT_EQ(peer.count, -9007199254740993);
    EXPECT_EQ(peer.name, "M\xc3\xbcller \"q\"");
    controller->disconnect(&peer);
    view = nullptr;
    controller->terminate();
}

}  // namespace
}  // namespace BrevaneQZ::Testing
