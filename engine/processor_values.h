#pragma once
// The processor's own copy of the 23 normalized parameter values and the layout of its state
// stream. Plain C++: the processor and the controller wrap it in the SDK's streams.

#include "parameters.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace BrevaneQZ {

// Written by the audio thread (parameter queues) and the UI thread (setState); each value is
// one relaxed 32-bit store.
using ParamValues = std::array<std::atomic<float>, kParamCount>;

// Values are indexed by parameterIndex, the row of the id in kParamTable.
float defaultParameterValue(int index);
void resetParameterValues(ParamValues& values);

// Stores value clamped to 0..1 (NaN gives 0) for a known id; false for any other id.
bool setParameterValue(ParamValues& values, uint32_t id, double value);
float getParameterValue(const ParamValues& values, uint32_t id);

inline constexpr int32_t kProcessorStateMagic = 0x42515A31;
inline constexpr int32_t kProcessorStateVersion = 3;
inline constexpr size_t kProcessorStateSize = 100;

// The stream's value order: the core list, Bypass, the stereo/band list, the link-split list.
std::array<ParamId, kParamCount> processorStateOrder();

std::vector<uint8_t> writeProcessorState(const ParamValues& values);

// What a state stream gives each value, in stream order (processorStateOrder): the value as the
// stream holds it (each reader stores it through its own clamp), a default its version lacks in
// the parameter table's double precision, or nothing, and the reader keeps what it has. Release
// Link of a version without it follows Stereo Link as the reader holds it by then.
struct ProcessorStateContent {
    std::array<std::optional<double>, kParamCount> values;
    bool releaseLinkFollowsStereoLink = false;
};

// Nothing when the magic or version cannot be read or the magic is wrong. Bytes after the last
// value are ignored; a newer version reads as the current one.
std::optional<ProcessorStateContent> parseProcessorState(std::span<const uint8_t> bytes);

// Hands every value the content sets to set(id, value), in stream order; current(id) is what the
// reader holds, asked for Stereo Link when Release Link follows it. The processor's values and
// the controller's parameters both take a stream through this.
template <class Set, class Current>
void applyProcessorState(const ProcessorStateContent& content, Set&& set, Current&& current) {
    const auto order = processorStateOrder();
    for (size_t i = 0; i < order.size(); ++i) {
        if (content.values[i]) set(order[i], *content.values[i]);
        else if (order[i] == kReleaseLink && content.releaseLinkFollowsStereoLink) set(order[i], current(kStereoLink));
    }
}

// parseProcessorState into the processor's values; false (and nothing changed) for a refused header.
bool readProcessorState(std::span<const uint8_t> bytes, ParamValues& values);
void storeProcessorState(const ProcessorStateContent& content, ParamValues& values);

}  // namespace BrevaneQZ
