// The audio-thread side of the loudness meter and history allocates nothing once prepared.

#include "engine/loudness_history.h"
#include "engine/loudness_meter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> allocations{0};
}

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace BrevaneQZ {
namespace {

TEST(LoudnessAllocation, NothingAfterPrepare) {
    LoudnessMeter meter;
    meter.prepare(44100.0);
    LoudnessHistory history;
    history.setSampleRate(44100.0);
    history.reset();

    const long before = allocations.load();
    // 40 s of tone through the meter, then enough blocks for the history to double its interval.
    for (int n = 0; n < 44100 * 40; ++n) {
        const double x = 0.3 * std::sin(0.1 * n);
        meter.process(x, -x);
    }
    for (int b = 0; b < 9000; ++b)
        history.addBlock(meter.momentaryLufs(), meter.shortTermLufs(), 0.5, meter.integratedLufs(),
                         meter.loudnessRange(), meter.seconds());
    meter.reset();
    history.reset();
    EXPECT_EQ(allocations.load(), before);
}

}  // namespace
}  // namespace BrevaneQZ
