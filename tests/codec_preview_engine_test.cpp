#include "codec/codec_preview_engine.h"
#include "codec/codec_worker.h"
#include "fake_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace BrevaneQZ::Codec {
namespace {

// A 480 Hz tone at 96 kHz, 960 Hz at 48 kHz: inside the codec band at every factor.
float tone(int64_t p) { return 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * double(p) / 200.0)); }
float quantised(float x) { return std::floor(x * 32768.0f + 0.5f) / 32768.0f; }

struct EngineFixture : ::testing::Test {
    EngineFixture() { Fake::resetControls(); }

    void configure(double hostRate, int32_t target = 1) {
        ASSERT_EQ(engine.configure(target, hostRate, error), kCodecRunning) << error;
        meters.configure(engine.codecRate());
        ring.prepare(codecDecodedCapacity(hostRate));
    }
    void restart(int64_t position, bool listen) {
        ASSERT_TRUE(engine.restart(position, listen, error)) << error;
        next = position;
    }
    // Host samples of the tone from the current position, in slots of up to 512.
    bool feed(int64_t count) {
        float left[512], right[512];
        while (count > 0) {
            const auto n = static_cast<int32_t>(std::min<int64_t>(count, 512));
            for (int32_t i = 0; i < n; ++i) left[i] = right[i] = tone(next + i);
            if (!engine.processBlock(left, right, n, 0.0f, meters, ring, slices, error)) return false;
            next += n;
            count -= n;
        }
        return true;
    }
    bool readable(int64_t p) const {
        float l = 0, r = 0;
        return ring.read(p, l, r);
    }
    // Largest difference between the ring and the tone over [from, to).
    double ringError(int64_t from, int64_t to) const {
        double worst = 0.0;
        for (int64_t p = from; p < to; ++p) {
            float l = 0, r = 0;
            if (!ring.read(p, l, r)) return 1e9;
            worst = std::max(worst, double(std::fabs(l - quantised(tone(p)))));
            worst = std::max(worst, double(std::fabs(r - l)));
        }
        return worst;
    }

    CodecPreviewEngine engine;
    CodecMeters meters;
    DecodedRing ring;
    std::vector<CodecSlice> slices;
    std::string error;
    int64_t next = 0;
};

TEST_F(EngineFixture, ConfigurationResults) {
    EXPECT_EQ(engine.configure(4, 48000.0, error), kCodecFailed);
    EXPECT_EQ(error, "unknown target");
    EXPECT_EQ(engine.configure(-1, 48000.0, error), kCodecFailed);
    EXPECT_EQ(engine.configure(1, 32000.0, error), kCodecRateUnsupported) << "AAC has no 32 kHz";
    EXPECT_EQ(error, "sample rate not supported");
    EXPECT_EQ(engine.configure(3, 32000.0, error), kCodecRunning);
    EXPECT_EQ(engine.codecRate(), 32000);
    Fake::controls().measuredDelay = -1;
    EXPECT_EQ(engine.configure(1, 48000.0, error), kCodecDelayNotMeasured);
    EXPECT_EQ(error, "the codec's delay could not be measured");
    Fake::controls().available = false;
    EXPECT_EQ(engine.configure(1, 48000.0, error), kCodecBackendMissing);
    EXPECT_FALSE(engine.restart(0, false, error));
    EXPECT_EQ(error, "not built");
}

TEST_F(EngineFixture, LatencyCoversCodecFramesBlocksAndFilters) {
    struct Case {
        double rate;
        int32_t target;
        int64_t latency;
    };
    for (const Case& c : {Case{48000.0, 1, (300 + 4096 + 512) + 512}, Case{44100.0, 2, (300 + 4608 + 512) + 512},
                          Case{96000.0, 0, (300 + 4096 + 512) * 2 + 216 + 512},
                          Case{384000.0, 3, (300 + 4608 + 512) * 8 + 864 + 512}}) {
        ASSERT_EQ(engine.configure(c.target, c.rate, error), kCodecRunning);
        EXPECT_EQ(engine.latency(), c.latency) << c.rate;
    }
}

TEST(CodecLowPass, HasOddLengthUnitSumAndSymmetry) {
    for (int32_t k : {2, 4, 8}) {
        const std::vector<double> h = designCodecLowPass(k);
        ASSERT_EQ(h.size(), size_t(108 * k + 1));
        double sum = 0.0;
        for (double v : h) sum += v;
        EXPECT_NEAR(sum, 1.0, 1e-12);
        for (size_t i = 0; i < h.size() / 2; ++i) EXPECT_NEAR(h[i], h[h.size() - 1 - i], 1e-15);
        EXPECT_EQ(std::max_element(h.begin(), h.end()) - h.begin(), 54 * k);
    }
}

TEST_F(EngineFixture, DecodedAudioLandsAtItsSourcePosition) {
    for (double rate : {48000.0, 96000.0}) {
        SCOPED_TRACE(rate);
        configure(rate);
        restart(1000, true);
        ASSERT_TRUE(feed(20000)) << error;
        EXPECT_FALSE(readable(999));
        // At 96 kHz the filters start from silence: their first outputs are not the tone's.
        const int64_t settled = rate > 48000.0 ? 1000 + 400 : 1000;
        EXPECT_LT(ringError(settled, 1000 + 12000), rate > 48000.0 ? 2e-3 : 1e-7);
        // The first 300 decoded samples were the codec's delay; the next is the first source sample.
        EXPECT_EQ(meters.comparedSamples(), uint64_t((20000 / engine.factor()) / 512 * 512 - 300));
    }
}

TEST_F(EngineFixture, TheCodecRunsOnWholeBlocksOf512) {
    configure(48000.0);
    restart(0, false);
    ASSERT_TRUE(feed(300));
    EXPECT_EQ(Fake::controls().encodes.load(), 0);
    ASSERT_TRUE(feed(300));
    EXPECT_EQ(Fake::controls().encodes.load(), 1);
}

TEST_F(EngineFixture, MoreDecodedThanSourceLosesTheAlignment) {
    Fake::controls().extraFrames = 400;
    configure(48000.0);
    restart(0, false);
    EXPECT_FALSE(feed(512));
    EXPECT_EQ(error, "the codec's output lost its alignment");
}

TEST_F(EngineFixture, AFlushWritesTheTailUpToItsEndAndCutsWhatLiesBeyond) {
    Fake::controls().measuredDelay = 100;  // measured too short: the drain returns 200 frames too many
    configure(48000.0);
    restart(0, true);
    ASSERT_TRUE(feed(5120 + 100));
    // Decoded so far: up to 5019. The partial block and the drain bring the rest, and the drain's
    // surplus beyond the last source sample is dropped without an error.
    EXPECT_FALSE(readable(5020));
    ASSERT_TRUE(engine.flush(5150, ring, error)) << error;
    EXPECT_FALSE(engine.isOpen());
    EXPECT_EQ(Fake::controls().drains.load(), 1);
    EXPECT_TRUE(readable(5149));
    EXPECT_FALSE(readable(5150));
    EXPECT_FALSE(engine.flush(5150, ring, error));
    EXPECT_EQ(error, "no run");
}

TEST_F(EngineFixture, AFlushAfterEverySampleWasFedReachesTheLast) {
    configure(96000.0);
    restart(0, true);
    ASSERT_TRUE(feed(10000));
    ASSERT_TRUE(engine.flush(next, ring, error)) << error;
    EXPECT_LT(ringError(400, next), 2e-3);
    EXPECT_FALSE(readable(next));
}

TEST_F(EngineFixture, ListeningStartsFromTheStreamsCurrentPoint) {
    configure(96000.0);
    restart(0, false);
    ASSERT_TRUE(feed(9600));
    EXPECT_FALSE(readable(0));
    const auto start = static_cast<int64_t>(meters.comparedSamples()) * 2;
    engine.listenOn();
    ASSERT_TRUE(feed(9600));
    // The interpolator's first 216 outputs fall before the start and are not written.
    EXPECT_FALSE(readable(start - 1));
    EXPECT_TRUE(readable(start));
    EXPECT_LT(ringError(start + 400, start + 6000), 2e-3);
    engine.listenOff();
    const int64_t end = ring.writePosition();
    ASSERT_TRUE(feed(2048));
    EXPECT_EQ(ring.writePosition(), end);
}

}  // namespace
}  // namespace BrevaneQZ::Codec
