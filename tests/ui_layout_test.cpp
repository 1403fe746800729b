// The editor's layout rule: the logical size fitted into the available pixels, the scale lowered
// in auto mode, the pixel size rounded. Expected values are worked out by hand in exact
// arithmetic; the cases with an exact ratio (115/100 into 1150) catch a rule that loses a pixel
// or a percent to the floating-point error the 1e-9 offsets absorb.

#include "uisize/ui_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace BrevaneQZ {
namespace {

struct LayoutCase {
    const char* name;
    int32_t width, height;  // requested logical size
    int percent;            // the sanitised scale, as the view hands it over: percent x 0.01
    int32_t availableWidth, availableHeight;
    bool autoMode;
    UiLayout expected;  // with the scale again as percent x 0.01
    int expectedPercent;
};

TEST(UiLayout, FitsTheLogicalSizeAndScaleIntoTheAvailablePixels) {
    const LayoutCase cases[] = {
        // Work area 1366 x 728 at 144 DPI: fit 1246/860 vs 608/560 = 1.0857, lowered to 1.08.
        {"auto lowered to fit", 1040, 640, 150, 1246, 608, true, {0, 1040, 562, 1123, 607}, 108},
        // 1920 x 1040: fit 1.64, no lowering; 613 x 1.5 = 919.5 rounds up.
        {"auto, half pixel rounds away from zero", 1040, 640, 150, 1800, 920, true, {0, 1040, 613, 1560, 920}, 150},
        {"auto 2.0 without a work area", 1040, 640, 200, 0, 0, true, {0, 1040, 640, 2080, 1280}, 200},
        // 3840 / 4 = 960 and 2400 / 4 = 600 cap the logical size; fit 4.2857 leaves 4.0.
        {"auto 4.0 without a work area", 1040, 640, 400, 0, 0, true, {0, 960, 600, 3840, 2400}, 400},
        {"negative available counts as none", 1040, 640, 400, -5, -1, true, {0, 960, 600, 3840, 2400}, 400},
        // Fixed mode never lowers the scale: 560 x 2 is taller than the 960 available.
        {"fixed 2.0 taller than the work area", 1040, 640, 200, 1800, 960, false, {0, 900, 560, 1800, 1120}, 200},
        // Work area 800 x 600: fit 680/860 = 0.7907 -> 0.79; 860 x 0.79 = 679.4, 607 x 0.79 = 479.53.
        {"auto 1.0 on a small screen", 1040, 640, 100, 680, 480, true, {0, 860, 607, 679, 480}, 79},
        // Fit 0.44 is below the floor 0.75; the minimum size stays.
        {"auto never below 0.75", 1040, 640, 100, 380, 280, true, {0, 860, 560, 645, 420}, 75},
        {"one available pixel", 1040, 640, 100, 1, 1, true, {0, 860, 560, 645, 420}, 75},
        {"fixed 0.75 keeps the minimum", 1040, 640, 75, 380, 280, false, {0, 860, 560, 645, 420}, 75},
        // Auto mode lowers only a scale above the fit: exactly 1.0 at 860 x 560 available.
        {"auto at exactly the fit", 1040, 640, 100, 860, 560, true, {0, 860, 560, 860, 560}, 100},
        {"auto one pixel short of the fit", 1040, 640, 100, 859, 560, true, {0, 867, 565, 858, 559}, 99},
        // Requests are clamped to 860..3840 x 560..2400.
        {"request below the minimum", 500, 300, 100, 0, 0, false, {0, 860, 560, 860, 560}, 100},
        {"request above the maximum", 5000, 9000, 100, 0, 0, false, {0, 3840, 2400, 3840, 2400}, 100},
        {"available above the maximum", 5000, 9000, 100, 5000, 3000, true, {0, 3840, 2400, 3840, 2400}, 100},
        {"largest fixed request", 3840, 2400, 200, 0, 0, false, {0, 1920, 1200, 3840, 2400}, 200},
        // The fit offsets: 1763 / 860 is exactly 2.05 and 616 / 560 exactly 1.10.
        {"fit of width exactly 2.05", 1040, 640, 300, 1763, 0, true, {0, 860, 640, 1763, 1312}, 205},
        {"fit of height exactly 1.10", 1040, 640, 150, 0, 616, true, {0, 1040, 560, 1144, 616}, 110},
        // The logical offsets: 1150 / 1.15 is exactly 1000 and 690 / 1.15 exactly 600.
        {"logical size exactly 1000 x 600", 1040, 640, 115, 1150, 690, false, {0, 1000, 600, 1150, 690}, 115},
        // 1300 / 1.3 is exactly 1000.
        {"logical width exactly 1000 at 1.3", 1040, 640, 130, 1300, 0, false, {0, 1000, 640, 1300, 832}, 130},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        const UiLayout got = computeUiLayout(c.width, c.height, c.percent * 0.01, c.availableWidth,
                                             c.availableHeight, c.autoMode);
        EXPECT_DOUBLE_EQ(got.scale, c.expectedPercent * 0.01);
        EXPECT_EQ(got.width, c.expected.width);
        EXPECT_EQ(got.height, c.expected.height);
        EXPECT_EQ(got.pixelWidth, c.expected.pixelWidth);
        EXPECT_EQ(got.pixelHeight, c.expected.pixelHeight);
    }
}

TEST(UiLayout, AvailablePixelsAreTheWorkAreaLessTheMargin) {
    struct Case {
        int32_t workArea, available;
    };
    for (const Case c : {Case{0, 0}, Case{-100, 0}, Case{1, 1}, Case{120, 1}, Case{121, 1}, Case{122, 2},
                         Case{1366, 1246}, Case{5000, 4880}}) {
        EXPECT_EQ(availablePixels(c.workArea), c.available) << c.workArea;
    }
}

TEST(UiLayout, FloorAtMostNeverConvertsAnOutOfRangeValue) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double x;
        int32_t limit, expected;
    };
    for (const Case c : {Case{1200.9999, 3840, 1200}, Case{3840.5, 3840, 3840}, Case{1e300, 3840, 3840},
                         Case{inf, 2400, 2400}, Case{std::nan(""), 2400, 2400}, Case{-1e300, 3840, INT32_MIN},
                         Case{-0.5, 3840, -1}}) {
        EXPECT_EQ(floorAtMost(c.x, c.limit), c.expected) << c.x;
    }
}

}  // namespace
}  // namespace BrevaneQZ
