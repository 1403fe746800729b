#pragma once
// The frames the plug-in and its browser helper (brevaneqz-webview) exchange on their socket.
// A frame is a 32-bit little-endian length, then that many bytes: a type byte and the fields,
// numbers little-endian, each text a 32-bit length and its bytes. FrameReader is the one place a
// frame from the other side is checked; a frame it refuses is never acted on.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace BrevaneQZ::Platform {

// A frame's bytes after its length field; larger ones are never sent nor read.
constexpr uint32_t kMaxBrowserFrameBytes = 16u << 20;
// The largest window side the helper accepts, in pixels.
constexpr int32_t kMaxBrowserSide = 16384;

// Plug-in -> helper. The first frame, and only the first, is the start-up record.
struct BrowserStartFrame {
    int32_t width = 0;  // pixels
    int32_t height = 0;
    double scale = 1.0;
    friend bool operator==(const BrowserStartFrame&, const BrowserStartFrame&) = default;
};
struct BrowserNavigateFrame {
    std::string url;  // the one page the helper lets load
    std::string startupScript;
    friend bool operator==(const BrowserNavigateFrame&, const BrowserNavigateFrame&) = default;
};
struct BrowserNoticeFrame {
    std::string text;
    friend bool operator==(const BrowserNoticeFrame&, const BrowserNoticeFrame&) = default;
};
struct BrowserEvaluateFrame {
    std::string script;
    friend bool operator==(const BrowserEvaluateFrame&, const BrowserEvaluateFrame&) = default;
};
struct BrowserScaleFrame {
    double scale = 1.0;
    friend bool operator==(const BrowserScaleFrame&, const BrowserScaleFrame&) = default;
};

// Helper -> plug-in.
struct BrowserReadyFrame {
    uint32_t window = 0;  // the plug's X11 window
    friend bool operator==(const BrowserReadyFrame&, const BrowserReadyFrame&) = default;
};
struct BrowserMessageFrame {
    std::string text;
    std::string sourceUrl;  // the document that posted it
    friend bool operator==(const BrowserMessageFrame&, const BrowserMessageFrame&) = default;
};

using BrowserFrame = std::variant<BrowserStartFrame, BrowserNavigateFrame, BrowserNoticeFrame, BrowserEvaluateFrame,
                                  BrowserScaleFrame, BrowserReadyFrame, BrowserMessageFrame>;

enum class BrowserPeer { kPlugin, kHelper };

// The frame's bytes, length field included; empty when it would exceed kMaxBrowserFrameBytes.
std::string encodeBrowserFrame(const BrowserFrame& frame);

// Splits the byte stream from one peer into frames and checks each: its type must be one that
// peer sends, its fields complete and in range, nothing may follow them.
class BrowserFrameReader {
public:
    enum class Result {
        kFrame,    // `frame` holds the next frame
        kNone,     // no whole frame yet
        kDropped,  // a malformed frame was skipped (error says why); the stream goes on
        kBroken,   // the stream cannot be split any further (error says why); close it
    };

    explicit BrowserFrameReader(BrowserPeer sender) : sender(sender) {}
    void append(const char* data, size_t size);
    Result next(BrowserFrame& frame, std::string& error);

private:
    BrowserPeer sender;
    std::string buffer;
    size_t offset = 0;  // start of the first unread frame in buffer
    bool broken = false;
};

// The socket's side of both peers; the socket is non-blocking and never raises SIGPIPE.
enum class BrowserSocketState { kOpen, kClosed, kFailed };
// Sends what it can of `pending` and erases what went out.
BrowserSocketState sendBrowserBytes(int fd, std::string& pending);
// Reads what is available into the reader, at most 1 MiB; `more` says the limit stopped it, so the
// caller takes the frames out and reads again.
BrowserSocketState readBrowserBytes(int fd, BrowserFrameReader& reader, bool& more);

}  // namespace BrevaneQZ::Platform
