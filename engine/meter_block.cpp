#include "meter_block.h"

#include <cstring>

namespace BrevaneQZ {

void writeMeterBlock(const MeterBlock& block, std::span<uint8_t, kMeterBlockSize> out) {
    std::memcpy(out.data(), &block, kMeterBlockSize);
}

bool readMeterBlock(const void* data, size_t size, MeterBlock& out) {
    if (!data || size < kMeterBlockSize) return false;
    MeterBlock block;
    std::memcpy(&block, data, kMeterBlockSize);
    if (block.version != kMeterBlockVersion) return false;
    // Read as unsigned, so a negative count is refused with the too large ones.
    const auto sliceLimit = static_cast<uint32_t>(kMeterSlices);
    if (static_cast<uint32_t>(block.sliceCount) > sliceLimit) return false;
    if (static_cast<uint32_t>(block.codecSliceCount) > sliceLimit) return false;
    out = block;
    return true;
}

}  // namespace BrevaneQZ
