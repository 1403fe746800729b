#pragma once
// The desktop's own handlers: the user's browser for a web address, the file manager for a file.
// Called on the host's UI thread; each returns at once or after a short bounded wait, never
// blocking on the program it starts. Arguments reach the programs as they are, never through a
// shell.

#include <string>

namespace BrevaneQZ::Platform {

// Opens a web address (UTF-8) with the desktop's opener. True when the opener was started and
// did not report a failure at once. The caller decides which addresses may be opened.
bool openUrlWithDesktop(const std::string& url);

// Shows the file (a full UTF-8 path) selected in the file manager, or at least its folder. True
// when that was started and did not report a failure at once.
bool revealFileWithDesktop(const std::string& path);

}  // namespace BrevaneQZ::Platform
