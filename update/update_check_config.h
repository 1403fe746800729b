#pragma once
// What the update checker is told by the first controller of the process.

#include <string>

namespace BrevaneQZ {

struct UpdateCheckConfig {
    std::string product;         // identifier sent to the update host
    std::string currentVersion;  // the running version
    std::string settingsPath;    // the user's update settings file, empty without a user folder
    std::string cachePath;       // the cached reply of the update host, likewise
};

}  // namespace BrevaneQZ
