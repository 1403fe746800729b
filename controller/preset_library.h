#pragma once
// The preset library: the presets folder in the user data folder, preset names and the files they
// stand for, the listing by category, and the factory presets installed when the folder is first
// created. A preset is named by its path below the folder without the extension, "/" between
// folders: a file directly in the folder is a "Custom" preset, one in a sub-folder belongs to the
// category of that folder's name. Names and paths are UTF-8.

#include <string>
#include <string_view>
#include <vector>

namespace BrevaneQZ {

inline constexpr std::string_view kPresetExtension = ".brevaneqzpreset";
inline constexpr std::string_view kCustomCategory = "Custom";

struct PresetCategory {
    std::string category;
    std::vector<std::string> names;
};

// A name the library accepts: not empty, no "/" at either end, no "//" or backslash, every part
// holding a character other than "." and blank; and, checked on the name as the file system
// spells it, no part that would leave the folder or name something else: no control character,
// no colon (a drive or a stream), no reserved device name (CON, NUL, COM1 ...) in any case and
// with or without an extension. The same on every platform, so a preset name travels.
bool isValidPresetName(const std::string& name);

// The presets folder, created when missing; when nothing existed there before, the factory
// presets are installed into it. Empty without a user data folder.
std::string ensurePresetsFolder();

// The file of a valid name in the folder, when it stays inside the folder once links are
// resolved. False for an invalid name or one that would lead outside.
bool presetFilePath(const std::string& folder, const std::string& name, std::string& path);

// Writes every factory preset into a sub-folder of its category; what cannot be written is skipped.
void installFactoryPresets(const std::string& folder);

// The presets of the folder, made ready first: "Custom" first when it has names, then the other
// categories; categories and names sorted byte by byte. Only names that loading accepts are
// listed, so a file name that is not UTF-8 or not a valid name is left out.
std::vector<PresetCategory> listPresets();

}  // namespace BrevaneQZ
