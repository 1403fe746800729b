#include "new_file.h"

#include "files.h"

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

namespace BrevaneQZ {

namespace fs = std::filesystem;

namespace {

#if defined(_WIN32)
bool entryExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool writeAll(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = bytes.size() > 1u << 30 ? 1u << 30 : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
        bytes.remove_prefix(written);
    }
    return true;
}
#else
bool entryExists(const char* path) {
    struct stat info;
    return lstat(path, &info) == 0;
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}
#endif

}  // namespace

NewFileResult writeNewFile(const std::string& path, std::string_view bytes) {
#if defined(_WIN32)
    const std::wstring wide = pathFromUtf8(path).native();
    if (wide.empty()) return NewFileResult::kFailed;
    // CREATE_NEW fails on any existing entry; for a folder some systems answer "access denied",
    // so an entry that is there counts as taken whatever the error.
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS || entryExists(wide))
            return NewFileResult::kTaken;
        return NewFileResult::kFailed;
    }
    const bool ok = writeAll(file, bytes);
    if (CloseHandle(file) && ok) return NewFileResult::kWritten;
    DeleteFileW(wide.c_str());
    return NewFileResult::kFailed;
#else
    const fs::path native = pathFromUtf8(path);
    if (native.empty()) return NewFileResult::kFailed;
    // O_EXCL also refuses a symbolic link of that name, dangling or not.
    const int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return errno == EEXIST || entryExists(native.c_str()) ? NewFileResult::kTaken : NewFileResult::kFailed;
    const bool ok = writeAll(fd, bytes);
    // A full disk or a network folder may report the failure only on closing.
    if (::close(fd) == 0 && ok) return NewFileResult::kWritten;
    ::unlink(native.c_str());
    return NewFileResult::kFailed;
#endif
}

bool createFolders(const std::string& path) {
    std::error_code ec;
    const fs::path folder = pathFromUtf8(path);
    if (folder.empty()) return false;
    fs::create_directories(folder, ec);
    return fs::is_directory(folder, ec);
}

}  // namespace BrevaneQZ
