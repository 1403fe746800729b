// The processor's side of the codec preview before its worker runs: what the meter block says for
// each request, online, offline and bypassed.

#include "codec/codec_preview.h"

#include <gtest/gtest.h>

namespace BrevaneQZ::Codec {
namespace {

TEST(CodecPreviewRequest, TheMeterBlockSaysWhatTheRequestAndTheBlockAllow) {
    struct Case {
        const char* name;
        bool on, listen, offline, bypass;
        int32_t codecState, listenState;
    };
    const Case cases[] = {
        {"off", false, false, false, false, 0, 0},
        {"off, listening asked for", false, true, false, false, 0, 0},
        {"on, not fed yet", true, false, false, false, kCodecNotStarted, 0},
        {"listening, waiting for decoded audio", true, true, false, false, kCodecNotStarted, 2},
        {"listening offline", true, true, true, false, kCodecNotStarted, 3},
        {"listening bypassed", true, true, false, true, kCodecNotStarted, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CodecPreview preview;
        preview.prepare(48000.0, 512);
        preview.reset();
        preview.setRequest(c.on, 1, c.listen, 0);
        const CodecListen::Block block = preview.beginBlock(c.offline, c.bypass, true);
        EXPECT_FALSE(block.listening);
        EXPECT_FALSE(block.mix);
        MeterBlock meter;
        preview.fillMeterBlock(meter);
        EXPECT_EQ(meter.codecState, c.codecState);
        EXPECT_EQ(meter.listenState, c.listenState);
        EXPECT_EQ(meter.listenLatencyMs, 0.0f);
        EXPECT_EQ(meter.codecSliceCount, 0);
    }
}

}  // namespace
}  // namespace BrevaneQZ::Codec
