#pragma once
// Preset text files: a header line and one "id=value" line per stored parameter, CR LF line ends,
// numbers in the C locale; and the reader, which is more lenient than the writer. Plain C++, so
// that the controller and the render tool read presets the same way.

#include "engine/parameters.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace BrevaneQZ {

struct PresetValue {
    int32_t id = 0;      // a ParamId
    double value = 0.0;  // normalized, 0..1
};

// The preset last loaded or saved: the name as the page gave it (empty: none recorded) and the
// values of that moment, in list order.
struct LoadedPreset {
    std::string name;
    std::vector<PresetValue> values;
};

inline constexpr std::string_view kPresetFileHeader = "# BrevaneQZ preset";
// Far above the ~400 bytes a written preset takes; keeps a wrong file from being read whole.
inline constexpr std::size_t kMaxPresetFileBytes = 64 * 1024;

inline constexpr std::size_t kPresetParamCount =
    kCoreParamIds.size() + kStereoBandParamIds.size() + kLinkSplitParamIds.size();

// The three id lists joined: the preset parameters in the order every preset walk takes them.
inline constexpr std::array<ParamId, kPresetParamCount> kPresetParamIds = [] {
    std::array<ParamId, kPresetParamCount> ids{};
    std::size_t n = 0;
    for (ParamId id : kCoreParamIds) ids[n++] = id;
    for (ParamId id : kStereoBandParamIds) ids[n++] = id;
    for (ParamId id : kLinkSplitParamIds) ids[n++] = id;
    return ids;
}();

bool isPresetParamId(uint32_t id);

// The value text of a line: %.9g in the C locale.
std::string formatPresetValue(double value);

// (id, valueOf(id)) for every preset parameter, in list order.
std::vector<PresetValue> collectPresetValues(const std::function<double(ParamId)>& valueOf);

// The file's bytes: the header, then one line per value in the given order, each ended by CR LF.
std::string formatPresetText(std::span<const PresetValue> values);

// The accepted value lines, in file order, values clamped to 0..1.
std::vector<PresetValue> parsePresetText(std::string_view text);

// Reads a preset file of at most kMaxPresetFileBytes into its accepted lines (possibly none).
// False with a one-line reason when the file cannot be read.
bool readPresetFile(const std::string& path, std::vector<PresetValue>& lines, std::string& error);

// Writes the values as a preset file, replacing an existing one only once the new one is complete.
bool writePresetFile(const std::string& path, std::span<const PresetValue> values, std::string& error);

// Applies the accepted lines in order, then what the file lacked: the stereo/band defaults when
// it names none of the second and third lists, Link Split off, and Release Link following Stereo
// Link. current reads a parameter's value after the file's values were applied. False, and
// nothing applied, when there are no lines.
bool applyPresetValues(std::span<const PresetValue> lines, const std::function<void(ParamId, double)>& apply,
                       const std::function<double(ParamId)>& current);

}  // namespace BrevaneQZ
