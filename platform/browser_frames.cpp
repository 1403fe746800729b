/*
 * Turns typed frames into length-prefixed bytes and back, and moves those bytes over a
 * non-blocking socket between the plug-in and its helper process. On the wire a frame is a
 * four-byte little-endian length, a type byte and the fields; the length counts the type byte but
 * not itself. Outgoing frames pass through encodeBrowserFrame into a pending string that
 * sendBrowserBytes drains; incoming chunks go through readBrowserBytes into a BrowserFrameReader,
 * whose next is then called until it returns kNone. Variant order ties the two directions
 * together, as it fixes the type bytes, the parser's cases and which side may send what.
 */
#include "browser_frames.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace BrevaneQZ::Platform {

namespace {

// The type byte of each alternative is its index in BrowserFrame plus one, so 0 is never valid.
template <typename T, size_t I = 0>
constexpr uint8_t frameType() {
    // Walks the alternatives at compile time; a type that is not in BrowserFrame runs past the
    // last index and fails to compile. Reordering the variant changes the wire format and must be
    // matched in parseFields and sentBy.
    if constexpr (std::is_same_v<T, std::variant_alternative_t<I, BrowserFrame>>)
        return static_cast<uint8_t>(I + 1);
    else
        return frameType<T, I + 1>();
}

constexpr bool sentBy(BrowserPeer peer, size_t index) {
    // The helper sends ready and message frames, the plug-in everything before them.
    constexpr size_t firstHelperFrame = std::variant_size_v<BrowserFrame> - 2;
    // With the seven types parseFields handles, the boundary is index 5: ready (5) and message (6)
    // count as the helper's, 0 to 4 as the plug-in's. A new alternative appended at the end would
    // shift that boundary.
    return peer == BrowserPeer::kHelper ? index >= firstHelperFrame : index < firstHelperFrame;
}

// Visitor that appends a frame's fields to out. The field order in each overload has to match the
// reads in parseFields, since nothing on the wire names a field.
class Writer {
public:
    void u32(uint32_t v) {
        // Lowest byte first whatever the machine's byte order: 1040 (0x410) becomes 10 04 00 00.
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
    void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
    void f64(double v) {
        const auto bits = std::bit_cast<uint64_t>(v);
        // Low half first, so the eight bytes are little-endian as a whole: 1.0 ends in F0 3F.
        u32(static_cast<uint32_t>(bits));
        u32(static_cast<uint32_t>(bits >> 32));
    }
    void text(const std::string& s) {
        u32(static_cast<uint32_t>(std::min<size_t>(s.size(), UINT32_MAX)));
        out += s;
    }
    void operator()(const BrowserStartFrame& f) {
        i32(f.width);
        i32(f.height);
        f64(f.scale);
    }
    void operator()(const BrowserNavigateFrame& f) {
        text(f.url);
        text(f.startupScript);
    }
    void operator()(const BrowserNoticeFrame& f) { text(f.text); }
    void operator()(const BrowserEvaluateFrame& f) { text(f.script); }
    void operator()(const BrowserScaleFrame& f) { f64(f.scale); }
    void operator()(const BrowserReadyFrame& f) { u32(f.window); }
    void operator()(const BrowserMessageFrame& f) {
        text(f.text);
        text(f.sourceUrl);
    }

    std::string out;
};

// Reads fields from one frame's bytes; a read past the end fails and every later read fails too.
class Parser {
public:
    explicit Parser(std::string_view bytes) : bytes(bytes) {}

    bool u32(uint32_t& v) {
        // The subtraction cannot wrap, because at moves only after a length check and so never
        // passes bytes.size().
        if (!ok || bytes.size() - at < 4) return ok = false;
        v = 0;
        // Going through uint8_t keeps a byte of 0x80 or more from being sign-extended into the
        // higher bits.
        for (int i = 0; i < 4; ++i) v |= uint32_t{static_cast<uint8_t>(bytes[at + i])} << (8 * i);
        at += 4;
        return true;
    }
    bool i32(int32_t& v) {
        uint32_t u = 0;
        if (!u32(u)) return false;
        v = static_cast<int32_t>(u);
        return true;
    }
    bool f64(double& v) {
        uint32_t low = 0, high = 0;
        if (!u32(low) || !u32(high)) return false;
        v = std::bit_cast<double>(uint64_t{high} << 32 | low);
        return true;
    }
    bool text(std::string& s) {
        uint32_t size = 0;
        if (!u32(size)) return false;
        // The size comes from the other process, so it is held against the bytes left before
        // anything is copied.
        if (bytes.size() - at < size) return ok = false;
        s.assign(bytes.substr(at, size));
        at += size;
        return true;
    }
    // Leftover bytes fail too, so a frame must match its type's layout exactly, neither shorter
    // nor longer.
    bool finished() const { return ok && at == bytes.size(); }

private:
    std::string_view bytes;
    size_t at = 0;
    bool ok = true;
};

bool validSize(int32_t side) { return side >= 1 && side <= kMaxBrowserSide; }
bool validScale(double scale) { return std::isfinite(scale) && scale >= 0.25 && scale <= 8.0; }

// Parses the fields of a frame of type `index`; the range checks of every field live here.
const char* parseFields(size_t index, Parser& p, BrowserFrame& frame) {
    // Returns null on success, otherwise a description of the problem. Each case fills a local and
    // assigns frame only after its checks, so a rejected frame leaves the caller's value as it
    // was.
    switch (index) {
    case 0: {
        BrowserStartFrame f;
        if (!p.i32(f.width) || !p.i32(f.height) || !p.f64(f.scale) || !p.finished()) return "a short start-up frame";
        if (!validSize(f.width) || !validSize(f.height) || !validScale(f.scale))
            return "a start-up frame out of range";
        frame = f;
        return nullptr;
    }
    case 1: {
        BrowserNavigateFrame f;
        if (!p.text(f.url) || !p.text(f.startupScript) || !p.finished()) return "a short navigate frame";
        if (f.url.empty()) return "a navigate frame without a page";
        frame = std::move(f);
        return nullptr;
    }
    case 2: {
        BrowserNoticeFrame f;
        if (!p.text(f.text) || !p.finished()) return "a short notice frame";
        frame = std::move(f);
        return nullptr;
    }
    case 3: {
        BrowserEvaluateFrame f;
        if (!p.text(f.script) || !p.finished()) return "a short script frame";
        frame = std::move(f);
        return nullptr;
    }
    case 4: {
        BrowserScaleFrame f;
        if (!p.f64(f.scale) || !p.finished()) return "a short scale frame";
        if (!validScale(f.scale)) return "a scale frame out of range";
        frame = f;
        return nullptr;
    }
    case 5: {
        BrowserReadyFrame f;
        if (!p.u32(f.window) || !p.finished()) return "a short ready frame";
        // X11 resource ids have 29 bits.
        if (f.window == 0 || f.window > 0x1FFFFFFFu) return "a ready frame without a window";
        frame = f;
        return nullptr;
    }
    case 6: {
        BrowserMessageFrame f;
        if (!p.text(f.text) || !p.text(f.sourceUrl) || !p.finished()) return "a short message frame";
        frame = std::move(f);
        return nullptr;
    }
    default:
        return "a frame of an unknown type";
    }
}

}  // namespace

// Returns an empty string when the frame exceeds the size limit. A start frame has length 17 (type
// byte, two 4-byte sizes, an 8-byte scale) and takes 21 bytes in total.
std::string encodeBrowserFrame(const BrowserFrame& frame) {
    Writer w;
    w.u32(0);  // the length, filled in below
    w.out.push_back(static_cast<char>(std::visit([](const auto& f) { return frameType<std::decay_t<decltype(f)>>(); },
                                                 frame)));
    // The writer is passed as an lvalue, so the fields land in the same out that already holds the
    // length and type.
    std::visit(w, frame);
    const size_t length = w.out.size() - 4;
    if (length > kMaxBrowserFrameBytes) return {};
    for (int i = 0; i < 4; ++i) w.out[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
    // A member of a local is not moved implicitly on return; without the move the whole text would
    // be copied.
    return std::move(w.out);
}

void BrowserFrameReader::append(const char* data, size_t size) {
    if (broken) return;
    // Drop the frames already read before the buffer grows.
    if (offset > 0) {
        // Erasing here rather than in next shifts the remaining bytes once per append, not once
        // per frame.
        buffer.erase(0, offset);
        offset = 0;
    }
    buffer.append(data, size);
}

BrowserFrameReader::Result BrowserFrameReader::next(BrowserFrame& frame, std::string& error) {
    if (broken) return Result::kNone;
    const std::string_view rest = std::string_view(buffer).substr(offset);
    Parser header(rest);
    uint32_t length = 0;
    // Fewer than four bytes so far: nothing is consumed, and the length is read again on a later
    // call.
    if (!header.u32(length)) return Result::kNone;
    if (length == 0 || length > kMaxBrowserFrameBytes) {
        // With an unusable length there is no way to find where the next frame starts, so the
        // reader stops for good; append and next do nothing from here on.
        broken = true;
        buffer.clear();
        offset = 0;
        error = "a frame length of " + std::to_string(length) + " bytes";
        return Result::kBroken;
    }
    if (rest.size() - 4 < length) return Result::kNone;
    const std::string_view bytes = rest.substr(4, length);
    // Advanced before the contents are checked, so a dropped frame is skipped and the next call
    // starts at the one after it.
    offset += 4 + size_t{length};

    // Type byte 6 gives index 5, a ready frame; type byte 0 wraps to the largest size_t and fails
    // the range check below.
    const size_t index = static_cast<uint8_t>(bytes[0]) - size_t{1};
    if (index >= std::variant_size_v<BrowserFrame> || !sentBy(sender, index)) {
        error = "a frame of type " + std::to_string(static_cast<uint8_t>(bytes[0])) + " from the wrong side";
        return Result::kDropped;
    }
    Parser fields(bytes.substr(1));
    if (const char* problem = parseFields(index, fields, frame)) {
        error = problem;
        return Result::kDropped;
    }
    return Result::kFrame;
}

BrowserSocketState sendBrowserBytes(int fd, std::string& pending) {
    size_t sent = 0;
    while (sent < pending.size()) {
        // MSG_NOSIGNAL turns a closed peer into EPIPE instead of a SIGPIPE that could end the host
        // process; MSG_DONTWAIT keeps a full socket from blocking the caller.
        const ssize_t n = ::send(fd, pending.data() + sent, pending.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        pending.erase(0, sent);
        return errno == EPIPE || errno == ECONNRESET ? BrowserSocketState::kClosed : BrowserSocketState::kFailed;
    }
    // Unsent bytes stay at the front of pending, so kOpen with a non-empty string means the call
    // has to be repeated once the socket takes data again.
    pending.erase(0, sent);
    return BrowserSocketState::kOpen;
}

BrowserSocketState readBrowserBytes(int fd, BrowserFrameReader& reader, bool& more) {
    char chunk[65536];
    more = false;
    // Bounds one call to 16 chunks of 65536 bytes, 1 MiB, so a busy sender cannot hold the calling
    // thread; an interrupted recv uses up a turn as well.
    for (int chunks = 0; chunks < 16; ++chunks) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
            reader.append(chunk, static_cast<size_t>(n));
            continue;
        }
        // Chunks appended earlier in this call remain in the reader, so complete frames can still
        // be taken after kClosed.
        if (n == 0) return BrowserSocketState::kClosed;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return BrowserSocketState::kOpen;
        return errno == ECONNRESET ? BrowserSocketState::kClosed : BrowserSocketState::kFailed;
    }
    // The limit was reached before the socket ran dry, so bytes may still be waiting and the
    // caller should read again.
    more = true;
    return BrowserSocketState::kOpen;
}

}  // namespace BrevaneQZ::Platform
