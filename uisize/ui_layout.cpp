/*
 * Fits a requested editor size into the pixels a monitor offers. computeUiLayout settles the scale
 * first, then the logical size at that scale, then the pixel size from both. The functions share
 * no state, and the scale passed in must be above zero because its reciprocal is taken.
 */
#include "ui_layout.h"

#include "ui_size.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace BrevaneQZ {

namespace {

constexpr int32_t kWorkAreaMargin = 120;
// Keeps a ratio that lands a hair under a whole number from losing that pixel or percent.
constexpr double kEpsilon = 1e-9;

}  // namespace

int32_t floorAtMost(double x, int32_t limit) {
    const double floored = std::floor(x);
    // Negated so that NaN, which compares false, also ends here.
    if (!(floored < limit)) return limit;
    return floored > INT32_MIN ? static_cast<int32_t>(floored) : INT32_MIN;
}

int32_t availablePixels(int32_t workArea) {
    return workArea > 0 ? std::max(workArea - kWorkAreaMargin, 1) : 0;
}

UiLayout computeUiLayout(int32_t width, int32_t height, double scale, int32_t availableWidth, int32_t availableHeight,
                         bool autoMode) {
    const int32_t aw = availableWidth <= 0 ? kMaxUiWidth : std::min(availableWidth, kMaxUiWidth);
    const int32_t ah = availableHeight <= 0 ? kMaxUiHeight : std::min(availableHeight, kMaxUiHeight);
    if (autoMode) {
        // Reciprocals multiplied, as the rule is written: dividing can differ in the last bit.
        const double fit = std::min(aw * (1.0 / kMinUiWidth), ah * (1.0 / kMinUiHeight));
        // Rounded down to whole percent so the smallest editor still fits. A work area of 1920 x
        // 1080 leaves 1800 x 960, fit is 960 / 560 = 1.714, and a scale of 2.0 becomes 1.71.
        if (scale > fit) scale = std::max(std::floor(fit * 100.0 + kEpsilon) * 0.01, 0.75);
    }
    UiLayout layout;
    layout.scale = scale;
    const double inverse = 1.0 / scale;
    // At scale 1.71, 1800 pixels hold 1052 logical ones: a requested width of 1200 shrinks to
    // 1052, while 1000 stays.
    layout.width = std::max(kMinUiWidth, floorAtMost(aw * inverse + kEpsilon,
                                                     std::clamp(width, kMinUiWidth, kMaxUiWidth)));
    layout.height = std::max(kMinUiHeight, floorAtMost(ah * inverse + kEpsilon,
                                                       std::clamp(height, kMinUiHeight, kMaxUiHeight)));
    layout.pixelWidth = static_cast<int32_t>(std::min(std::lround(layout.width * scale), long{kMaxUiWidth}));
    layout.pixelHeight = static_cast<int32_t>(std::min(std::lround(layout.height * scale), long{kMaxUiHeight}));
    return layout;
}

}  // namespace BrevaneQZ
