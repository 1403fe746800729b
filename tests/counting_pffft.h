#pragma once
// Counts, and on demand fails, the calls into pffft's aligned allocation and set-up made by the
// code under test. The binary links with --wrap for these four functions (brevaneqz_count_pffft in
// tests/CMakeLists.txt), which routes the engine's calls here; include this header in one source
// file of the binary only.

#include <pffft.h>

#include <cstddef>

namespace CountingPffft {

inline int alignedAllocations = 0;
inline int alignedFrees = 0;
inline int setups = 0;
inline int setupsDestroyed = 0;
inline bool failAlignedAllocation = false;
inline bool failSetup = false;

inline void clear() { alignedAllocations = alignedFrees = setups = setupsDestroyed = 0; }

}  // namespace CountingPffft

extern "C" {
void* __real_pffft_aligned_malloc(size_t bytes);
void __real_pffft_aligned_free(void* p);
PFFFT_Setup* __real_pffft_new_setup(int n, pffft_transform_t transform);
void __real_pffft_destroy_setup(PFFFT_Setup* setup);

void* __wrap_pffft_aligned_malloc(size_t bytes) {
    if (CountingPffft::failAlignedAllocation) return nullptr;
    ++CountingPffft::alignedAllocations;
    return __real_pffft_aligned_malloc(bytes);
}
void __wrap_pffft_aligned_free(void* p) {
    if (p) ++CountingPffft::alignedFrees;
    __real_pffft_aligned_free(p);
}
PFFFT_Setup* __wrap_pffft_new_setup(int n, pffft_transform_t transform) {
    if (CountingPffft::failSetup) return nullptr;
    ++CountingPffft::setups;
    return __real_pffft_new_setup(n, transform);
}
void __wrap_pffft_destroy_setup(PFFFT_Setup* setup) {
    if (setup) ++CountingPffft::setupsDestroyed;
    __real_pffft_destroy_setup(setup);
}
}
