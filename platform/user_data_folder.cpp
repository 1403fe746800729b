#include "user_data_folder.h"

#include "platform/user_profile.h"

#include <initializer_list>

namespace BrevaneQZ::Platform {

namespace {

// Joins names below a folder with the platform's separator; an empty folder stays empty, so
// that no caller ever gets a bare suffix that would resolve against the current folder.
std::string below(std::string folder, std::initializer_list<const char*> names) {
    if (folder.empty()) return folder;
    for (const char* name : names) {
        folder += kPathSeparator;
        folder += name;
    }
    return folder;
}

}  // namespace

std::string userDataFolder() { return below(userProfileFolder(), {"Documents", "BrevaneQZ"}); }

std::string reportsFolder() { return below(userDataFolder(), {"reports"}); }
std::string presetsFolder() { return below(userDataFolder(), {"presets"}); }
std::string updateSettingsPath() { return below(userDataFolder(), {"update-settings.txt"}); }
std::string updateCachePath() { return below(userDataFolder(), {"update-cache.txt"}); }
std::string uiSizeFilePath() { return below(userDataFolder(), {"ui-size.txt"}); }

}  // namespace BrevaneQZ::Platform
