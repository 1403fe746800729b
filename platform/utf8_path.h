#pragma once
// UTF-8 text to file-system paths and back. The plain pair serves the plug-in's own paths; the
// checked pair, without exceptions, serves names that come from or go to the page. On Windows the
// path is UTF-16 and a narrow string would be read in the ANSI code page; elsewhere the bytes pass
// unchanged.

#include <filesystem>
#include <string>
#include <string_view>

namespace BrevaneQZ::Platform {

// The file system's path for a UTF-8 path. On Windows invalid UTF-8 gives an empty path, which
// every file call refuses; elsewhere the bytes pass unchanged. A path holding a NUL byte is empty
// on every system: the name would end there and mean another file.
std::filesystem::path pathFromUtf8(std::string_view utf8);

// The path as UTF-8. On Windows a name that is not valid UTF-16 (a lone surrogate) comes out with
// U+FFFD in its place, so it no longer names the same entry; elsewhere the bytes pass unchanged.
std::string utf8FromPath(const std::filesystem::path& path);

// False when the text cannot be a path: invalid UTF-8 (on every system, so that a name means the
// same everywhere) or a NUL byte.
bool checkedPathFromUtf8(std::string_view text, std::filesystem::path& out);

// The path as UTF-8. False when the path holds what UTF-8 cannot carry (an unpaired surrogate on
// Windows, bytes that are not UTF-8 elsewhere), so that no name is ever shown or sent altered.
bool checkedUtf8FromPath(const std::filesystem::path& path, std::string& out);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUtf8(std::string_view text);

}  // namespace BrevaneQZ::Platform
