#pragma once
// Whole-file reads and replacements for the small text files the plug-in keeps (presets, sizes,
// settings), and the one conversion every file path goes through. Paths are UTF-8 strings.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace BrevaneQZ::Platform {

// The file system's path for a UTF-8 path. Windows would read a narrow path in the ANSI code page
// and lose every name outside it, so there the path is widened from UTF-8; invalid UTF-8 gives an
// empty path, which every file call refuses. Elsewhere the bytes pass unchanged. A path holding a
// NUL byte is empty on every system: the name would end there and mean another file.
std::filesystem::path pathFromUtf8(std::string_view utf8);

// The path as UTF-8. On Windows a name that is not valid UTF-16 (a lone surrogate) comes out with
// U+FFFD in its place, so it no longer names the same entry; elsewhere the bytes pass unchanged.
std::string utf8FromPath(const std::filesystem::path& path);

// Reads the whole file when it is a regular file of at most maxBytes. Otherwise false with a
// one-line reason in error (missing, a folder or device, too large, a read error).
bool readRegularFile(const std::string& path, std::size_t maxBytes, std::string& contents, std::string& error);

// Replaces the file at path by bytes so that a failure leaves the previous file as it was: the
// bytes go to path + ".tmp" in the same folder, which is flushed to the disk, closed and checked,
// then renamed over path. False with a one-line reason on any failure; the temporary file is then
// removed. Creates no folders.
bool replaceFile(const std::string& path, std::string_view bytes, std::string& error);

// replaceFile after creating the missing folders of path, for the writers that keep their file in
// a folder of their own.
bool replaceFileCreatingFolders(const std::string& path, std::string_view bytes, std::string& error);

}  // namespace BrevaneQZ::Platform
