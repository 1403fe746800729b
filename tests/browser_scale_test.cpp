// The editor's scale in the real browser: the controller's "editor" view on an X display whose DPI
// a desktop set (the Xft.dpi resource, an XSETTINGS manager, GTK's scale variables in the session),
// the fixture page (its own bundle's Resources) reporting its CSS viewport and the view's size, and
// a screenshot measuring the page's 200 x 100 CSS pixel box in device pixels. One CSS pixel must be
// the view's scale in device pixels, whatever else the desktop says, and the text of the tooltips
// GTK draws for the page follows the same scale.

#include "editor_in_browser.h"

#include "engine/parameters.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>

namespace BrevaneQZ {
namespace {

using namespace Testing;
using namespace Steinberg;
using namespace Steinberg::Vst;
using Json = nlohmann::json;

constexpr uint32_t kBoxColour = 0x3366CC;  // the page's box, 200 x 100 CSS pixels at its top left
constexpr int kBoxWidth = 200, kBoxHeight = 100;
constexpr double kPageScale = 1.25;  // what the page switches to with "setUiScale"

class EditorScale : public EditorInBrowserSuite {
protected:
    EditorScale() : EditorInBrowserSuite(2200, 1400) {}
    // A screen large enough that no scale up to 2 is lowered to fit the work area.
    static void SetUpTestSuite() { server = new XvfbServer("3840x2400x24"); }

    void TearDown() override {
        if (view) view->removed();
        view = nullptr;
        EditorInBrowserSuite::TearDown();
        EXPECT_TRUE(removeXResources());
    }

    // Opens the editor and waits for the page's first report.
    void open() {
        view = owned(controller->createView(ViewType::kEditor));
        ASSERT_TRUE(view);
        ASSERT_EQ(view->setFrame(&frame), kResultOk);
        ASSERT_EQ(view->attached(window.handle(), kPlatformTypeX11EmbedWindowID), kResultOk);
        ASSERT_TRUE(loop.serveUntil([&] { return peer.has("loaded"); }, kLoadTimeout)) << "the page did not report";
    }

    // Moving the input gain is the page's cue to switch to 1.25 and report again.
    void rescale() {
        controller->setParamNormalized(kInputGain, 0.25);
        ASSERT_TRUE(loop.serveUntil([&] { return peer.has("scaled"); }, kReplyTimeout)) << "the page did not rescale";
        ASSERT_TRUE(peer.reports["scaled"].is_object()) << "the page's setUiScale failed";
    }

    // The page's report against the view: its viewport is the logical size, a CSS pixel the
    // applied scale in device pixels, and the box measures that on the screen.
    void expectScale(const std::string& key, double scale, const std::string& artifact) {
        SCOPED_TRACE(key);
        const Json& r = peer.reports[key];
        EXPECT_NEAR(r["scale"].get<double>(), scale, 1e-9);
        EXPECT_EQ(r["innerWidth"], r["width"]);
        EXPECT_EQ(r["innerHeight"], r["height"]);
        // WebKitGTK keeps the page's zoom out of devicePixelRatio: this is GTK's window scale.
        EXPECT_EQ(r["devicePixelRatio"], 1);
        ViewRect rect;
        ASSERT_EQ(view->getSize(&rect), kResultOk);
        EXPECT_EQ(rect.getWidth(), std::lround(r["width"].get<int>() * scale));
        EXPECT_EQ(rect.getHeight(), std::lround(r["height"].get<int>() * scale));

        loop.serveFor(std::chrono::milliseconds(300));  // the page paints at its final size
        const auto artifacts = std::filesystem::path(BREVANEQZ_TEST_ARTIFACTS);
        std::filesystem::create_directories(artifacts);
        EXPECT_TRUE(window.writePng((artifacts / artifact).string()));
        const auto box = window.boundsOfColour(kBoxColour);
        EXPECT_EQ(box.x, 0);
        EXPECT_EQ(box.y, 0);
        EXPECT_EQ(box.width, std::lround(kBoxWidth * scale));
        EXPECT_EQ(box.height, std::lround(kBoxHeight * scale));
    }

    // The width of the tooltip GTK shows for the box's title when the pointer moves onto the box;
    // 0 when none showed. The pointer then moves on to the page beside the box, and the tooltip goes.
    int tooltipWidth() {
        std::vector<HostWindow::Area> shown;
        for (int step = 0; step < 3; ++step) {
            window.movePointer(20 + 4 * step, 20 + 4 * step);
            loop.serveFor(std::chrono::milliseconds(20));
        }
        const bool appeared =
            loop.serveUntil([&] { return !(shown = window.popups()).empty(); }, std::chrono::milliseconds(5000));
        window.movePointer(300, 300);
        EXPECT_TRUE(appeared) << "no tooltip showed";
        EXPECT_TRUE(loop.serveUntil([&] { return window.popups().empty(); }, std::chrono::milliseconds(5000)))
            << "the tooltip stayed";
        return appeared && shown.size() == 1 ? shown[0].width : 0;
    }

    IPtr<IPlugView> view;
};

struct DesktopCase {
    const char* name;
    int dpi;                  // the Xft.dpi resource
    const char* gdkScale;     // GDK_SCALE in the host's session, or none
    const char* gdkDpiScale;  // GDK_DPI_SCALE in the host's session, or none
};

void PrintTo(const DesktopCase& c, std::ostream* out) { *out << c.name; }

class EditorScaleAtDpi : public EditorScale, public ::testing::WithParamInterface<DesktopCase> {};

TEST_P(EditorScaleAtDpi, OneCssPixelIsTheViewsScaleBeforeAndAfterTheUserChangesIt) {
    const DesktopCase& c = GetParam();
    ASSERT_TRUE(mergeXResources("Xft.dpi: " + std::to_string(c.dpi) + "\n")) << "xrdb is missing or failed";
    const ScopedEnv gdkScale("GDK_SCALE", c.gdkScale);
    const ScopedEnv gdkDpiScale("GDK_DPI_SCALE", c.gdkDpiScale);

    open();
    const double dpiScale = c.dpi / 96.0;
    EXPECT_NEAR(peer.reports["loaded"]["autoScale"].get<double>(), dpiScale, 1e-9);
    expectScale("loaded", dpiScale, std::string("browser-scale-") + c.name + ".png");
    const int tooltipBefore = tooltipWidth();

    rescale();
    expectScale("scaled", kPageScale, std::string("browser-scale-") + c.name + "-125.png");
    // GTK draws the tooltip itself; its text follows the view's scale as the page does.
    const int tooltipAfter = tooltipWidth();
    EXPECT_EQ(tooltipAfter > tooltipBefore, kPageScale > dpiScale) << tooltipBefore << " -> " << tooltipAfter;
    EXPECT_EQ(tooltipAfter < tooltipBefore, kPageScale < dpiScale) << tooltipBefore << " -> " << tooltipAfter;
}

INSTANTIATE_TEST_SUITE_P(Desktops, EditorScaleAtDpi,
                         ::testing::Values(DesktopCase{"dpi96", 96, nullptr, nullptr},
                                           DesktopCase{"dpi120", 120, nullptr, nullptr},
                                           DesktopCase{"dpi144", 144, nullptr, nullptr},
                                           DesktopCase{"dpi192", 192, nullptr, nullptr},
                                           DesktopCase{"dpi144GdkScales", 144, "2", "1.5"},
                                           DesktopCase{"dpi192GdkScale", 192, "2", nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EditorScale, TheDesktopsSettingsManagerNeitherScalesThePageNorRescalesItWhileOpen) {
    // A settings manager that announces 144 dpi and a window scale of 2 where no Xft.dpi resource
    // is: the plug-in reads the resource alone, so the view's scale is 1, and neither the page nor
    // its window may be scaled by the manager's.
    XSettingsManager settings;
    ASSERT_TRUE(settings.running());
    settings.publish({{"Xft/DPI", 144 * 1024}, {"Gdk/WindowScalingFactor", 2}});
    open();
    EXPECT_NEAR(peer.reports["loaded"]["autoScale"].get<double>(), 1.0, 1e-9);
    expectScale("loaded", 1.0, "browser-scale-xsettings.png");

    // The user changes the desktop's text scale while the editor is open, then the editor's.
    settings.publish({{"Xft/DPI", 192 * 1024}, {"Gdk/WindowScalingFactor", 2}});
    loop.serveFor(std::chrono::milliseconds(500));
    rescale();
    expectScale("scaled", kPageScale, "browser-scale-xsettings-125.png");
}

}  // namespace
}  // namespace BrevaneQZ
