#pragma once
// The structures through which the host's audio thread meets the codec worker thread: the input
// ring (measurement signal to the worker), the decoded ring (the codec round trip back), the
// triple-buffered statistics and the slice queue. Each counter has one writer; an entry is
// complete before its counter advances (release) and its reader loads the counter (acquire)
// first. The audio thread's side allocates nothing, takes no lock and makes no system call.

#include "codec/codec_slice.h"
#include "codec/codec_stats.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>

namespace BrevaneQZ::Codec {

inline constexpr int32_t kCodecSlotFrames = 512;

struct CodecInputSlot {
    int64_t position = 0;    // host sample position of the first frame
    int32_t frames = 0;      // 512, or fewer for a slot closed early
    int32_t discontinuity = 0;  // 1: samples were lost or skipped just before this slot
    float ceilingDb = 0.0f;  // the limiter's ceiling with the last frame written
    float left[kCodecSlotFrames] = {};
    float right[kCodecSlotFrames] = {};
};

// Slot n of the stream lives at n & mask.
struct CodecInputRing {
    std::unique_ptr<CodecInputSlot[]> slots;
    int64_t mask = 0;
    std::atomic<int64_t> writeCount{0};  // audio thread
    std::atomic<int64_t> readCount{0};   // worker thread

    // Worker side: the oldest committed slot, or null when none waits.
    const CodecInputSlot* front() const {
        const int64_t r = readCount.load(std::memory_order_relaxed);
        if (writeCount.load(std::memory_order_acquire) == r) return nullptr;
        return &slots[static_cast<size_t>(r & mask)];
    }
    void consume() { readCount.store(readCount.load(std::memory_order_relaxed) + 1, std::memory_order_release); }
    // Worker side: everything that waited is dropped unread.
    void skipAll() { readCount.store(writeCount.load(std::memory_order_acquire), std::memory_order_release); }
};

// Audio thread only: fills the ring's slots from consecutive host samples.
class CodecInputWriter {
public:
    void attach(CodecInputRing* target) {
        ring = target;
        slot = nullptr;
        count = 0;
        nextPosition = std::numeric_limits<int64_t>::min();
        discontinuityPending = true;
        overflowing = false;
        overflowCount = 0;
    }

    void push(int64_t position, float left, float right, float ceilingDb) {
        if (position != nextPosition && slot) closeSlot();
        if (position != nextPosition) discontinuityPending = true;
        nextPosition = position + 1;
        if (!slot) {
            if (!ring) return;
            const int64_t w = ring->writeCount.load(std::memory_order_relaxed);
            if (w - ring->readCount.load(std::memory_order_acquire) > ring->mask) {
                // A run of lost samples counts once; the slot after it restarts the codec stream.
                if (!overflowing) ++overflowCount;
                overflowing = true;
                discontinuityPending = true;
                return;
            }
            overflowing = false;
            slot = &ring->slots[static_cast<size_t>(w & ring->mask)];
            slot->position = position;
            slot->discontinuity = discontinuityPending ? 1 : 0;
            discontinuityPending = false;
            count = 0;
        }
        slot->left[count] = left;
        slot->right[count] = right;
        slot->ceilingDb = ceilingDb;
        if (++count == kCodecSlotFrames) closeSlot();
    }

    // Feeding stops: what the open slot holds goes out, and the next slot starts a new stream.
    void stopFeeding() {
        if (slot) closeSlot();
        discontinuityPending = true;
    }

    int32_t overflows() const { return overflowCount; }

private:
    void closeSlot() {
        slot->frames = count;
        if (count > 0) ring->writeCount.store(ring->writeCount.load(std::memory_order_relaxed) + 1,
                                              std::memory_order_release);
        slot = nullptr;
        count = 0;
    }

    CodecInputRing* ring = nullptr;
    CodecInputSlot* slot = nullptr;
    int32_t count = 0;
    int64_t nextPosition = std::numeric_limits<int64_t>::min();
    bool discontinuityPending = true;
    bool overflowing = false;
    int32_t overflowCount = 0;
};

// Decoded stereo audio indexed by host sample position. The worker writes, the audio thread
// reads; `sequence` is odd while the worker re-seats the readable ranges.
class DecodedRing {
public:
    // Worker or UI thread, while the audio thread leaves the ring alone.
    void prepare(int64_t capacity);
    void release();
    int64_t capacity() const { return mask + 1; }

    // Worker side.
    void restartAt(int64_t position);
    void write(float left, float right) {
        const auto i = static_cast<size_t>(2 * (cursor & mask));
        data[i].store(left, std::memory_order_relaxed);
        data[i + 1].store(right, std::memory_order_relaxed);
        ++cursor;
    }
    void commit() { committedEnd.store(cursor, std::memory_order_release); }
    int64_t writePosition() const { return cursor; }

    // Audio thread: the pair at a host position, when it is readable and was not overwritten
    // while it was read.
    bool read(int64_t position, float& left, float& right) const {
        if (!data) return false;
        const int32_t seq = sequence.load(std::memory_order_acquire);
        if (seq & 1) return false;
        const int64_t end = committedEnd.load(std::memory_order_acquire);
        if (end - position >= maxLag) return false;
        const bool inA = position >= rangeAStart.load(std::memory_order_relaxed) && position < end;
        const bool inB = position >= rangeBStart.load(std::memory_order_relaxed) &&
                         position < rangeBEnd.load(std::memory_order_relaxed);
        if (!inA && !inB) return false;
        const auto i = static_cast<size_t>(2 * (position & mask));
        const float l = data[i].load(std::memory_order_relaxed);
        const float r = data[i + 1].load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (sequence.load(std::memory_order_relaxed) != seq) return false;
        if (committedEnd.load(std::memory_order_relaxed) - position >= maxLag) return false;
        left = l;
        right = r;
        return true;
    }

private:
    std::unique_ptr<std::atomic<float>[]> data;  // interleaved pairs
    int64_t mask = -1;
    int64_t maxLag = 0;  // the quarter above it keeps a pair from being overwritten while read
    int64_t cursor = 0;  // worker only
    std::atomic<int32_t> sequence{0};
    std::atomic<int64_t> rangeAStart{0}, committedEnd{0};
    std::atomic<int64_t> rangeBStart{0}, rangeBEnd{0};  // an older range kept across a re-seat
};

// Three CodecStats slots: the worker always owns one to write, the audio thread one to read, and
// the third changes hands by one atomic exchange of `shared` (bits 0-1 a slot, bit 2 fresh).
class CodecStatsExchange {
public:
    void reset() {
        for (CodecStats& s : slots) s = {};
        writerIndex = 0;
        shared.store(1, std::memory_order_relaxed);
        readerIndex = 2;
    }
    // Worker thread.
    void publish(const CodecStats& stats) {
        slots[writerIndex] = stats;
        writerIndex = shared.exchange(static_cast<uint8_t>(writerIndex | kFresh), std::memory_order_acq_rel) & 3;
    }
    // Audio thread: the newest record, when one was published since the last take.
    void take(CodecStats& out) {
        if (!(shared.load(std::memory_order_relaxed) & kFresh)) return;
        readerIndex = shared.exchange(readerIndex, std::memory_order_acq_rel) & 3;
        out = slots[readerIndex];
    }

private:
    static constexpr uint8_t kFresh = 4;
    CodecStats slots[3];
    uint8_t writerIndex = 0;  // worker thread
    std::atomic<uint8_t> shared{1};
    uint8_t readerIndex = 2;  // audio thread
};

// Worker thread to audio thread; a slice that finds 256 waiting is dropped.
class CodecSliceQueue {
public:
    static constexpr int64_t kSize = 256;

    void reset() {
        writeCount.store(0, std::memory_order_relaxed);
        readCount.store(0, std::memory_order_relaxed);
    }
    bool push(const CodecSlice& slice) {
        const int64_t w = writeCount.load(std::memory_order_relaxed);
        if (w - readCount.load(std::memory_order_acquire) >= kSize) return false;
        entries[w & (kSize - 1)] = slice;
        writeCount.store(w + 1, std::memory_order_release);
        return true;
    }
    bool pop(CodecSlice& out) {
        const int64_t r = readCount.load(std::memory_order_relaxed);
        if (writeCount.load(std::memory_order_acquire) == r) return false;
        out = entries[r & (kSize - 1)];
        readCount.store(r + 1, std::memory_order_release);
        return true;
    }

private:
    CodecSlice entries[kSize];
    std::atomic<int64_t> writeCount{0};  // worker thread
    std::atomic<int64_t> readCount{0};   // audio thread
};

}  // namespace BrevaneQZ::Codec
