/*
 * Reads and replaces whole files under UTF-8 paths, turning failures into one line of text for the
 * caller. Reading checks the file's type, then collects blocks until the end or the size cap.
 * Replacing writes a sibling temporary file, forces it to the disk, closes it and only then
 * renames it over the target; that order is what protects the old contents.
 */
#include "files.h"

#include "utf8_path.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace BrevaneQZ::Platform {

namespace fs = std::filesystem;

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Always false, so a caller can set the message and leave in one return statement.
bool fail(std::string& error, std::string text) {
    error = std::move(text);
    return false;
}

std::string reason(int errorNumber) { return std::strerror(errorNumber); }

// Only whole multiples of 1024 are shortened: 65536 gives "64 KiB", 1500 gives "1500 bytes".
std::string sizeText(std::size_t bytes) {
    if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KiB";
    return std::to_string(bytes) + " bytes";
}

std::FILE* openFile(const fs::path& path, const char* mode) {
#if defined(_WIN32)
    std::wstring wideMode(mode, mode + std::strlen(mode));  // "rb", "wb": ASCII
    return _wfopen(path.c_str(), wideMode.c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

// Pushes what the C library and the system hold of the file to the disk.
bool syncToDisk(std::FILE* f) {
#if defined(_WIN32)
    return _commit(_fileno(f)) == 0;
#else
    return fsync(fileno(f)) == 0;
#endif
}

}  // namespace

bool readRegularFile(const std::string& path, std::size_t maxBytes, std::string& contents, std::string& error) {
    // Checked before opening: opening a pipe or a device could block or never end.
    std::error_code ec;
    const fs::path native = pathFromUtf8(path);
    if (native.empty()) return fail(error, "cannot open " + path + ": not a valid path");
    const fs::file_status status = fs::status(native, ec);
    if (ec) return fail(error, "cannot open " + path + ": " + ec.message());
    if (!fs::is_regular_file(status)) return fail(error, path + " is not a regular file");

    FilePtr file(openFile(native, "rb"));
    if (!file) return fail(error, "cannot open " + path + ": " + reason(errno));

    // The cap is enforced on what is read, not on the size asked before: the file may grow.
    std::string data;
    char buffer[8192];
    // Reading goes on while the size equals the cap, so that one byte too many is noticed: with a
    // cap of 8192, a file of 8193 bytes fills the first block, yields 1 byte in the second and is
    // refused below.
    while (data.size() <= maxBytes) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
        data.append(buffer, n);
        if (n < sizeof buffer) break;
    }
    // A short block means either the end or an error, and only ferror tells them apart. The
    // caller's contents stay untouched on every failure.
    if (std::ferror(file.get())) return fail(error, "cannot read " + path + ": " + reason(errno));
    if (data.size() > maxBytes) return fail(error, path + " is larger than " + sizeText(maxBytes));
    contents = std::move(data);
    return true;
}

bool replaceFile(const std::string& path, std::string_view bytes, std::string& error) {
    const std::string temporary = path + ".tmp";
    const fs::path nativeTemporary = pathFromUtf8(temporary);
    if (nativeTemporary.empty()) return fail(error, "cannot create " + temporary + ": not a valid path");
    // A plain pointer instead of FilePtr, because the result of fclose is needed below.
    std::FILE* file = openFile(nativeTemporary, "wb");
    if (!file) return fail(error, "cannot create " + temporary + ": " + reason(errno));

    int failure = 0;
    errno = 0;
    // The order matters: fflush hands the C library's buffer to the system before the sync pushes
    // it to the disk. The first failing step skips the rest.
    if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fflush(file) != 0 ||
        !syncToDisk(file))
        failure = errno ? errno : EIO;
    // A full disk may show only when the last buffer is written out on closing.
    errno = 0;
    // Closes on both paths and keeps an earlier failure's number over its own; EIO stands in when
    // errno was left at 0.
    if (std::fclose(file) != 0 && !failure) failure = errno ? errno : EIO;
    std::error_code ec, ignored;
    if (failure) {
        fs::remove(nativeTemporary, ignored);
        return fail(error, "cannot write " + path + ": " + reason(failure));
    }

    fs::rename(nativeTemporary, pathFromUtf8(path), ec);
    if (ec) {
        fs::remove(nativeTemporary, ignored);
        return fail(error, "cannot replace " + path + ": " + ec.message());
    }
    return true;
}

bool replaceFileCreatingFolders(const std::string& path, std::string_view bytes, std::string& error) {
    std::error_code ec;
    // The result is not looked at: if a folder is still missing, replaceFile fails to create its
    // temporary file and reports that.
    fs::create_directories(pathFromUtf8(path).parent_path(), ec);
    return replaceFile(path, bytes, error);
}

}  // namespace BrevaneQZ::Platform
