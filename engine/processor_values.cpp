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

std::optional<ProcessorStateContent> parseProcessorState(std::span<const uint8_t> bytes) {
    ByteReader in(bytes);
    uint32_t magic = 0, version = 0;
    if (!in.readU32(magic) || static_cast<int32_t>(magic) != kProcessorStateMagic) return std::nullopt;
    if (!in.readU32(version)) return std::nullopt;

    ProcessorStateContent content;
    auto readValues = [&](size_t first, size_t last) {
        for (size_t i = first; i < last; ++i) {
            float v;
            if (in.readFloat(v)) content.values[i] = v;
        }
    };
    const auto order = processorStateOrder();
    const size_t stereoBandStart = kCoreParamIds.size() + 1;
    const size_t linkSplitStart = stereoBandStart + kStereoBandParamIds.size();

    readValues(0, stereoBandStart);  // core values and Bypass
    const int32_t v = static_cast<int32_t>(version);
    if (v <= 1) {
        for (size_t i = stereoBandStart; i < linkSplitStart; ++i) content.values[i] = paramDefault(order[i]).normalized;
    } else {
        readValues(stereoBandStart, linkSplitStart);
    }
    if (v <= 2) {
        content.values[linkSplitStart] = 0.0;
        // Older versions had one link for detection and release alike.
        content.releaseLinkFollowsStereoLink = true;
    } else {
        readValues(linkSplitStart, order.size());
    }
    return content;
}

void storeProcessorState(const ProcessorStateContent& content, ParamValues& values) {
    applyProcessorState(
        content, [&](ParamId id, double value) { store(values, id, clampStored(value)); },
        [&](ParamId id) { return static_cast<double>(load(values, id)); });
}

bool readProcessorState(std::span<const uint8_t> bytes, ParamValues& values) {
    const auto content = parseProcessorState(bytes);
    if (!content) return false;
    storeProcessorState(*content, values);
    return true;
}

}  // namespace BrevaneQZ
