#include "codec_worker_rings.h"

#include <algorithm>

namespace BrevaneQZ::Codec {

void DecodedRing::prepare(int64_t capacity) {
    data = std::make_unique<std::atomic<float>[]>(static_cast<size_t>(2 * capacity));
    mask = capacity - 1;
    maxLag = capacity - capacity / 4;
    cursor = 0;
    sequence.store(0, std::memory_order_relaxed);
    rangeAStart.store(0, std::memory_order_relaxed);
    committedEnd.store(0, std::memory_order_relaxed);
    rangeBStart.store(0, std::memory_order_relaxed);
    rangeBEnd.store(0, std::memory_order_relaxed);
}

void DecodedRing::release() {
    data.reset();
    mask = -1;
    maxLag = 0;
}

void DecodedRing::restartAt(int64_t position) {
    const int32_t seq = sequence.load(std::memory_order_relaxed);
    sequence.store(seq + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    // What was committed before the re-seat stays readable, as long as it lies before the new
    // range and within half the ring of it.
    const int64_t end = committedEnd.load(std::memory_order_relaxed);
    const int64_t keepStart = std::max(rangeAStart.load(std::memory_order_relaxed), position - capacity() / 2);
    if (keepStart < end && position >= end) {
        rangeBStart.store(keepStart, std::memory_order_relaxed);
        rangeBEnd.store(end, std::memory_order_relaxed);
    } else {
        rangeBStart.store(0, std::memory_order_relaxed);
        rangeBEnd.store(0, std::memory_order_relaxed);
    }
    rangeAStart.store(position, std::memory_order_relaxed);
    committedEnd.store(position, std::memory_order_relaxed);
    cursor = position;
    sequence.store(seq + 2, std::memory_order_release);
}

}  // namespace BrevaneQZ::Codec
