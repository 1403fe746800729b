#include "codec/codec_delay_probe.h"
#include "codec/codec_preview_engine.h"
#include "codec/codec_session.h"
#include "codec/codec_stats.h"
#include "codec/codec_targets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

namespace BrevaneQZ::Codec {
namespace {

struct TargetRate {
    int32_t target;
    int32_t rate;
};

// Every target at every codec rate its kind runs at.
std::vector<TargetRate> supportedTargetRates() {
    std::vector<TargetRate> out;
    for (int32_t t = 0; t < static_cast<int32_t>(codecTargets.size()); ++t)
        for (const int32_t rate : {32000, 44100, 48000})
            if (rate != 32000 || codecTargets[static_cast<size_t>(t)].kind == CodecKind::Mp3) out.push_back({t, rate});
    return out;
}

// Three tones well inside every target's pass band, peaking near -6 dBFS.
std::vector<float> tones(int32_t rate, int32_t frames) {
    std::vector<float> x(static_cast<size_t>(frames));
    const double w = 2.0 * std::numbers::pi / rate;
    for (int32_t i = 0; i < frames; ++i)
        x[static_cast<size_t>(i)] = static_cast<float>(0.25 * std::sin(w * 440.0 * i) + 0.15 * std::sin(w * 1000.0 * i) +
                                                       0.1 * std::sin(w * 3150.0 * i));
    return x;
}

std::vector<int16_t> toStereoPcm(const std::vector<float>& mono) {
    std::vector<int16_t> pcm(2 * mono.size());
    for (size_t i = 0; i < mono.size(); ++i) pcm[2 * i] = pcm[2 * i + 1] = static_cast<int16_t>(std::lround(mono[i] * 32767.0));
    return pcm;
}

// Encodes `pcm` in blocks of the given sizes, cycling through them, then drains.
std::vector<float> roundTrip(CodecSession& session, const std::vector<int16_t>& pcm, const std::vector<int32_t>& blocks) {
    std::vector<float> decoded;
    std::string error;
    const auto frames = static_cast<int32_t>(pcm.size() / 2);
    size_t b = 0;
    for (int32_t done = 0; done < frames; b = (b + 1) % blocks.size()) {
        const int32_t count = std::min(blocks[b], frames - done);
        EXPECT_TRUE(session.encode(pcm.data() + 2 * static_cast<size_t>(done), count, decoded, error)) << error;
        done += count;
    }
    EXPECT_TRUE(session.drain(decoded, error)) << error;
    return decoded;
}

// The round trips need every target's codecs; the probe's own test checks that a system with
// FFmpeg has them all.
class CodecSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        const CodecProbeResult probe = probeCodecs();
        if (probe.targetsAt32000 != 0b1100u || probe.targetsAt44100 != 0b1111u || probe.targetsAt48000 != 0b1111u)
            GTEST_SKIP() << "this system cannot encode every target";
        ASSERT_TRUE(scope.started());
    }
    CodecThreadScope scope;
};

// After the measured delay the decoded signal is the source, at its level: at these bit rates
// the codecs keep tones far below their low-pass within a small fraction of a dB, so 0.5 dB and
// a correlation of 0.98 leave room for coding noise but catch a wrong delay, a lost channel,
// wrong scaling or a sign flip.
TEST_F(CodecSessionTest, RoundTripOfEveryTargetAtEveryRateMatchesTheSourceAfterTheDelay) {
    for (const auto [target, rate] : supportedTargetRates()) {
        SCOPED_TRACE(std::string(codecTargets[static_cast<size_t>(target)].name) + " at " + std::to_string(rate));
        std::string error;
        const int32_t delay = measureCodecDelay(target, rate, error);
        ASSERT_GE(delay, 0) << error;
        ASSERT_LE(delay, kMaxCodecDelay);

        CodecSession session;
        ASSERT_TRUE(session.open(target, rate, error)) << error;
        const std::vector<float> source = tones(rate, rate / 2);
        const std::vector<float> decoded = roundTrip(session, toStereoPcm(source), {1024});
        ASSERT_GE(decoded.size() / 2, source.size() + static_cast<size_t>(delay));

        // Skip the first and last tenth: the codecs fade in and out at the stream's ends.
        double cross = 0.0, sourceEnergy = 0.0, leftEnergy = 0.0, rightEnergy = 0.0;
        for (size_t i = source.size() / 10; i < source.size() * 9 / 10; ++i) {
            const double l = decoded[2 * (i + static_cast<size_t>(delay))];
            const double r = decoded[2 * (i + static_cast<size_t>(delay)) + 1];
            cross += source[i] * l;
            sourceEnergy += source[i] * static_cast<double>(source[i]);
            leftEnergy += l * l;
            rightEnergy += r * r;
        }
        EXPECT_GT(cross / std::sqrt(sourceEnergy * leftEnergy), 0.98);
        EXPECT_NEAR(10.0 * std::log10(leftEnergy / sourceEnergy), 0.0, 0.5);
        EXPECT_NEAR(10.0 * std::log10(rightEnergy / sourceEnergy), 0.0, 0.5);
    }
}

TEST_F(CodecSessionTest, MeasuredDelaysAreStableAndCached) {
    for (const auto [target, rate] : supportedTargetRates()) {
        SCOPED_TRACE(target * 100000 + rate);
        std::string error;
        const int32_t first = measureCodecDelay(target, rate, error);
        ASSERT_GE(first, 0) << error;
        EXPECT_EQ(measureCodecDelay(target, rate, error), first);
        // A fresh round trip of the same signal lands at the same lag.
        CodecSession session;
        ASSERT_TRUE(session.open(target, rate, error)) << error;
        std::vector<float> source(static_cast<size_t>(rate), 0.0f);
        uint32_t s = 99;
        for (size_t i = 0; i < source.size() / 2; ++i) {
            s = s * 1664525u + 1013904223u;
            source[i] = static_cast<float>(((s >> 9) & 0x7FFF) / 32768.0 - 0.5) * 0.5f;
        }
        EXPECT_NEAR(codecDelayFromRoundTrip(source, roundTrip(session, toStereoPcm(source), {1024})), first, 2);
    }
}

TEST_F(CodecSessionTest, OddBlockSizesDecodeEverything) {
    const std::vector<int32_t> blocks{1, 3, 1151, 1153, 4097, 17};
    for (const int32_t target : {1, 3}) {
        SCOPED_TRACE(target);
        CodecSession session;
        std::string error;
        ASSERT_TRUE(session.open(target, 44100, error)) << error;
        const std::vector<float> source = tones(44100, 22050);
        const std::vector<float> decoded = roundTrip(session, toStereoPcm(source), blocks);
        EXPECT_GE(decoded.size() / 2, source.size());
        EXPECT_LT(decoded.size() / 2, source.size() + 2 * kMaxCodecDelay);
    }
}

TEST_F(CodecSessionTest, ZeroFramesSucceedAndDecodeNothing) {
    CodecSession session;
    std::string error;
    ASSERT_TRUE(session.open(0, 48000, error)) << error;
    std::vector<float> decoded;
    EXPECT_TRUE(session.encode(nullptr, 0, decoded, error));
    EXPECT_TRUE(decoded.empty());
    EXPECT_TRUE(session.isOpen());
}

TEST_F(CodecSessionTest, RefusedOpensLeaveTheSessionClosed) {
    const struct {
        int32_t target;
        int32_t rate;
        std::string error;
    } cases[] = {
        {4, 44100, "unknown target"},
        {-1, 44100, "unknown target"},
        {0, 12345, "the encoder refused this bitrate/rate; SetOutputType failed"},
        {2, 12345, "the encoder refused this bitrate/rate; SetOutputType failed"},
        {1, 0, "the encoder refused this bitrate/rate; SetOutputType failed"},
        {3, -44100, "the encoder refused this bitrate/rate; SetOutputType failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target * 100000 + c.rate);
        CodecSession session;
        std::string error;
        EXPECT_FALSE(session.open(c.target, c.rate, error));
        EXPECT_EQ(error.substr(0, c.error.size()), c.error);
        EXPECT_FALSE(session.isOpen());
        std::vector<float> decoded;
        EXPECT_FALSE(session.drain(decoded, error));
        EXPECT_EQ(error, "the codec isn't open");
    }
}

TEST(CodecSessionClosed, EncodeAndDrainSayTheCodecIsNotOpen) {
    CodecSession session;
    std::string error;
    std::vector<float> decoded;
    const std::vector<int16_t> pcm(2048, 100);
    EXPECT_FALSE(session.encode(pcm.data(), 1024, decoded, error));
    EXPECT_EQ(error, "the codec isn't open");
    error.clear();
    EXPECT_FALSE(session.drain(decoded, error));
    EXPECT_EQ(error, "the codec isn't open");
    EXPECT_TRUE(decoded.empty());
}

TEST_F(CodecSessionTest, ResetSessionsRefuseInputAndReopen) {
    CodecSession session;
    std::string error;
    std::vector<float> decoded;
    const std::vector<int16_t> pcm(2048, 100);

    ASSERT_TRUE(session.open(2, 48000, error)) << error;
    EXPECT_FALSE(session.encode(nullptr, 16, decoded, error));
    EXPECT_TRUE(session.isOpen());
    session.reset();
    EXPECT_FALSE(session.isOpen());
    EXPECT_FALSE(session.encode(pcm.data(), 1024, decoded, error));

    ASSERT_TRUE(session.open(2, 48000, error)) << error;
    EXPECT_TRUE(session.encode(pcm.data(), 1024, decoded, error)) << error;
}

TEST_F(CodecSessionTest, UnsupportedRatesAreNotMeasuredOrCached) {
    std::string error;
    EXPECT_EQ(measureCodecDelay(1, 12345, error), -1);
    EXPECT_EQ(error.rfind("the encoder refused", 0), 0u) << error;
    error.clear();
    EXPECT_EQ(measureCodecDelay(1, 12345, error), -1);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(measureCodecDelay(7, 44100, error), -1);
    EXPECT_EQ(error, "unknown target");
}

// The lag search itself, on made-up round trips.
std::vector<float> delayedStereo(const std::vector<float>& source, int32_t delay, float gain, size_t frames) {
    std::vector<float> out(2 * frames, 0.0f);
    for (size_t i = 0; i < source.size() && i + static_cast<size_t>(delay) < frames; ++i)
        out[2 * (i + static_cast<size_t>(delay))] = out[2 * (i + static_cast<size_t>(delay)) + 1] = source[i] * gain;
    return out;
}

TEST(CodecDelayFromRoundTrip, FindsTheLagOrRefuses) {
    std::vector<float> source(48000, 0.0f);
    uint32_t s = 7;
    for (size_t i = 0; i < 24000; ++i) {
        s = s * 1664525u + 1013904223u;
        source[i] = static_cast<float>(((s >> 9) & 0x7FFF) / 32768.0 - 0.5);
    }
    const struct {
        int32_t delay;
        float gain;
        size_t frames;
        int32_t expected;
    } cases[] = {
        {0, 1.0f, 48000, 0},
        {2112, 0.9f, 48000, 2112},
        {4096, 1.0f, 48000, 4096},
        {4097, 1.0f, 48000, -1},       // later than any lag searched
        {1000, -1.0f, 48000, -1},      // inverted polarity correlates negatively
        {1000, 0.4f, 48000, -1},       // below half the reference energy
        {0, 1.0f, 48000 / 4 - 1, -1},  // too short for even lag 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delay);
        EXPECT_EQ(codecDelayFromRoundTrip(source, delayedStereo(source, c.delay, c.gain, c.frames)), c.expected);
    }
}

#ifndef _WIN32
// With the codec libraries given by `sonames`, everything the codec preview asks of them; prints
// each answer that is not what a system without them must give, and returns how many there were.
int faultsWithoutCodecLibraries(const std::vector<std::string>& sonames) {
    int faults = 0;
    const auto expect = [&faults](bool ok, const char* what) {
        if (ok) return;
        std::fprintf(stderr, "%s\n", what);
        ++faults;
    };
    expect(Platform::replaceCodecLibraryNames(sonames), "the names were not taken before the first use");
    expect(!codecBackendAvailable(), "the backend says it is available");

    Platform::CodecBackendStatus status;
    const auto encoder = Platform::CodecEncoder::create(Platform::CodecFormat::kAac, 48000, 32000, status);
    expect(!encoder && status.result == Platform::CodecBackendResult::kUnavailable, "an encoder was not refused as unavailable");

    CodecSession session;
    std::string error;
    expect(!session.open(0, 48000, error) && !session.isOpen() && !error.empty(), "a session opened");
    error.clear();
    expect(measureCodecDelay(3, 44100, error) == -1 && !error.empty(), "a delay was measured");

    // The page reads the codec library as missing, as the preview's state says.
    const CodecProbeResult probe = probeCodecs();
    expect(probe.mf == 0, "the probe says the codec library is there");
    expect((probe.targetsAt32000 | probe.targetsAt44100 | probe.targetsAt48000) == 0, "the probe found a target");

    CodecPreviewEngine engine;
    expect(engine.configure(0, 48000.0, error) == kCodecBackendMissing, "the preview does not say the codec is missing");

    expect(!Platform::replaceCodecLibraryNames({BREVANEQZ_AVCODEC_SONAME, BREVANEQZ_AVUTIL_SONAME}),
           "the names could be replaced after the first use");
    expect(!codecBackendAvailable(), "the backend became available");
    return faults;
}

// The libraries are opened once per process: every case runs in a process of its own.
TEST(CodecWithoutLibrariesDeathTest, OnlyTheCodecPreviewIsLost) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* name;
        std::vector<std::string> sonames;
    } cases[] = {
        {"no libavcodec", {"libavcodec.so.0-missing", BREVANEQZ_AVUTIL_SONAME}},
        {"no libavutil", {BREVANEQZ_AVCODEC_SONAME, "libavutil.so.0-missing"}},
        // A library in libavcodec's place that has none of its functions.
        {"functions missing", {BREVANEQZ_AVUTIL_SONAME, BREVANEQZ_AVUTIL_SONAME}},
        {"too few names", {BREVANEQZ_AVCODEC_SONAME}},
    };
    for (const auto& c : cases)
        EXPECT_EXIT(std::exit(faultsWithoutCodecLibraries(c.sonames)), testing::ExitedWithCode(0), "") << c.name;
}
#endif

}  // namespace
}  // namespace BrevaneQZ::Codec
