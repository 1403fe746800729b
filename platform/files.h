#pragma once
// Whole-file reads and replacements for the small text files the plug-in keeps (presets, sizes,
// settings). Paths are UTF-8 strings, converted by utf8_path.h.

#include <cstddef>
#include <string>
#include <string_view>

namespace BrevaneQZ::Platform {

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
