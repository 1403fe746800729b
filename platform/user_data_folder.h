#pragma once
// The one folder per user account where the plug-in keeps what it stores outside the host's
// project, and the paths inside it. These only compute strings: nothing is read or created here;
// each writer creates the folders of its own path just before it writes.

#include <string>

namespace BrevaneQZ::Platform {

// <profile>/Documents/BrevaneQZ, with the platform's separators; empty without a profile folder.
std::string userDataFolder();

// Each is empty when userDataFolder() is.
std::string reportsFolder();
std::string presetsFolder();
std::string updateSettingsPath();
std::string updateCachePath();
std::string uiSizeFilePath();

}  // namespace BrevaneQZ::Platform
