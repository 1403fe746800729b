#pragma once
// The processor's own copy of the 23 normalized parameter values and the layout of its state
// stream. Plain C++: the processor and the controller wrap it in the SDK's streams.

#include "parameters.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace BrevaneQZ {

// Written by the audio thread (parameter queues) and the UI thread (setState); each value is
// one relaxed 32-bit store.
using ParamValues = std::array<std::atomic<float>, kParamCount>;

// Values are indexed by parameterIndex, the row of the id in kParamDefaults.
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

// Reads a stream; false (and nothing changed) when the magic or version cannot be read or the
// magic is wrong. Values that cannot be read keep their current content; values missing from an
// older version take their defaults, with Release Link following the old Stereo Link.
bool readProcessorState(std::span<const uint8_t> bytes, ParamValues& values);

}  // namespace BrevaneQZ
