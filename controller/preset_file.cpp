#include "preset_file.h"

#include "platform/c_locale.h"
#include "platform/files.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <system_error>

namespace BrevaneQZ {

namespace {

constexpr std::string_view kLineEnd = "\r\n";

bool isCSpace(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n'; }

// The text before the "=" as the C library's unsigned decimal conversion reads it (leading blanks,
// one "+", leading zeros), stopping exactly at the "=". Unlike that conversion, a minus sign or a
// number past 32 bits is no id: it would wrap around onto one.
std::optional<ParamId> parseId(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isCSpace(text[i])) ++i;
    if (i < text.size() && text[i] == '+') ++i;
    const char* last = text.data() + text.size();
    uint32_t id = 0;
    const auto [end, ec] = std::from_chars(text.data() + i, last, id);
    if (ec != std::errc{} || end != last || !isPresetParamId(id)) return std::nullopt;
    return static_cast<ParamId>(id);
}

// The C library's decimal conversion in the C locale: text after the number is ignored, text
// without one reads as 0.
double parseValue(std::string_view text) {
    const std::string terminated(text);
    return clampUnit(Platform::strtodC(terminated.c_str(), nullptr));
}

bool inList(ParamId id, std::span<const ParamId> list) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

}  // namespace

bool isPresetParamId(uint32_t id) {
    return std::find(kPresetParamIds.begin(), kPresetParamIds.end(), static_cast<ParamId>(id)) !=
           kPresetParamIds.end();
}

std::string formatPresetValue(double value) { return Platform::formatGeneralC(value, 9); }

std::vector<PresetValue> collectPresetValues(const std::function<double(ParamId)>& valueOf) {
    std::vector<PresetValue> values;
    values.reserve(kPresetParamIds.size());
    for (ParamId id : kPresetParamIds) values.push_back({static_cast<int32_t>(id), valueOf(id)});
    return values;
}

std::string formatPresetText(std::span<const PresetValue> values) {
    std::string text;
    text.append(kPresetFileHeader).append(kLineEnd);
    for (const PresetValue& v : values)
        text.append(std::to_string(static_cast<uint32_t>(v.id)))
            .append("=")
            .append(formatPresetValue(v.value))
            .append(kLineEnd);
    return text;
}

std::vector<PresetValue> parsePresetText(std::string_view text) {
    std::vector<PresetValue> lines;
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
        if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);

        if (line.empty() || line.front() == '#') continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const auto id = parseId(line.substr(0, eq));
        if (!id) continue;
        lines.push_back({static_cast<int32_t>(*id), parseValue(line.substr(eq + 1))});
    }
    return lines;
}

bool readPresetFile(const std::string& path, std::vector<PresetValue>& lines, std::string& error) {
    std::string text;
    if (!Platform::readRegularFile(path, kMaxPresetFileBytes, text, error)) return false;
    lines = parsePresetText(text);
    return true;
}

bool writePresetFile(const std::string& path, std::span<const PresetValue> values, std::string& error) {
    return Platform::replaceFile(path, formatPresetText(values), error);
}

bool applyPresetValues(std::span<const PresetValue> lines, const std::function<void(ParamId, double)>& apply,
                       const std::function<double(ParamId)>& current) {
    if (lines.empty()) return false;
    bool anyStereoBandOrLink = false, linkSplit = false, releaseLink = false;
    for (const PresetValue& line : lines) {
        const auto id = static_cast<ParamId>(line.id);
        apply(id, line.value);
        anyStereoBandOrLink |= inList(id, kStereoBandParamIds) || inList(id, kLinkSplitParamIds);
        linkSplit |= id == kLinkSplit;
        releaseLink |= id == kReleaseLink;
    }
    // A file of the core parameters only (written before mid/side and the bands existed).
    if (!anyStereoBandOrLink) {
        const auto defaults = stereoBandDefaults();
        for (size_t i = 0; i < defaults.size(); ++i) apply(kStereoBandParamIds[i], defaults[i]);
    }
    // Files from before the release link had its own control: one link for both.
    if (!linkSplit) apply(kLinkSplit, 0.0);
    if (!releaseLink) apply(kReleaseLink, current(kStereoLink));
    return true;
}

}  // namespace BrevaneQZ
