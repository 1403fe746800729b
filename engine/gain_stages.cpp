#include "gain_stages.h"

#include <algorithm>

namespace BrevaneQZ {

void DelayLine::prepare(int32_t capacity) {
    cap = std::max(capacity, 0);
    const uint32_t size = powerOfTwoAtLeast(static_cast<uint64_t>(cap) + 1);
    buffer.assign(size, 0.0);
    mask = size - 1;
    write = 0;
    delaySamples = std::min(delaySamples, cap);
}

void DelayLine::reset() {
    std::fill(buffer.begin(), buffer.end(), 0.0);
    write = 0;
}

bool DelayLine::copyFrom(const DelayLine& other) {
    if (other.buffer.size() != buffer.size() || other.cap != cap) return false;
    std::copy(other.buffer.begin(), other.buffer.end(), buffer.begin());
    write = other.write;
    delaySamples = other.delaySamples;
    return true;
}

void SlidingMinimum::prepare(int32_t capacity) {
    cap = std::max(capacity, 1);
    const uint32_t size = powerOfTwoAtLeast(static_cast<uint64_t>(cap) + 2);
    values.assign(size, 0.0);
    indices.assign(size, 0);
    mask = size - 1;
    windowLength = std::clamp(windowLength, 1, cap);
    reset();
}

bool SlidingMinimum::copyFrom(const SlidingMinimum& other) {
    if (other.values.size() != values.size() || other.cap != cap) return false;
    std::copy(other.values.begin(), other.values.end(), values.begin());
    std::copy(other.indices.begin(), other.indices.end(), indices.begin());
    head = other.head;
    tail = other.tail;
    count = other.count;
    windowLength = other.windowLength;
    return true;
}

void MovingAverage::prepare(int32_t capacity) {
    slots.assign(static_cast<size_t>(std::max(capacity, 1)), 1.0);
    refill(1);
}

void MovingAverage::refill(int32_t length) {
    len = std::clamp(length, 1, capacity());
    std::fill(slots.begin(), slots.begin() + len, 1.0);
    index = 0;
    sum = len;
    ones = len;
}

void GainStage::prepare(int32_t delayCapacity, int32_t windowCapacity, int32_t smoothCapacity) {
    delayLine.prepare(delayCapacity);
    minimum.prepare(windowCapacity);
    smooth1.prepare(smoothCapacity);
    smooth2.prepare(smoothCapacity);
    zeroInputs = delayLine.delay();
    reset();
}

void GainStage::reset() {
    envelope = 0.0;
    slowEnvelope = 0.0;
    gain = 1.0;
    ringsAtRest = false;
}

void GainStage::setConfig(const StageConfig& config) {
    delayLine.setDelay(config.delay);
    minimum.setWindow(config.window);
    smooth1.refill(config.smooth1);
    smooth2.refill(config.smooth2);
    maxRise = 1.0 / smooth1.length();
    delayLine.reset();
    minimum.reset();
    zeroInputs = delayLine.delay();  // the cleared line holds zeros
    ringsAtRest = false;
}

void ReleaseLinkStage::prepare(int32_t delayCapacity, int32_t windowCapacity) {
    delayLine.prepare(delayCapacity);
    minimum.prepare(windowCapacity);
    reset();
}

void ReleaseLinkStage::reset() {
    envelope = 0.0;
    delayLine.reset();
    minimum.reset();
}

void ReleaseLinkStage::setConfig(const StageConfig& config) {
    delayLine.setDelay(config.delay);
    minimum.setWindow(config.window);
    delayLine.reset();
    minimum.reset();
}

void ReleaseLinkStage::seedFrom(const GainStage& stage) {
    if (!delayLine.copyFrom(stage.delayLine) || !minimum.copyFrom(stage.minimum)) {
        delayLine.reset();
        minimum.reset();
    }
    envelope = stage.envelope;
}

}  // namespace BrevaneQZ
