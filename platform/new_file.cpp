/*
 * Creates a file only where its name is free, writes the bytes whole and removes the file again
 * when a later step fails. Both public writers end in writeNew, which has a Windows and a POSIX
 * body with the same order: convert the path, create, write, flush if asked, close, delete on
 * error. The create call itself decides whether the name is free, so no other process can slip in
 * between a check and the creation.
 */
#include "new_file.h"

#include "utf8_path.h"

#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace BrevaneQZ::Platform {

namespace fs = std::filesystem;

namespace {

std::string reason(int code, const std::error_category& category) { return category.message(code); }

#if defined(_WIN32)
// Never 0, since writeNew takes 0 for success: a WriteFile that succeeds with nothing written may
// leave no error code behind.
DWORD lastError() {
    const DWORD error = GetLastError();
    return error ? error : ERROR_WRITE_FAULT;
}

bool entryExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool writeAll(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        // WriteFile takes a 32-bit length, so 2.5 GiB goes out as 1, 1 and 0.5 GiB; a plain cast
        // would turn 4 GiB into 0.
        const DWORD chunk = bytes.size() > 1u << 30 ? 1u << 30 : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
        bytes.remove_prefix(written);
    }
    return true;
}

NewFileResult writeNew(const std::string& path, std::string_view bytes, bool toDisk, std::string& failure) {
    const std::wstring wide = pathFromUtf8(path).native();
    if (wide.empty()) {
        failure = "cannot create " + path + ": not a valid path";
        return NewFileResult::kFailed;
    }
    // CREATE_NEW fails on any existing entry, and with FILE_FLAG_OPEN_REPARSE_POINT a link of that
    // name is never followed to create its target. For a folder some systems answer "access
    // denied", so an entry that is there counts as taken whatever the error.
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // Read before entryExists, whose own system call may replace the code.
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS || entryExists(wide))
            return NewFileResult::kTaken;
        failure = "cannot create " + path + ": " + reason(static_cast<int>(error), std::system_category());
        return NewFileResult::kFailed;
    }
    DWORD error = 0;
    if (!writeAll(file, bytes) || (toDisk && !FlushFileBuffers(file))) error = lastError();
    // Closes whatever happened before, but an earlier error is kept as the one to report.
    if (!CloseHandle(file) && !error) error = lastError();
    if (!error) return NewFileResult::kWritten;
    // Only after closing: the handle was opened without sharing, so deletion would be refused
    // while it is open.
    DeleteFileW(wide.c_str());
    failure = "cannot write " + path + ": " + reason(static_cast<int>(error), std::system_category());
    return NewFileResult::kFailed;
}
#else
int lastError() { return errno ? errno : EIO; }

// lstat looks at a link itself, so a dangling one still counts as an entry.
bool entryExists(const char* path) {
    struct stat info;
    return lstat(path, &info) == 0;
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        // A signal came before any byte was written; the same bytes are tried again.
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes sets no errno, so one is set here for lastError to pick up.
        if (n == 0) errno = ENOSPC;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

NewFileResult writeNew(const std::string& path, std::string_view bytes, bool toDisk, std::string& failure) {
    const fs::path native = pathFromUtf8(path);
    if (native.empty()) {
        failure = "cannot create " + path + ": not a valid path";
        return NewFileResult::kFailed;
    }
    // O_EXCL refuses any entry of that name, a symbolic link too, dangling or not; O_NOFOLLOW says
    // so once more.
    const int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int error = errno;
        if (error == EEXIST || entryExists(native.c_str())) return NewFileResult::kTaken;
        failure = "cannot create " + path + ": " + reason(error, std::generic_category());
        return NewFileResult::kFailed;
    }
    int error = 0;
    // A failed write skips fsync, so errno still belongs to the step that failed.
    if (!writeAll(fd, bytes) || (toDisk && ::fsync(fd) != 0)) error = lastError();
    // A full disk or a network folder may report the failure only on closing.
    if (::close(fd) != 0 && !error) error = lastError();
    if (!error) return NewFileResult::kWritten;
    ::unlink(native.c_str());
    failure = "cannot write " + path + ": " + reason(error, std::generic_category());
    return NewFileResult::kFailed;
}
#endif

}  // namespace

// Drops the reason and does not flush: kWritten means the system took the bytes, not that they
// have reached the disk.
NewFileResult writeNewFile(const std::string& path, std::string_view bytes) {
    std::string failure;
    return writeNew(path, bytes, false, failure);
}

NewFileResult writeNewFileToDisk(const std::string& path, std::string_view bytes, std::string& failure) {
    return writeNew(path, bytes, true, failure);
}

bool createFolders(const std::string& path) {
    std::error_code ec;
    const fs::path folder = pathFromUtf8(path);
    if (folder.empty()) return false;
    fs::create_directories(folder, ec);
    // Decides alone, whatever create_directories reported: a folder already there gives true, a
    // plain file of that name false.
    return fs::is_directory(folder, ec);
}

}  // namespace BrevaneQZ::Platform
