#include "codec/codec_worker_rings.h"

#include <gtest/gtest.h>

#include <thread>

namespace BrevaneQZ::Codec {
namespace {

struct InputFixture : ::testing::Test {
    InputFixture() {
        ring.slots = std::make_unique<CodecInputSlot[]>(4);
        ring.mask = 3;
        writer.attach(&ring);
    }
    void feed(int64_t from, int64_t count) {
        for (int64_t p = from; p < from + count; ++p) writer.push(p, float(p), -float(p), -1.0f);
    }
    int64_t published() const { return ring.writeCount.load() - ring.readCount.load(); }
    const CodecInputSlot& take() {
        const CodecInputSlot* slot = ring.front();
        EXPECT_NE(slot, nullptr);
        ring.consume();
        return *slot;
    }

    CodecInputRing ring;
    CodecInputWriter writer;
};

TEST_F(InputFixture, SlotsFillWithConsecutiveSamplesAndTheFirstIsADiscontinuity) {
    feed(1000, 1024 + 10);
    ASSERT_EQ(published(), 2);
    const CodecInputSlot& first = take();
    EXPECT_EQ(first.position, 1000);
    EXPECT_EQ(first.frames, 512);
    EXPECT_EQ(first.discontinuity, 1);
    EXPECT_EQ(first.left[511], 1511.0f);
    EXPECT_EQ(first.right[3], -1003.0f);
    EXPECT_EQ(first.ceilingDb, -1.0f);
    const CodecInputSlot& second = take();
    EXPECT_EQ(second.position, 1512);
    EXPECT_EQ(second.discontinuity, 0);
}

TEST_F(InputFixture, StoppingMidSlotPublishesItShortAndAfterWholeSlotsNothing) {
    feed(0, 512);
    writer.stopFeeding();
    EXPECT_EQ(published(), 1);
    take();
    feed(512, 100);
    writer.stopFeeding();
    ASSERT_EQ(published(), 1);
    const CodecInputSlot& slot = take();
    EXPECT_EQ(slot.frames, 100);
    EXPECT_EQ(slot.discontinuity, 1);
    feed(612, 512);
    EXPECT_EQ(take().discontinuity, 1) << "a stop always starts a new stream";
}

TEST_F(InputFixture, AJumpInPositionClosesTheSlotAndMarksTheNext) {
    feed(0, 300);
    feed(5000, 512);
    ASSERT_EQ(published(), 2);
    EXPECT_EQ(take().frames, 300);
    const CodecInputSlot& next = take();
    EXPECT_EQ(next.position, 5000);
    EXPECT_EQ(next.frames, 512);
    EXPECT_EQ(next.discontinuity, 1);
}

TEST_F(InputFixture, AFullRingLosesSamplesAndCountsEachRunOnce) {
    feed(0, 4 * 512);
    EXPECT_EQ(published(), 4);
    feed(2048, 3000);  // all lost
    EXPECT_EQ(writer.overflows(), 1);
    take();
    feed(5048, 512);
    EXPECT_EQ(writer.overflows(), 1);
    for (int i = 0; i < 3; ++i) take();
    const CodecInputSlot& after = take();
    EXPECT_EQ(after.position, 5048);
    EXPECT_EQ(after.discontinuity, 1);
    for (int i = 0; i < 4; ++i) feed(5560 + 512 * i, 512);
    feed(7608, 10);
    feed(7618, 10);
    EXPECT_EQ(writer.overflows(), 2);
}

TEST(CodecInputWriter, WithoutARingNothingHappens) {
    CodecInputWriter writer;
    writer.attach(nullptr);
    writer.push(0, 1.0f, 1.0f, 0.0f);
    writer.stopFeeding();
    EXPECT_EQ(writer.overflows(), 0);
}

TEST(CodecStatsExchange, TakeSeesOnlyTheNewestRecordAndOnlyOnce) {
    CodecStatsExchange exchange;
    exchange.reset();
    CodecStats copy;
    copy.overs = 42;
    exchange.take(copy);
    EXPECT_EQ(copy.overs, 42) << "nothing published";
    CodecStats a, b;
    a.overs = 1;
    b.overs = 2;
    exchange.publish(a);
    exchange.publish(b);
    exchange.take(copy);
    EXPECT_EQ(copy.overs, 2);
    copy.overs = 7;
    exchange.take(copy);
    EXPECT_EQ(copy.overs, 7);
    for (int i = 10; i < 20; ++i) {
        a.overs = i;
        exchange.publish(a);
        exchange.take(copy);
        EXPECT_EQ(copy.overs, i);
    }
}

TEST(CodecStatsExchange, RecordsCrossThreadsWhole) {
    CodecStatsExchange exchange;
    exchange.reset();
    std::thread writer([&] {
        for (int32_t i = 1; i <= 200000; ++i) {
            CodecStats s;
            s.overs = s.clips = s.restarts = s.maxBacklog = i;
            exchange.publish(s);
        }
    });
    CodecStats copy;
    int32_t last = 0;
    for (int n = 0; n < 200000 && last < 200000; ++n) {
        exchange.take(copy);
        ASSERT_EQ(copy.overs, copy.maxBacklog);
        ASSERT_EQ(copy.clips, copy.restarts);
        ASSERT_GE(copy.overs, last);
        last = copy.overs;
    }
    writer.join();
    exchange.take(copy);
    EXPECT_EQ(copy.overs, 200000);
}

TEST(CodecSliceQueue, HoldsAtMost256AndDropsTheRest) {
    CodecSliceQueue queue;
    for (int i = 0; i < 300; ++i) EXPECT_EQ(queue.push({float(i), 0.0f, 0u}), i < 256);
    CodecSlice s;
    for (int i = 0; i < 256; ++i) {
        ASSERT_TRUE(queue.pop(s));
        EXPECT_EQ(s.decodedDb, float(i));
    }
    EXPECT_FALSE(queue.pop(s));
    EXPECT_TRUE(queue.push({1.0f, 2.0f, 3u}));
    ASSERT_TRUE(queue.pop(s));
    EXPECT_EQ(s.flags, 3u);
}

struct DecodedFixture : ::testing::Test {
    DecodedFixture() { ring.prepare(1024); }
    void writeRun(int64_t from, int64_t count) {
        ring.restartAt(from);
        for (int64_t p = from; p < from + count; ++p) ring.write(float(p), -float(p));
        ring.commit();
    }
    bool readable(int64_t p) {
        float l = 0, r = 0;
        const bool ok = ring.read(p, l, r);
        if (ok) {
            EXPECT_EQ(l, float(p));
        }
        return ok;
    }
    DecodedRing ring;
};

TEST_F(DecodedFixture, OnlyCommittedPositionsAreReadable) {
    EXPECT_FALSE(readable(0)) << "empty";
    ring.restartAt(100);
    ring.write(1.0f, 1.0f);
    EXPECT_FALSE(readable(100)) << "not committed";
    ring.commit();
    float l = 0, r = 0;
    EXPECT_TRUE(ring.read(100, l, r));
    EXPECT_FALSE(readable(99));
    EXPECT_FALSE(readable(101));
}

TEST_F(DecodedFixture, AReSeatKeepsTheOlderRangeWithinHalfTheRing) {
    writeRun(0, 700);
    writeRun(800, 100);
    EXPECT_FALSE(readable(287)) << "more than half the ring before the new start";
    EXPECT_TRUE(readable(288));
    EXPECT_TRUE(readable(699));
    EXPECT_FALSE(readable(750));
    EXPECT_TRUE(readable(850));
    // A re-seat before the committed end keeps nothing of the old range.
    writeRun(850, 10);
    EXPECT_FALSE(readable(820));
    EXPECT_FALSE(readable(500));
    EXPECT_TRUE(readable(855));
}

TEST_F(DecodedFixture, PositionsTooFarBehindTheWriterAreGone) {
    writeRun(0, 1000);
    EXPECT_FALSE(readable(232)) << "three quarters of the ring behind the end";
    EXPECT_TRUE(readable(233));
}

}  // namespace
}  // namespace BrevaneQZ::Codec
