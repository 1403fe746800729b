/*
 * Turns an editor size into one line of text and back, and keeps that line in a file. Both
 * directions pass through sanitizeUiSize, so neither an edited file nor an odd caller brings an
 * out-of-range size into the program or onto the disk. Nothing here keeps state between calls.
 */
#include "ui_size.h"

#include "platform/files.h"
#include "platform/user_data_folder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace BrevaneQZ {

namespace {

double roundedScale(double scale, double max) {
    // Has to come before the clamp, which would let NaN through and turn zero or a negative scale
    // into 0.75 instead of 1.0.
    if (!std::isfinite(scale) || !(scale > 0.0)) return 1.0;
    return std::clamp(std::round(scale * 100.0) * 0.01, 0.75, max);
}

// A whole decimal token in 1..100000, as strtol reads it (a sign is accepted, nothing after the
// digits is).
bool parseSizeNumber(std::string_view token, long& out) {
    // strtol needs a terminating null, which a view into the line lacks.
    const std::string text(token);
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // Trailing characters, as in "12px", leave end short of the text's end. A number too large for
    // long comes back as the type's limit and fails the range test.
    if (end != text.c_str() + text.size() || value < 1 || value > 100000) return false;
    out = value;
    return true;
}

bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

double sanitizeUiScale(double scale) { return roundedScale(scale, 4.0); }
double sanitizeFixedUiScale(double scale) { return roundedScale(scale, 2.0); }

UiSize sanitizeUiSize(const UiSize& size) {
    UiSize out;
    out.mode = size.mode == kUiModeFixed ? kUiModeFixed : kUiModeAuto;
    out.scale = out.mode == kUiModeFixed ? sanitizeFixedUiScale(size.scale) : sanitizeUiScale(size.scale);
    out.width = std::clamp(size.width, kMinUiWidth, kMaxUiWidth);
    out.height = std::clamp(size.height, kMinUiHeight, kMaxUiHeight);
    return out;
}

bool parseUiSizeLine(std::string_view line, UiSize& out) {
    std::array<std::string_view, 4> tokens;
    size_t count = 0;
    // Stops after four tokens, so whatever follows them on the line is ignored.
    for (size_t pos = 0; pos < line.size() && count < tokens.size();) {
        if (isSeparator(line[pos])) {
            ++pos;
            continue;
        }
        size_t end = pos;
        while (end < line.size() && !isSeparator(line[end])) ++end;
        tokens[count++] = line.substr(pos, end - pos);
        pos = end;
    }
    if (count < tokens.size()) return false;

    UiSize size;
    if (tokens[0] == "auto")
        size.mode = kUiModeAuto;
    else if (tokens[0] == "fixed")
        size.mode = kUiModeFixed;
    else
        return false;
    long percent = 0, width = 0, height = 0;
    if (!parseSizeNumber(tokens[1], percent) || !parseSizeNumber(tokens[2], width) ||
        !parseSizeNumber(tokens[3], height))
        return false;
    size.scale = percent * 0.01;
    size.width = static_cast<int32_t>(width);
    size.height = static_cast<int32_t>(height);
    // For example, "fixed 300 1200 100" gives scale 2.0, width 1200 and height 560.
    out = sanitizeUiSize(size);
    return true;
}

std::string formatUiSizeLine(const UiSize& size) {
    const UiSize s = sanitizeUiSize(size);
    return std::string(s.mode == kUiModeFixed ? "fixed" : "auto") + ' ' + std::to_string(std::lround(s.scale * 100.0)) +
           ' ' + std::to_string(s.width) + ' ' + std::to_string(s.height);
}

UiSize readUiSizeFile() {
    const std::string path = Platform::uiSizeFilePath();
    std::string text, error;
    UiSize size;
    if (path.empty() || !Platform::readRegularFile(path, kMaxUiSizeFileBytes, text, error)) return size;
    // Without a newline, find gives npos and the whole text is the line; a CR before the newline
    // counts as a separator. A failed parse leaves size at its defaults.
    parseUiSizeLine(std::string_view(text).substr(0, text.find('\n')), size);
    return size;
}

void writeUiSizeFile(const UiSize& size) {
    const std::string path = Platform::uiSizeFilePath();
    if (path.empty()) return;
    std::string error;
    Platform::replaceFileCreatingFolders(path, formatUiSizeLine(size) + "\r\n", error);
}

}  // namespace BrevaneQZ
