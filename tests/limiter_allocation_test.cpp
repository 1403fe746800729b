// After setupProcessing, process never allocates: every operator new of this binary is counted
// while the processor runs blocks of changing sizes with parameter changes in many of them.

#include "engine/parameters.h"
#include "processor_harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

void* allocate(std::size_t size, std::size_t alignment = alignof(std::max_align_t)) {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
    if (size == 0) size = 1;
    void* p = alignment > alignof(std::max_align_t) ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                                                    : std::malloc(size);
    return p;
}
}  // namespace

void* operator new(std::size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t a) {
    if (void* p = allocate(size, std::size_t(a))) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t a) { return operator new(size, a); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return allocate(size, std::size_t(a)); }
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return allocate(size, std::size_t(a)); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace BrevaneQZ {
namespace {

TEST(ProcessAllocations, NoneAfterSetupAcrossBlocksAndParameterChanges) {
    allocations = 0;
    counting = true;
    std::vector<int> probe(3);  // the counter itself works
    counting = false;
    ASSERT_EQ(allocations.load(), 1);

    const double rate = 96000.0;
    ProcessorHarness h(rate);
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> noise(0.0, 0.5);
    std::vector<float> inL(4096), inR(4096), outL(4096), outR(4096);
    const ParamId changing[] = {kInputGain, kCeiling, kRelease, kAutoRelease, kLookahead, kStereoLink, kStyle,
                                kTruePeak, kDither, kNoiseShaping, kUnityGain, kMidSide, kMsLink, kLinkSplit,
                                kReleaseLink, kBypass, kMultiband, kBands, kCrossover1, kCrossoverPhase, kBandLink};
    // The parameter queues are the host's: they grow on its side, before the counted calls.
    for (ParamId id : changing) h.set(id, 0.5);
    h.finishBlock();

    allocations = 0;
    long processed = 0;
    for (int block = 0; block < 1500; ++block) {
        const int32_t n = block % 5 == 0 ? 4096 : 1 + int32_t(unit(rng) * 700);
        for (int32_t i = 0; i < n; ++i) {
            inL[size_t(i)] = float(noise(rng) * 2.0);
            inR[size_t(i)] = float(noise(rng));
        }
        if (block % 3 == 0) {
            for (int k = 0; k < 3; ++k) h.set(changing[size_t(unit(rng) * std::size(changing))], unit(rng));
        }
        h.prepareBlock(inL.data(), inR.data(), outL.data(), outR.data(), n);
        counting = true;
        h.processor->process(h.data);
        counting = false;
        h.finishBlock();
        processed += n;
    }
    EXPECT_EQ(allocations.load(), 0);
    EXPECT_GT(processed, long(rate * 5));  // long enough for transitions to start and finish
}

}  // namespace
}  // namespace BrevaneQZ
