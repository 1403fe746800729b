#pragma once
// How the editor's requested logical size and scale become a window: the logical size is fitted
// into the available pixels, auto mode lowers the scale until the smallest editor fits, and the
// pixel size follows from both. Plain C++.

#include <cstdint>

namespace BrevaneQZ {

struct UiLayout {
    double scale = 1.0;
    int32_t width = 1040;  // logical pixels
    int32_t height = 640;
    int32_t pixelWidth = 1040;
    int32_t pixelHeight = 640;
    bool operator==(const UiLayout&) const = default;
};

// The pixels a window may take on a monitor: the work area less a margin of 120 each way, at
// least 1; 0 when the work area is unknown (0).
int32_t availablePixels(int32_t workArea);

// floor(x) no larger than limit, computed in double so that a huge or non-finite x never reaches
// the integer conversion (NaN gives limit).
int32_t floorAtMost(double x, int32_t limit);

// width and height are the requested logical size, scale a sanitised scale, the available sizes
// 0 or less when unknown (counted as 3840 x 2400). The scale is lowered only in auto mode and
// never below 0.75; the logical size never goes below 860 x 560, so the window may be larger than
// the available area.
UiLayout computeUiLayout(int32_t width, int32_t height, double scale, int32_t availableWidth, int32_t availableHeight,
                         bool autoMode);

}  // namespace BrevaneQZ
