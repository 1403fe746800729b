#pragma once
// The key events that reach one X11 window, seen from a connection of the test's own, as a host's
// window sees the key strokes a plug-in passes on to it. Xlib stays out of the tests' headers.

#include "browser_test_host.h"

#include <string>
#include <vector>

namespace BrevaneQZ::Testing {

class KeyWatcher {
public:
    explicit KeyWatcher(XWindowId window);
    ~KeyWatcher();
    KeyWatcher(const KeyWatcher&) = delete;
    KeyWatcher& operator=(const KeyWatcher&) = delete;

    struct Stroke {
        bool press = false;
        std::string keysym;  // its X name, e.g. "space"
        unsigned modifiers = 0;
        bool operator==(const Stroke&) const = default;
    };
    // The strokes that arrived since the last call, in order.
    std::vector<Stroke> strokes();

private:
    _XDisplay* display = nullptr;
};

}  // namespace BrevaneQZ::Testing
