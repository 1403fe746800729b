#pragma once
// The editor's requested size, the rules that keep it sane, and the file "ui-size.txt" in the
// user data folder that carries the last closed editor's size to the next instance and run.
// Plain C++: the controller's state chunk uses the same record and rules.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace BrevaneQZ {

inline constexpr int32_t kUiModeAuto = 0;
inline constexpr int32_t kUiModeFixed = 1;

inline constexpr int32_t kMinUiWidth = 860, kMaxUiWidth = 3840;
inline constexpr int32_t kMinUiHeight = 560, kMaxUiHeight = 2400;

struct UiSize {
    int32_t mode = kUiModeAuto;  // kUiModeAuto or kUiModeFixed
    // Fixed mode: the user's scale. Auto mode: the scale in effect when the size was stored (the
    // layout itself follows the DPI or the host's scale).
    double scale = 1.0;
    int32_t width = 1040;  // logical pixels
    int32_t height = 640;
    bool operator==(const UiSize&) const = default;
};

// 1.0 for a scale that is not finite or not above 0; otherwise rounded to whole percent (halves
// away from zero) and kept within 0.75..4.0. For DPI and host scales and auto-mode sizes.
double sanitizeUiScale(double scale);
// The same within 0.75..2.0, for fixed-mode sizes.
double sanitizeFixedUiScale(double scale);

// Mode 0 or 1 (anything else is auto), the scale by the rule of its mode, width and height
// clamped to their ranges.
UiSize sanitizeUiSize(const UiSize& size);

// A first line of the size file: "auto" or "fixed", then the scale in percent, the width and the
// height, separated by blanks, each number a whole decimal in 1..100000. The result is sanitised;
// out is written only on success.
bool parseUiSizeLine(std::string_view line, UiSize& out);
// The line for a size, sanitised first, without its line end: e.g. "fixed 125 1200 760".
std::string formatUiSizeLine(const UiSize& size);

// Far above the ~25 bytes of a written file; a larger file is not ours.
inline constexpr std::size_t kMaxUiSizeFileBytes = 4096;

// The size in the file's first line; the defaults without a profile folder or a readable,
// well-formed file.
UiSize readUiSizeFile();
// Writes the size as the file's one line, ended by CR LF, creating the folders on the way. The
// previous file is replaced only once the new one is complete. Failures are silent: the size is
// then simply not remembered across instances.
void writeUiSizeFile(const UiSize& size);

}  // namespace BrevaneQZ
