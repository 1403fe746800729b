#pragma once
// What the update checker is told by the first controller of the process, and the one call that
// tells it.

#include <string>

namespace BrevaneQZ {

struct UpdateCheckConfig {
    std::string product;         // identifier sent to the update host
    std::string currentVersion;  // the running version
    std::string settingsPath;    // the user's update settings file, empty without a user folder
    std::string cachePath;       // the cached reply of the update host, likewise
};

// The process-wide update checker as a controller reaches it; only the first configuration of the
// process counts.
class UpdateCheckService {
public:
    virtual void initialize(const UpdateCheckConfig& config) = 0;

protected:
    ~UpdateCheckService() = default;
};

}  // namespace BrevaneQZ
