#include "processor_values.h"

#include <cmath>
#include <cstring>

namespace BrevaneQZ {
namespace {

constexpr std::array<float, kParamCount> kDefaults = {
    1.0f / 3.0f,  // 100 Input Gain, 0 dB
    0.95f,        // 101 Ceiling, -1 dB
    2.0f / 3.0f,  // 102 Release, 100 ms
    1.0f,         // 103 Auto Release on
    0.25f,        // 104 Lookahead, 2 ms
    1.0f,         // 105 Stereo Link 100 %
    0.0f,         // 106 Style "Transparent"
    1.0f,         // 107 True Peak on
    0.0f,         // 108 Dither "Off"
    0.0f,         // 109 Noise Shaping off
    0.0f,         // 110 Unity Gain off
    0.0f,         // 111 Mid/Side off
    0.0f,         // 112 M/S Link 0 %
    0.0f,         // 113 Link Split off
    1.0f,         // 114 Release Link 100 %
    0.0f,         // 1 Bypass off
    0.0f,         // 2000 Multiband off
    0.5f,         // 2001 Bands "3"
    0.2916871f,   // 2002 Crossover 1, 150 Hz
    0.6989700f,   // 2003 Crossover 2, 2500 Hz
    0.8673533f,   // 2004 Crossover 3, 8000 Hz
    0.0f,         // 2005 Crossover Phase, zero latency
    0.0f,         // 2006 Band Link 0 %
};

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

// Little-endian cursor over a byte span; every read checks the bytes left.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> b) : bytes(b) {}
    bool readU32(uint32_t& out) {
        if (bytes.size() - pos < 4) return false;
        out = uint32_t(bytes[pos]) | uint32_t(bytes[pos + 1]) << 8 | uint32_t(bytes[pos + 2]) << 16 |
              uint32_t(bytes[pos + 3]) << 24;
        pos += 4;
        return true;
    }
    bool readFloat(float& out) {
        uint32_t bits;
        if (!readU32(bits)) return false;
        std::memcpy(&out, &bits, 4);
        return true;
    }

private:
    std::span<const uint8_t> bytes;
    size_t pos = 0;
};

void appendU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

int parameterIndex(uint32_t id) {
    if (id >= 100 && id <= 114) return static_cast<int>(id - 100);
    if (id == kBypass) return 15;
    if (id >= 2000 && id <= 2006) return static_cast<int>(id - 2000 + 16);
    return -1;
}

float defaultParameterValue(int index) {
    return index >= 0 && index < kParamCount ? kDefaults[static_cast<size_t>(index)] : 0.0f;
}

void resetParameterValues(ParamValues& values) {
    for (size_t i = 0; i < values.size(); ++i) values[i].store(kDefaults[i], std::memory_order_relaxed);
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
        uint32_t bits;
        const float v = load(values, id);
        std::memcpy(&bits, &v, 4);
        appendU32(out, bits);
    }
    return out;
}

bool readProcessorState(std::span<const uint8_t> bytes, ParamValues& values) {
    Reader in(bytes);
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
