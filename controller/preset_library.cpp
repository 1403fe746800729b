#include "preset_library.h"

#include "factory_presets.h"

#include "platform/files.h"
#include "platform/new_file.h"
#include "platform/user_data_folder.h"
#include "platform/user_profile.h"
#include "platform/utf8_path.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace BrevaneQZ {

namespace fs = std::filesystem;

namespace {

bool onlyDotsAndBlanks(std::string_view part) {
    return part.find_first_not_of(". ") == std::string_view::npos;
}

// The library's own rules, on the UTF-8 name.
bool followsNameRules(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.back() == '/') return false;
    if (name.find("//") != std::string_view::npos || name.find('\\') != std::string_view::npos) return false;
    for (std::size_t begin = 0; begin <= name.size();) {
        const std::size_t end = std::min(name.find('/', begin), name.size());
        if (onlyDotsAndBlanks(name.substr(begin, end - begin))) return false;
        begin = end + 1;
    }
    return true;
}

template <class Char>
Char upper(Char c) {
    return c >= 'a' && c <= 'z' ? static_cast<Char>(c - 'a' + 'A') : c;
}

template <class Char>
bool equalsUpper(std::basic_string_view<Char> text, std::string_view word) {
    if (text.size() != word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (upper(text[i]) != static_cast<Char>(word[i])) return false;
    return true;
}

// Windows opens a device for these names whatever follows the first dot and whatever blanks
// end the rest: "con", "NUL.txt", "com1 .x", and COM or LPT with a superscript digit.
template <class Char>
bool isDeviceName(std::basic_string_view<Char> part) {
    auto base = part.substr(0, part.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    for (std::string_view word : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (equalsUpper(base, word)) return true;
    if (base.size() < 4) return false;
    const auto stem = base.substr(0, 3);
    if (!equalsUpper(stem, "COM") && !equalsUpper(stem, "LPT")) return false;
    const auto digit = base.substr(3);
    if (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') return true;
    // Superscript one, two and three: U+00B9, U+00B2, U+00B3 (two bytes in UTF-8).
    auto superscript = [](auto c) { return c == 0xB9 || c == 0xB2 || c == 0xB3; };
    if constexpr (sizeof(Char) == 1) {
        return digit.size() == 2 && static_cast<unsigned char>(digit[0]) == 0xC2 &&
               superscript(static_cast<unsigned char>(digit[1]));
    } else {
        return digit.size() == 1 && superscript(static_cast<unsigned>(digit[0]));
    }
}

// One folder or file name as the file system spells it.
template <class Char>
bool isSafePart(std::basic_string_view<Char> part) {
    if (part.empty()) return false;
    bool onlyDots = true;
    for (const Char c : part) {
        const auto u = static_cast<std::make_unsigned_t<Char>>(c);
        if (u < 0x20 || u == 0x7F || c == ':' || c == '/' || c == '\\') return false;
        onlyDots = onlyDots && (c == '.' || c == ' ');
    }
    return !onlyDots && !isDeviceName(part);
}

// The name as the relative path of its file, each part checked in the file system's encoding.
bool relativeFilePath(const std::string& name, fs::path& relative) {
    if (!followsNameRules(name)) return false;
    std::string file = name;
    file.append(kPresetExtension);
    fs::path path;
    if (!Platform::checkedPathFromUtf8(file, path) || path.has_root_path() || path.empty()) return false;
    std::size_t parts = 0;
    for (const fs::path& part : path) {
        using Char = fs::path::value_type;
        if (!isSafePart(std::basic_string_view<Char>(part.native()))) return false;
        ++parts;
    }
    // Every "/" must have made a part: a path that folds two of them into one is not this name.
    if (parts != static_cast<std::size_t>(std::count(name.begin(), name.end(), '/')) + 1) return false;
    relative = std::move(path);
    return true;
}

// Whether `inner`, with links resolved, lies below `folder`, with links resolved.
bool staysInside(const fs::path& folder, const fs::path& inner) {
    std::error_code ec;
    const fs::path base = fs::weakly_canonical(folder, ec);
    if (ec || base.empty()) return false;
    const fs::path resolved = fs::weakly_canonical(inner, ec);
    if (ec) return false;
    auto b = base.begin(), r = resolved.begin();
    for (; b != base.end(); ++b, ++r) {
        // A trailing separator shows as an empty last element.
        if (b->empty() && std::next(b) == base.end()) break;
        if (r == resolved.end() || *r != *b) return false;
    }
    return r != resolved.end();
}

bool isEntryMissing(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() == fs::file_type::not_found;
}

bool hasPresetExtension(const std::string& fileName) {
    return fileName.size() > kPresetExtension.size() && fileName.ends_with(kPresetExtension);
}

// The names of the preset files directly in `folder`, prefixed, that loading accepts.
std::vector<std::string> presetsIn(const std::string& presets, const fs::path& folder, const std::string& prefix) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string fileName, path;
        if (!Platform::checkedUtf8FromPath(it->path().filename(), fileName) || !hasPresetExtension(fileName)) continue;
        std::error_code typeError;
        if (!it->is_regular_file(typeError)) continue;
        const std::string name = prefix + fileName.substr(0, fileName.size() - kPresetExtension.size());
        if (isValidPresetName(name) && presetFilePath(presets, name, path)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

bool isValidPresetName(const std::string& name) {
    fs::path relative;
    return relativeFilePath(name, relative);
}

bool presetFilePath(const std::string& folder, const std::string& name, std::string& path) {
    fs::path base, relative;
    if (folder.empty() || !Platform::checkedPathFromUtf8(folder, base) || !relativeFilePath(name, relative))
        return false;
    const fs::path file = base / relative;
    if (!staysInside(base, file)) return false;
    return Platform::checkedUtf8FromPath(file, path);
}

std::string ensurePresetsFolder() {
    const std::string folder = Platform::presetsFolder();
    fs::path path;
    if (folder.empty() || !Platform::checkedPathFromUtf8(folder, path)) return {};
    const bool existed = !isEntryMissing(path);
    if (Platform::createFolders(folder) && !existed) installFactoryPresets(folder);
    return folder;
}

void installFactoryPresets(const std::string& folder) {
    for (const FactoryPreset& preset : factoryPresets()) {
        const std::string category = folder + Platform::kPathSeparator + preset.category;
        if (!Platform::createFolders(category)) continue;
        std::string error;
        Platform::replaceFile(category + Platform::kPathSeparator + preset.name + std::string(kPresetExtension),
                              factoryPresetText(preset), error);
    }
}

std::vector<PresetCategory> listPresets() {
    const std::string folder = ensurePresetsFolder();
    fs::path base;
    if (folder.empty() || !Platform::checkedPathFromUtf8(folder, base)) return {};

    std::vector<PresetCategory> categories;
    std::error_code ec;
    fs::directory_iterator it(base, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string category;
        std::error_code typeError;
        if (!it->is_directory(typeError) || !Platform::checkedUtf8FromPath(it->path().filename(), category)) continue;
        std::vector<std::string> names = presetsIn(folder, it->path(), category + "/");
        // The page gets the file names only, the category beside them.
        for (std::string& name : names) name.erase(0, category.size() + 1);
        if (!names.empty()) categories.push_back({std::move(category), std::move(names)});
    }
    std::sort(categories.begin(), categories.end(),
              [](const PresetCategory& a, const PresetCategory& b) { return a.category < b.category; });

    std::vector<std::string> custom = presetsIn(folder, base, "");
    if (!custom.empty()) categories.insert(categories.begin(), {std::string(kCustomCategory), std::move(custom)});
    return categories;
}

}  // namespace BrevaneQZ
