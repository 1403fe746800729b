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
// bytes go to a new file beside it, created under the first of replaceFileTemporaryName's names
// that no entry holds (never through a link of that name), pushed to the disk and closed, then
// renamed over path in one step. A symbolic link at path is replaced by the file, never written
// through; a folder there is refused. False with a one-line reason on any failure; the temporary
// file is then removed. Creates no folders.
bool replaceFile(const std::string& path, std::string_view bytes, std::string& error);

// The temporary names replaceFile tries, attempt 1 to kReplaceFileAttempts: path + ".tmp", then
// path + ".tmp-2" and so on.
inline constexpr int kReplaceFileAttempts = 100;
std::string replaceFileTemporaryName(const std::string& path, int attempt);

// replaceFile after creating the missing folders of path, for the writers that keep their file in
// a folder of their own.
bool replaceFileCreatingFolders(const std::string& path, std::string_view bytes, std::string& error);

}  // namespace BrevaneQZ::Platform
