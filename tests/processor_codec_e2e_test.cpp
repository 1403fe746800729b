// The codec preview end to end through the system's codec: the processor feeds it, the meter
// block shows what the codec did, and listening plays the decoded signal.

#include "codec_processor.h"

#include "codec/codec_session.h"

#include <gtest/gtest.h>

namespace BrevaneQZ::Testing {
namespace {

constexpr int64_t kSecond = 48000;

TEST(ProcessorCodecEndToEnd, ListeningPlaysTheCodecsRoundTripOfTheLimiterOutput) {
    if (!systemEncodesAt48k(1)) GTEST_SKIP() << "this system cannot encode AAC 128 kbps at 48 kHz";
    CodecProcessor preview;
    CodecProcessor reference;
    // Real time, as a host plays: the system's codec is far slower than the tests', more so under
    // a sanitizer on a loaded machine.
    preview.pace = std::chrono::microseconds(1000000 * kBlock / 48000);
    preview.sendCodec(true, 1, true);  // AAC 128 kbps
    ASSERT_TRUE(preview.playUntil([](const MeterBlock& b) { return b.listenState == 1; }, 10 * kSecond))
        << "state " << preview.last.codecState;
    preview.play(kSecond);
    reference.play(static_cast<int64_t>(preview.output.size()));

    const MeterBlock& b = preview.last;
    EXPECT_EQ(b.codecState, 1);
    EXPECT_EQ(b.codecTarget, 1);
    EXPECT_EQ(b.codecRate, 48000);
    EXPECT_GT(b.codecSeconds, 0.5f);
    EXPECT_NEAR(b.codecShortTermDb, b.sourceShortTermDb, 1.0) << "a tone passes AAC at 128 kbps nearly unchanged";
    EXPECT_EQ(b.listenDropouts, 0);

    // The decoded signal plays the limiter's output, listen latency late.
    const auto latency = static_cast<size_t>(std::lround(b.listenLatencyMs * kRate / 1000.0));
    ASSERT_GT(latency, 0u);
    double error = 0.0, signal = 0.0;
    const size_t end = preview.output.size();
    for (size_t n = end - kSecond / 2; n < end; ++n) {
        const double want = reference.output[n - latency];
        error += (preview.output[n] - want) * (preview.output[n] - want);
        signal += want * want;
    }
    EXPECT_LT(error, 1e-3 * signal) << "at least 30 dB between the round trip and its source";
}

}  // namespace
}  // namespace BrevaneQZ::Testing
