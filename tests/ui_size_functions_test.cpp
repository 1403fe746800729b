// The page's size functions over the real editor view: what "getUiSize" reports with and without
// an open view, and the arguments "setUiScale" and "setWindowSize" take or refuse.

#include "editor_fixture.h"
#include "webview_harness.h"

#include "editor/bindings/ui_size_functions.h"

namespace BrevaneQZ::Testing {
namespace {

using namespace Steinberg;
using Json = nlohmann::json;

class UiSizeFunctionsTest : public EditorTest {
protected:
    void SetUp() override {
        EditorTest::SetUp();
        qzBindUiSizeFunctions(&page, controller.get());
    }
    Json call(const std::string& name, const std::string& params = "[]") {
        const auto reply = callScript(page, name, params);
        EXPECT_TRUE(reply) << name << params;
        return reply.value_or(Json("no answer"));
    }
    IPtr<QzEditorView> openView(double dpiScale = 1.0, int32 workWidth = 0, int32 workHeight = 0) {
        auto view = makeView(uiSizeRegistry().uiSizeFor(controller.get()), dpiScale, workWidth, workHeight);
        attach(*view);
        return view;
    }

    Webview page;
};

TEST_F(UiSizeFunctionsTest, BindsItsThreeFunctionsInOrder) {
    EXPECT_EQ(page.boundNames(), (std::vector<std::string>{"getUiSize", "setUiScale", "setWindowSize"}));
}

TEST_F(UiSizeFunctionsTest, WithoutAViewTheStoredSizeIsReportedAndNothingChanges) {
    std::filesystem::create_directories(profile.dataFolder());
    std::ofstream(profile.dataFolder() / "ui-size.txt", std::ios::binary) << "fixed 150 1200 700\r\n";
    controller->terminate();
    ASSERT_EQ(controller->initialize(host.context()), kResultOk);
    EXPECT_EQ(call("getUiSize", "[1, 2]"), (Json{{"kind", "reflow"},
                                                {"mode", "fixed"},
                                                {"scale", 1.5},
                                                {"autoScale", 1.5},
                                                {"fitScale", 2.0},
                                                {"presets", {0.75, 1.0, 1.25, 1.5, 1.75, 2.0}},
                                                {"minWidth", 860},
                                                {"minHeight", 560},
                                                {"maxWidth", 2560},
                                                {"maxHeight", 1600},
                                                {"width", 1200},
                                                {"height", 700},
                                                {"defaultWidth", 1040},
                                                {"defaultHeight", 640},
                                                {"resizable", false}}));
    EXPECT_EQ(call("setUiScale", "[1.5]"), false);
    EXPECT_EQ(call("setUiScale", R"(["auto"])"), false);
    EXPECT_EQ(call("setWindowSize", "[1200, 800]"), false);
    EXPECT_EQ(stored(), (UiSize{kUiModeFixed, 1.5, 1200, 700}));
}

TEST_F(UiSizeFunctionsTest, IntegersAndScalesKeepTheirJsonTypes) {
    auto view = openView();
    const std::string text = callScript(page, "getUiSize")->dump();
    EXPECT_NE(text.find(R"("scale":1.0)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("width":1040)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("fitScale":4.28)"), std::string::npos) << text;
    EXPECT_EQ(call("getUiSize")["resizable"], true);
}

TEST_F(UiSizeFunctionsTest, SetUiScaleTakesAutoOrAPositiveNumber) {
    auto view = openView();
    struct Case {
        const char* params;
        bool reply;
        const char* mode;
        double scale;
    };
    const Case cases[] = {
        {"[1.33]", true, "fixed", 1.33},
        {"[3]", true, "fixed", 2.0},
        {"[0.5]", true, "fixed", 0.75},
        {"[18446744073709551615]", true, "fixed", 2.0},
        {"[1e-300]", true, "fixed", 0.75},
        {R"(["auto"])", true, "auto", 1.0},
        {"[1.25, 9]", true, "fixed", 1.25},
        {R"(["Auto"])", false, "fixed", 1.25},
        {R"(["1.5"])", false, "fixed", 1.25},
        {"[true]", false, "fixed", 1.25},
        {"[null]", false, "fixed", 1.25},
        {"[[1.5]]", false, "fixed", 1.25},
        {R"([{"scale":1.5}])", false, "fixed", 1.25},
        {"[0]", false, "fixed", 1.25},
        {"[-1.5]", false, "fixed", 1.25},
        {"[]", false, "fixed", 1.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        EXPECT_EQ(call("setUiScale", c.params), c.reply);
        const Json size = call("getUiSize");
        EXPECT_EQ(size["mode"], c.mode);
        EXPECT_DOUBLE_EQ(size["scale"].get<double>(), c.scale);
    }
}

TEST_F(UiSizeFunctionsTest, AutoOnASmallMonitorFitsTheScale) {
    fakeDisplay().window = {true, 144.0, 1366, 728};
    auto view = openView();
    EXPECT_EQ(call("setUiScale", "[1.0]"), true);
    EXPECT_EQ(call("setUiScale", R"(["auto"])"), true);
    const Json size = call("getUiSize");
    EXPECT_EQ(size["mode"], "auto");
    EXPECT_DOUBLE_EQ(size["scale"].get<double>(), 1.08);
    EXPECT_DOUBLE_EQ(size["autoScale"].get<double>(), 1.5);
    EXPECT_DOUBLE_EQ(size["fitScale"].get<double>(), 1.08);
    EXPECT_EQ(size["height"], 562);
    EXPECT_EQ(size["maxWidth"], 3555);
    EXPECT_TRUE(sizeOf(*view) == Steinberg::ViewRect(0, 0, 1123, 607));
}

TEST_F(UiSizeFunctionsTest, SetWindowSizeTakesTwoNumbersWithinTheLimit) {
    auto view = openView();
    struct Case {
        const char* params;
        bool reply;
        int32 width, height;  // the request afterwards
    };
    const Case cases[] = {
        {"[1200.4, 799.5]", true, 1200, 800},
        {"[100000, 100000]", true, 3840, 2400},
        {"[1, 1]", true, 860, 560},
        {"[1100, 700, 5]", true, 1100, 700},
        {"[100001, 800]", false, 1100, 700},
        {"[0, 800]", false, 1100, 700},
        {"[800, -1]", false, 1100, 700},
        {"[1e308, 800]", false, 1100, 700},
        {"[18446744073709551615, 800]", false, 1100, 700},
        {R"(["1200", 800])", false, 1100, 700},
        {"[1200, null]", false, 1100, 700},
        {"[true, 800]", false, 1100, 700},
        {"[1200]", false, 1100, 700},
        {"[]", false, 1100, 700},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        EXPECT_EQ(call("setWindowSize", c.params), c.reply);
        EXPECT_EQ(stored().width, c.width);
        EXPECT_EQ(stored().height, c.height);
    }
}

TEST_F(UiSizeFunctionsTest, ARefusedResizeAnswersFalse) {
    auto view = openView();
    frame.accept = false;
    EXPECT_EQ(call("setWindowSize", "[1200, 800]"), false);
    EXPECT_EQ(call("setUiScale", "[1.5]"), false);
    EXPECT_EQ(stored(), UiSize{});
    // A removed view is no open view.
    frame.accept = true;
    view->removed();
    EXPECT_EQ(call("setUiScale", "[1.5]"), false);
    EXPECT_EQ(call("getUiSize")["resizable"], false);
}

}  // namespace
}  // namespace BrevaneQZ::Testing
