#include "shell.h"

#include "child_process.h"
#include "file_url.h"


namespace BrevaneQZ {

namespace {

// Long enough for an opener or a bus call that fails to say so, short enough for a click.
constexpr std::chrono::milliseconds kAnswerWait{500};

bool started(ChildOutcome outcome) {
    return outcome == ChildOutcome::kSucceeded || outcome == ChildOutcome::kRunning;
}

// org.freedesktop.FileManager1.ShowItems through whichever bus tool the desktop has.
ChildOutcome showItemOverBus(const std::string& uri) {
    const std::string dest = "org.freedesktop.FileManager1";
    const std::string object = "/org/freedesktop/FileManager1";
    const std::string method = dest + ".ShowItems";
    const ChildOutcome gdbus = runChild({"gdbus", "call", "--session", "--timeout", "10", "--dest", dest,
                                         "--object-path", object, "--method", method, "['" + uri + "']", "''"},
                                        kAnswerWait);
    if (gdbus != ChildOutcome::kNotStarted) return gdbus;
    return runChild({"dbus-send", "--session", "--print-reply", "--reply-timeout=10000", "--dest=" + dest,
                     "--type=method_call", object, method, "array:string:" + uri, "string:"},
                    kAnswerWait);
}

}  // namespace

bool openUrlWithDesktop(const std::string& url) {
    if (url.empty() || url[0] == '-') return false;  // never an option of the opener
    return started(runChild({"xdg-open", url}, kAnswerWait));
}

bool revealFileWithDesktop(const std::string& path) {
    if (path.empty() || path[0] != '/') return false;
    if (started(showItemOverBus(fileUrl(path)))) return true;
    // No file manager on the bus: the folder at least.
    const std::string folder = path.substr(0, path.find_last_of('/') + 1);
    return started(runChild({"xdg-open", folder}, kAnswerWait));
}

}  // namespace BrevaneQZ
