#include "codec/codec_delay_probe.h"
#include "codec/codec_session.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace BrevaneQZ::Codec {
namespace {

// Alone in its binary: nothing else in the process may have probed first.
// Two probes and a delay measurement run at once, as the controller's probe thread and the codec
// worker may: every caller sees the one stored result.
TEST(CodecProbe, ProbesOnceAndReportsTheTargetsPerRate) {
    CodecProbeResult result;
    EXPECT_FALSE(codecProbeResult(result));
    CodecProbeResult other;
    int32_t delay = 0;
    {
        std::jthread probe(codecProbeThread);
        std::jthread secondProbe([&other] { other = probeCodecs(); });
        std::jthread measure([&delay] {
            const CodecThreadScope scope;
            std::string error;
            delay = measureCodecDelay(3, 44100, error);
        });
    }
    ASSERT_TRUE(codecProbeResult(result));
    EXPECT_EQ(other.mf, result.mf);
    EXPECT_EQ(other.targetsAt44100, result.targetsAt44100);
    EXPECT_EQ(delay >= 0, (result.targetsAt44100 & 0b1000u) != 0);
#ifdef _WIN32
    // What Media Foundation offers depends on the Windows installation (Wine has no encoders).
    EXPECT_LE(result.mf, codecBackendAvailable() ? 1u : 0u);
    if (result.mf == 0) {
        EXPECT_EQ(result.targetsAt32000 | result.targetsAt44100 | result.targetsAt48000, 0u);
    }
    EXPECT_EQ(result.targetsAt32000 & 0b0011u, 0u);  // AAC is not tried at 32000 Hz
#else
    EXPECT_EQ(result.mf, 1u);
    EXPECT_EQ(result.targetsAt32000, 0b1100u);  // MP3 only
    EXPECT_EQ(result.targetsAt44100, 0b1111u);
    EXPECT_EQ(result.targetsAt48000, 0b1111u);
#endif
    const CodecProbeResult again = probeCodecs();
    EXPECT_EQ(again.mf, result.mf);
    EXPECT_EQ(again.targetsAt32000, result.targetsAt32000);
    EXPECT_EQ(again.targetsAt44100, result.targetsAt44100);
    EXPECT_EQ(again.targetsAt48000, result.targetsAt48000);
}

}  // namespace
}  // namespace BrevaneQZ::Codec
