/*
 * Takes HOME as it stands, neither normalised nor checked for existence.
 */
#include "user_profile.h"

#include <cstdlib>

namespace BrevaneQZ::Platform {

std::string userProfileFolder() {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return {};
    return home;
}

}  // namespace BrevaneQZ::Platform
