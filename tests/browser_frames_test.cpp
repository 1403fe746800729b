// The frames between the plug-in and its browser helper: what one side writes the other reads back
// exactly, however the bytes arrive, and nothing malformed gets through.

#include "platform/browser_frames.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace BrevaneQZ::Platform {
namespace {

using Result = BrowserFrameReader::Result;

struct Sample {
    BrowserFrame frame;
    BrowserPeer sender;
};

std::vector<Sample> samples() {
    const std::string odd("a\0b\"\\\xE2\x80\xA8\xFF", 9);  // NUL, quotes, U+2028, invalid UTF-8
    return {
        {BrowserStartFrame{1040, 640, 1.25}, BrowserPeer::kPlugin},
        {BrowserStartFrame{1, kMaxBrowserSide, 8.0}, BrowserPeer::kPlugin},
        {BrowserNavigateFrame{"file:///opt/BrevaneQZ.vst3/Contents/Resources/index.html", "window._rpc={};"},
         BrowserPeer::kPlugin},
        {BrowserNavigateFrame{"file:///x", ""}, BrowserPeer::kPlugin},
        {BrowserNoticeFrame{"the page belongs in " + odd}, BrowserPeer::kPlugin},
        {BrowserNoticeFrame{""}, BrowserPeer::kPlugin},
        {BrowserEvaluateFrame{std::string(100000, 'x') + odd}, BrowserPeer::kPlugin},
        {BrowserScaleFrame{0.75}, BrowserPeer::kPlugin},
        {BrowserReadyFrame{0x1E00007}, BrowserPeer::kHelper},
        {BrowserReadyFrame{0x1FFFFFFF}, BrowserPeer::kHelper},
        {BrowserMessageFrame{"{\"id\":1,\"method\":\"get\",\"params\":[]}", "file:///x/index.html"}, BrowserPeer::kHelper},
        {BrowserMessageFrame{odd, ""}, BrowserPeer::kHelper},
    };
}

// Every frame the reader gives until it has no whole frame left; other results end the list.
std::vector<BrowserFrame> readAll(BrowserFrameReader& reader, std::vector<Result>* others = nullptr) {
    std::vector<BrowserFrame> frames;
    for (;;) {
        BrowserFrame frame;
        std::string error;
        const auto result = reader.next(frame, error);
        if (result == Result::kNone) return frames;
        if (result == Result::kFrame) {
            frames.push_back(frame);
            continue;
        }
        EXPECT_FALSE(error.empty());
        if (others) others->push_back(result);
        if (result == Result::kBroken) return frames;
    }
}

// A frame of the given type byte and field bytes, bypassing the encoder's checks.
std::string rawFrame(uint8_t type, const std::string& fields) {
    const uint32_t length = static_cast<uint32_t>(fields.size() + 1);
    std::string out;
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
    out.push_back(static_cast<char>(type));
    return out + fields;
}

std::string le32(uint32_t v) {
    std::string out;
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return out;
}

std::string le64(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return le32(static_cast<uint32_t>(bits)) + le32(static_cast<uint32_t>(bits >> 32));
}

TEST(BrowserFrames, EveryFrameRoundTripsWholeAndByteByByte) {
    for (const auto& sample : samples()) {
        const auto bytes = encodeBrowserFrame(sample.frame);
        ASSERT_FALSE(bytes.empty());

        BrowserFrameReader whole(sample.sender);
        whole.append(bytes.data(), bytes.size());
        const auto frames = readAll(whole);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0], sample.frame);
    }
    // All of them in one stream, fed one byte at a time: each truncation gives no frame yet.
    for (const auto sender : {BrowserPeer::kPlugin, BrowserPeer::kHelper}) {
        BrowserFrameReader reader(sender);
        std::vector<BrowserFrame> expected, got;
        for (const auto& sample : samples()) {
            if (sample.sender != sender) continue;
            expected.push_back(sample.frame);
            const auto bytes = encodeBrowserFrame(sample.frame);
            for (size_t i = 0; i < bytes.size(); ++i) {
                reader.append(&bytes[i], 1);
                const auto frames = readAll(reader);
                if (i + 1 < bytes.size()) {
                    ASSERT_TRUE(frames.empty()) << "a frame out of " << i + 1 << " bytes";
                }
                got.insert(got.end(), frames.begin(), frames.end());
            }
        }
        EXPECT_EQ(got, expected);
    }
}

TEST(BrowserFrames, FramesTooLargeAreNeitherWrittenNorRead) {
    EXPECT_TRUE(encodeBrowserFrame(BrowserEvaluateFrame{std::string(kMaxBrowserFrameBytes, 'x')}).empty());
    EXPECT_FALSE(encodeBrowserFrame(BrowserEvaluateFrame{std::string(kMaxBrowserFrameBytes - 5, 'x')}).empty());

    for (const uint32_t length : {0u, kMaxBrowserFrameBytes + 1, 0xFFFFFFFFu}) {
        BrowserFrameReader reader(BrowserPeer::kPlugin);
        const auto header = le32(length);
        reader.append(header.data(), header.size());
        std::vector<Result> others;
        EXPECT_TRUE(readAll(reader, &others).empty());
        EXPECT_EQ(others, std::vector<Result>{Result::kBroken}) << length;
        // A broken stream stays broken: a good frame after it is not read.
        const auto good = encodeBrowserFrame(BrowserScaleFrame{1.0});
        reader.append(good.data(), good.size());
        others.clear();
        EXPECT_TRUE(readAll(reader, &others).empty());
        EXPECT_TRUE(others.empty());
    }
}

TEST(BrowserFrames, MalformedFramesAreDroppedAndTheStreamGoesOn) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        BrowserPeer reader;
        std::string bytes;
    };
    const Case cases[] = {
        {"type 0", BrowserPeer::kPlugin, rawFrame(0, "")},
        {"an unknown type", BrowserPeer::kPlugin, rawFrame(200, "abc")},
        {"a helper's frame from the plug-in", BrowserPeer::kPlugin, encodeBrowserFrame(BrowserReadyFrame{5})},
        {"a plug-in's frame from the helper", BrowserPeer::kHelper, encodeBrowserFrame(BrowserEvaluateFrame{"x"})},
        {"a short start-up record", BrowserPeer::kPlugin, rawFrame(1, le32(10) + le32(10))},
        {"trailing bytes", BrowserPeer::kPlugin, rawFrame(1, le32(10) + le32(10) + le64(1.0) + "!")},
        {"width 0", BrowserPeer::kPlugin, rawFrame(1, le32(0) + le32(10) + le64(1.0))},
        {"negative height", BrowserPeer::kPlugin, rawFrame(1, le32(10) + le32(0xFFFFFFFF) + le64(1.0))},
        {"width over the limit", BrowserPeer::kPlugin, rawFrame(1, le32(kMaxBrowserSide + 1) + le32(10) + le64(1.0))},
        {"scale NaN", BrowserPeer::kPlugin, rawFrame(1, le32(10) + le32(10) + le64(nan))},
        {"scale infinite", BrowserPeer::kPlugin, rawFrame(5, le64(inf))},
        {"scale 0", BrowserPeer::kPlugin, rawFrame(5, le64(0.0))},
        {"scale huge", BrowserPeer::kPlugin, rawFrame(5, le64(1e9))},
        {"a text longer than its frame", BrowserPeer::kPlugin, rawFrame(4, le32(100) + "short")},
        {"a text length near 2^32", BrowserPeer::kPlugin, rawFrame(4, le32(0xFFFFFFFF) + "x")},
        {"a second text missing", BrowserPeer::kPlugin, rawFrame(2, le32(1) + "u")},
        {"a page without a URL", BrowserPeer::kPlugin, encodeBrowserFrame(BrowserNavigateFrame{"", "x"})},
        {"window 0", BrowserPeer::kHelper, rawFrame(6, le32(0))},
        {"a window id beyond 29 bits", BrowserPeer::kHelper, rawFrame(6, le32(0x20000000))},
        {"a short message", BrowserPeer::kHelper, rawFrame(7, le32(3) + "abc")},
    };
    for (const auto& c : cases) {
        BrowserFrameReader reader(c.reader);
        const auto good = c.reader == BrowserPeer::kPlugin ? BrowserFrame{BrowserScaleFrame{2.0}}
                                                           : BrowserFrame{BrowserReadyFrame{42}};
        const auto stream = c.bytes + encodeBrowserFrame(good);
        reader.append(stream.data(), stream.size());
        std::vector<Result> others;
        const auto frames = readAll(reader, &others);
        EXPECT_EQ(others, std::vector<Result>{Result::kDropped}) << c.what;
        ASSERT_EQ(frames.size(), 1u) << c.what;
        EXPECT_EQ(frames[0], good) << c.what;
    }
}

TEST(BrowserFrames, RandomBytesNeverGetAFrameOutOfRange) {
    std::mt19937 random(13);
    for (int run = 0; run < 2000; ++run) {
        // Mostly small lengths and known types, so the checks behind the header are reached too.
        std::string bytes;
        const int frames = 1 + static_cast<int>(random() % 4);
        for (int f = 0; f < frames; ++f) {
            std::string fields(random() % 40, '\0');
            for (auto& c : fields) c = static_cast<char>(random());
            bytes += rawFrame(static_cast<uint8_t>(random() % 9), fields);
        }
        if (random() % 4 == 0) bytes[random() % bytes.size()] = static_cast<char>(random());
        for (const auto sender : {BrowserPeer::kPlugin, BrowserPeer::kHelper}) {
            BrowserFrameReader reader(sender);
            reader.append(bytes.data(), bytes.size());
            for (const auto& frame : readAll(reader)) {
                if (const auto* f = std::get_if<BrowserStartFrame>(&frame)) {
                    EXPECT_TRUE(f->width >= 1 && f->width <= kMaxBrowserSide && f->height >= 1 &&
                                f->height <= kMaxBrowserSide && std::isfinite(f->scale));
                }
                if (const auto* f = std::get_if<BrowserScaleFrame>(&frame)) {
                    EXPECT_TRUE(std::isfinite(f->scale));
                }
                if (const auto* f = std::get_if<BrowserReadyFrame>(&frame)) {
                    EXPECT_NE(f->window, 0u);
                }
                if (const auto* f = std::get_if<BrowserNavigateFrame>(&frame)) {
                    EXPECT_FALSE(f->url.empty());
                }
                const bool fromHelper = std::holds_alternative<BrowserReadyFrame>(frame) ||
                                        std::holds_alternative<BrowserMessageFrame>(frame);
                EXPECT_EQ(fromHelper, sender == BrowserPeer::kHelper);
            }
        }
    }
}

TEST(BrowserFrames, TheSocketTakesWhatItCanAndReportsAClosedPeer) {
    int sockets[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
    // More than a socket buffer holds: the rest stays pending instead of blocking.
    std::string pending;
    std::vector<BrowserFrame> sent;
    for (int i = 0; i < 64; ++i) {
        sent.push_back(BrowserEvaluateFrame{std::string(65536, static_cast<char>('a' + i % 26))});
        pending += encodeBrowserFrame(sent.back());
    }
    const size_t total = pending.size();
    EXPECT_EQ(sendBrowserBytes(sockets[0], pending), BrowserSocketState::kOpen);
    EXPECT_FALSE(pending.empty());
    EXPECT_LT(pending.size(), total);

    BrowserFrameReader reader(BrowserPeer::kPlugin);
    std::vector<BrowserFrame> got;
    while (got.size() < sent.size()) {
        bool more = false;
        ASSERT_EQ(readBrowserBytes(sockets[1], reader, more), BrowserSocketState::kOpen);
        for (const auto& frame : readAll(reader)) got.push_back(frame);
        ASSERT_EQ(sendBrowserBytes(sockets[0], pending), BrowserSocketState::kOpen);
    }
    EXPECT_EQ(got, sent);

    // A closed peer is reported, and writing to it raises no SIGPIPE.
    close(sockets[1]);
    pending = encodeBrowserFrame(BrowserScaleFrame{1.0});
    EXPECT_EQ(sendBrowserBytes(sockets[0], pending), BrowserSocketState::kClosed);
    bool more = false;
    EXPECT_EQ(readBrowserBytes(sockets[0], reader, more), BrowserSocketState::kClosed);
    close(sockets[0]);
}

}  // namespace
}  // namespace BrevaneQZ::Platform
