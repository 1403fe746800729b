#include "controller.h"

#include "preset_library.h"

#include "platform/new_file.h"
#include "platform/utf8_path.h"

#include <filesystem>
#include <system_error>

namespace BrevaneQZ {

using namespace Steinberg;

void BrevaneQZController::applyPresetValue(ParamId id, double value) {
    // Our own setParamNormalized first, so that a latency-changing value schedules the restart;
    // then the edit, which the host records and forwards to the processor.
    setParamNormalized(id, value);
    if (!componentHandler) return;
    beginEdit(id);
    performEdit(id, value);
    endEdit(id);
}

std::vector<PresetValue> BrevaneQZController::currentPresetValues() {
    return collectPresetValues([this](ParamId id) { return getParamNormalized(id); });
}

bool BrevaneQZController::loadPresetFile(const std::string& path) {
    std::vector<PresetValue> lines;
    std::string error;
    if (!readPresetFile(path, lines, error)) return false;
    return applyPresetValues(
        lines, [this](ParamId id, double value) { applyPresetValue(id, value); },
        [this](ParamId id) { return getParamNormalized(id); });
}

bool BrevaneQZController::savePresetFile(const std::string& path) {
    std::string error;
    return writePresetFile(path, currentPresetValues(), error);
}

void BrevaneQZController::recordLoadedPreset(const std::string& name) {
    // Read before the lock: it guards only the replacement.
    LoadedPreset record{name, currentPresetValues()};
    std::lock_guard lock(presetMutex);
    loadedPreset = std::move(record);
}

void BrevaneQZController::clearLoadedPreset(const std::string& name) {
    std::lock_guard lock(presetMutex);
    if (loadedPreset.name == name) loadedPreset = {};
}

LoadedPreset BrevaneQZController::copyLoadedPreset() const {
    std::lock_guard lock(presetMutex);
    return loadedPreset;
}

namespace {

namespace fs = std::filesystem;

// The file of an accepted name in the presets folder, made ready; false for a refused name
// (nothing on disk touched) or without a user data folder.
bool presetFileOf(const std::string& name, std::string& file) {
    if (!isValidPresetName(name)) return false;
    const std::string folder = ensurePresetsFolder();
    return !folder.empty() && presetFilePath(folder, name, file);
}

fs::file_type entryType(const std::string& file) {
    fs::path path;
    std::error_code ec;
    if (!Platform::checkedPathFromUtf8(file, path)) return fs::file_type::none;
    return fs::status(path, ec).type();
}

}  // namespace

bool BrevaneQZController::loadPreset(const std::string& name) {
    std::string file;
    if (!presetFileOf(name, file) || entryType(file) == fs::file_type::not_found) return false;
    if (!loadPresetFile(file)) return false;
    recordLoadedPreset(name);
    return true;
}

bool BrevaneQZController::savePreset(const std::string& name) {
    std::string file, folder;
    fs::path path;
    if (!presetFileOf(name, file) || !Platform::checkedPathFromUtf8(file, path) ||
        !Platform::checkedUtf8FromPath(path.parent_path(), folder))
        return false;
    // A name with "/" saves into its category's folder; the write reports what fails.
    Platform::createFolders(folder);
    if (!savePresetFile(file)) return false;
    recordLoadedPreset(name);
    return true;
}

bool BrevaneQZController::deletePreset(const std::string& name) {
    std::string file;
    fs::path path;
    // Only a file: a folder that happens to carry the extension is no preset.
    if (!presetFileOf(name, file) || entryType(file) != fs::file_type::regular ||
        !Platform::checkedPathFromUtf8(file, path))
        return false;
    std::error_code ec;
    if (!fs::remove(path, ec) || ec) return false;
    clearLoadedPreset(name);
    return true;
}

}  // namespace BrevaneQZ
