#pragma once
// UTF-8 text to file-system paths and back, both ways checked and without exceptions, for names
// that come from or go to the page (files.h has the plain conversions for the plug-in's own paths).
// On Windows the path is UTF-16 and a narrow string would be read in the ANSI code page; on Linux
// the bytes pass unchanged once they are checked to be UTF-8.

#include <filesystem>
#include <string>
#include <string_view>

namespace BrevaneQZ::Platform {

// False when the text cannot be a path in the system's encoding (invalid UTF-8 on Windows).
bool checkedPathFromUtf8(std::string_view text, std::filesystem::path& out);

// The path as UTF-8. False when the path holds what UTF-8 cannot carry (an unpaired surrogate on
// Windows, bytes that are not UTF-8 on Linux), so that no name is ever shown or sent altered.
bool checkedUtf8FromPath(const std::filesystem::path& path, std::string& out);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUtf8(std::string_view text);

}  // namespace BrevaneQZ::Platform
