#pragma once
// Files written once under a name of their own: created only where no entry of that name exists,
// so that nothing already on disk is ever cut or replaced. Paths are UTF-8.

#include <string>
#include <string_view>

namespace BrevaneQZ {

enum class NewFileResult {
    kWritten,  // created and written whole
    kTaken,    // an entry of that name exists (a file, a folder, a link); nothing was touched
    kFailed,   // not creatable or not writable; a file this call created is removed again
};

NewFileResult writeNewFile(const std::string& path, std::string_view bytes);

// Creates the folder and its missing parents; true when the folder exists afterwards.
bool createFolders(const std::string& path);

}  // namespace BrevaneQZ
