// A stand-in for brevaneqz-webview that misbehaves in the way BREVANEQZ_FAKE_HELPER names, for
// the tests of how the plug-in side survives its helper:
//   exit       ends at once with status 3
//   garbage    sends a frame length no frame has
//   foreign    sends a malformed frame, then names BREVANEQZ_FAKE_WINDOW as its window
//   silent     reads its start-up record and then does nothing, not even end on a closed socket
//   stubborn   as silent, and ignores SIGTERM too

#include "platform/browser_frames.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

using namespace BrevaneQZ::Platform;

namespace {

void writeAll(int fd, const std::string& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) std::exit(1);
        at += static_cast<size_t>(n);
    }
}

void readStartFrame(int fd) {
    BrowserFrameReader reader(BrowserPeer::kPlugin);
    char chunk[256];
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) std::exit(1);
        reader.append(chunk, static_cast<size_t>(n));
        BrowserFrame frame;
        std::string error;
        if (reader.next(frame, error) == BrowserFrameReader::Result::kFrame &&
            std::holds_alternative<BrowserStartFrame>(frame))
            return;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const char* modeText = std::getenv("BREVANEQZ_FAKE_HELPER");
    const std::string mode = modeText ? modeText : "";
    if (argc != 2 || std::strcmp(argv[1], "--socket=3") != 0) return 2;
    const int fd = 3;
    if (mode == "exit") return 3;
    readStartFrame(fd);
    if (mode == "garbage") {
        writeAll(fd, std::string("\xFF\xFF\xFF\xFF", 4));
    } else if (mode == "foreign") {
        writeAll(fd, encodeBrowserFrame(BrowserEvaluateFrame{"not from a helper"}));
        const char* window = std::getenv("BREVANEQZ_FAKE_WINDOW");
        writeAll(fd, encodeBrowserFrame(BrowserReadyFrame{static_cast<uint32_t>(std::strtoul(window ? window : "1", nullptr, 0))}));
    } else if (mode == "stubborn") {
        signal(SIGTERM, SIG_IGN);
    }
    for (;;) pause();
}
