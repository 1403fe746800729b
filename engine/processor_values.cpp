#include "processor_values.h"

#include "byte_io.h"

#include <cmath>

namespace BrevaneQZ {
namespace {

float clampStored(double value) {
    if (!(value > 0.0)) return 0.0f;
    return value < 1.0 ? static_cast<float>(value) : 1.0f;
}

void store(ParamValues& values, ParamId id, float v) {
    values[static_cast<size_t>(parameterIndex(id))].store(v, std::memory_order_relaxed);
}

float load(const ParamValues& values, ParamId id) {
    return values[static_cast<size_t>(parameterIndex(id))].load(std::memory_order_relaxed);
}

}  // namespace

float defaultParameterValue(int index) {
    return index >= 0 && index < kParamCount ? static_cast<float>(kParamDefaults[static_cast<size_t>(index)].normalized)
                                             : 0.0f;
}

void resetParameterValues(ParamValues& values) {
    for (size_t i = 0; i < values.size(); ++i)
        values[i].store(static_cast<float>(kParamDefaults[i].normalized), std::memory_order_relaxed);
}

bool setParameterValue(ParamValues& values, uint32_t id, double value) {
    const int index = parameterIndex(id);
    if (index < 0) return false;
    values[static_cast<size_t>(index)].store(clampStored(value), std::memory_order_relaxed);
    return true;
}

float getParameterValue(const ParamValues& values, uint32_t id) {
    const int index = parameterIndex(id);
    return index < 0 ? 0.0f : values[static_cast<size_t>(index)].load(std::memory_order_relaxed);
}

std::array<ParamId, kParamCount> processorStateOrder() {
    std::array<ParamId, kParamCount> order{};
    size_t n = 0;
    for (ParamId id : kCoreParamIds) order[n++] = id;
    order[n++] = kBypass;
    for (ParamId id : kStereoBandParamIds) order[n++] = id;
    for (ParamId id : kLinkSplitParamIds) order[n++] = id;
    return order;
}

std::vector<uint8_t> writeProcessorState(const ParamValues& values) {
    std::vector<uint8_t> out;
    out.reserve(kProcessorStateSize);
    appendU32(out, static_cast<uint32_t>(kProcessorStateMagic));
    appendU32(out, static_cast<uint32_t>(kProcessorStateVersion));
    for (ParamId id : processorStateOrder()) {
        appendFloat(out, load(values, id));
    }
    return out;
}

bool readProcessorState(std::span<const uint8_t> bytes, ParamValues& values) {
    ByteReader in(bytes);
    uint32_t magic = 0, version = 0;
    if (!in.readU32(magic) || static_cast<int32_t>(magic) != kProcessorStateMagic) return false;
    if (!in.readU32(version)) return false;

    auto readValues = [&](auto first, auto last) {
        for (auto it = first; it != last; ++it) {
            float v;
            if (in.readFloat(v)) store(values, *it, clampStored(v));
        }
    };
    const auto order = processorStateOrder();
    const auto stereoBandStart = order.begin() + kCoreParamIds.size() + 1;
    const auto linkSplitStart = stereoBandStart + kStereoBandParamIds.size();

    readValues(order.begin(), stereoBandStart);  // core values and Bypass
    const int32_t v = static_cast<int32_t>(version);
    if (v <= 1) {
        for (ParamId id : kStereoBandParamIds) store(values, id, defaultParameterValue(parameterIndex(id)));
    } else {
        readValues(stereoBandStart, linkSplitStart);
    }
    if (v <= 2) {
        store(values, kLinkSplit, 0.0f);
        // Older versions had one link for detection and release alike.
        store(values, kReleaseLink, load(values, kStereoLink));
    } else {
        readValues(linkSplitStart, order.end());
    }
    return true;
}

}  // namespace BrevaneQZ
