#include "files.h"

#include "new_file.h"
#include "utf8_path.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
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
    std::wstring wideMode(mode, mode + std::strlen(mode));  // "rb": ASCII
    return _wfopen(path.c_str(), wideMode.c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

// Renames the file over the target's name in the same folder, in one step. A symbolic link at the
// target is replaced, never written through; a folder there is refused.
bool renameOver(const fs::path& from, const fs::path& to, std::string& failure) {
#if defined(_WIN32)
    // Without MOVEFILE_COPY_ALLOWED: a copy could write through a link at the target.
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    failure = std::system_category().message(static_cast<int>(GetLastError()));
    return false;
#else
    if (::rename(from.c_str(), to.c_str()) != 0) {
        failure = reason(errno);
        return false;
    }
    // The new name reaches the disk with the folder; a failure here leaves the file in place.
    const fs::path folder = to.has_parent_path() ? to.parent_path() : fs::path(".");
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    return true;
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

std::string replaceFileTemporaryName(const std::string& path, int attempt) {
    return attempt <= 1 ? path + ".tmp" : path + ".tmp-" + std::to_string(attempt);
}

bool replaceFile(const std::string& path, std::string_view bytes, std::string& error) {
    const fs::path target = pathFromUtf8(path);
    if (target.empty()) return fail(error, "cannot replace " + path + ": not a valid path");
    for (int attempt = 1; attempt <= kReplaceFileAttempts; ++attempt) {
        // Made under a name nothing holds yet, never through a link of that name: whatever
        // stands there (a stale file, a link left in the folder) stays as it is.
        const std::string temporary = replaceFileTemporaryName(path, attempt);
        std::string failure;
        const NewFileResult written = writeNewFileToDisk(temporary, bytes, failure);
        if (written == NewFileResult::kTaken) continue;
        if (written == NewFileResult::kFailed) return fail(error, failure);
        const fs::path nativeTemporary = pathFromUtf8(temporary);
        if (!renameOver(nativeTemporary, target, failure)) {
            std::error_code ignored;
            fs::remove(nativeTemporary, ignored);
            return fail(error, "cannot replace " + path + ": " + failure);
        }
        return true;
    }
    return fail(error, "cannot replace " + path + ": every temporary name beside it is taken");
}

bool replaceFileCreatingFolders(const std::string& path, std::string_view bytes, std::string& error) {
    std::error_code ec;
    // The result is not looked at: if a folder is still missing, replaceFile fails to create its
    // temporary file and reports that.
    fs::create_directories(pathFromUtf8(path).parent_path(), ec);
    return replaceFile(path, bytes, error);
}

}  // namespace BrevaneQZ::Platform
