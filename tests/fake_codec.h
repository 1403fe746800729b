#pragma once
// A codec for the preview's tests, linked in place of the real session and backend: it returns
// its input, quantised to 16 bits, `delay` frames late.

#include <atomic>
#include <cstdint>

namespace BrevaneQZ::Codec::Fake {

struct Controls {
    std::atomic<bool> available{true};      // codecBackendAvailable
    std::atomic<bool> scopeStarts{true};    // CodecThreadScope::started
    std::atomic<int32_t> delay{300};        // frames the decoded output trails the input
    std::atomic<int32_t> measuredDelay{300};  // what measureCodecDelay answers; below 0 it fails
    std::atomic<int32_t> extraFrames{0};    // frames of zeros added to every encode's output
    std::atomic<bool> failOpen{false};
    std::atomic<int> opens{0};
    std::atomic<int> encodes{0};
    std::atomic<int> drains{0};
    std::atomic<int> measurements{0};
};

// Back to the defaults above.
void resetControls();
Controls& controls();

}  // namespace BrevaneQZ::Codec::Fake
