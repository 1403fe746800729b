#pragma once
// Files written once under a name of their own: created only where no entry of that name exists,
// so that nothing already on disk is ever cut or replaced, and never through a symbolic link or
// another reparse point of that name, dangling or not. Paths are UTF-8.

#include <string>
#include <string_view>

namespace BrevaneQZ::Platform {

enum class NewFileResult {
    kWritten,  // created and written whole
    kTaken,    // an entry of that name exists (a file, a folder, a link); nothing was touched
    kFailed,   // not creatable or not writable; a file this call created is removed again
};

NewFileResult writeNewFile(const std::string& path, std::string_view bytes);

// The same, for a file that is to replace another: the bytes reach the disk before the file is
// closed. On kFailed, failure holds a one-line reason ("cannot create ..." or "cannot write ...").
NewFileResult writeNewFileToDisk(const std::string& path, std::string_view bytes, std::string& failure);

// Creates the folder and its missing parents; true when the folder exists afterwards.
bool createFolders(const std::string& path);

}  // namespace BrevaneQZ::Platform
