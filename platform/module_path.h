#pragma once
// Where the library that holds this code lies: the editor's page is found beside it in the bundle.

#include <string>

namespace BrevaneQZ::Platform {

// The library's full path as UTF-8 text (the executable's, when this code is linked into one);
// empty when the system does not say.
std::string modulePath();

}  // namespace BrevaneQZ::Platform
