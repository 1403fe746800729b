#include "gain_stages.h"

#include <algorithm>

namespace BrevaneQZ {
namespace {

using Double2 = double __attribute__((vector_size(16)));

// A counter of the newest inputs equal to `value`, at most cap, stepped c = x == value ? c + (c < cap)
// : 0 over in[0 .. n - 1].
int32_t countNewest(int32_t c, const double* in, int32_t n, double value, int32_t cap) {
    // A run of cap within the block reaches the cap whatever came before.
    const int32_t scan = std::min(n, std::max(cap, 0));
    int32_t run = 0;
    while (run < scan && in[n - 1 - run] == value) ++run;
    if (run < n) return run;
    return c >= cap ? c : static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(c) + n, cap));
}

}  // namespace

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

void SlidingMinimum::processDelayed(DelayLine& line, const double* in, double* out, int32_t n) {
    double* delayed = line.buffer.data();
    const uint32_t lineMask = line.mask;
    const auto delay = static_cast<uint32_t>(line.delaySamples);
    uint32_t write = line.write;
    Queue q = queue();
    for (int32_t i = 0; i < n; ++i) {
        delayed[write] = in[i];
        out[i] = q.tick(delayed[(write - delay) & lineMask]);
        write = (write + 1) & lineMask;
    }
    line.write = write;
    keep(q);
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

class MovingAverage::LanePair {
public:
    LanePair(MovingAverage& a, MovingAverage& b)
        : a(a), b(b), slotsA(a.slots.data()), slotsB(b.slots.data()), length(a.len),
          divisor{static_cast<double>(a.len), static_cast<double>(a.len)}, k(a.index), total{a.sum, b.sum} {}

    Double2 tick(Double2 x) {
        if (length == 1) return x;
        total += x - Double2{slotsA[k], slotsB[k]};
        slotsA[k] = x[0];
        slotsB[k] = x[1];
        if (++k == length) {
            k = 0;
            Double2 exact = {0.0, 0.0};
            for (int32_t j = 0; j < length; ++j) exact += Double2{slotsA[j], slotsB[j]};
            total = exact;
        }
        return total / divisor;
    }
    // The counts of ones after n inputs of each.
    void countOnes(const double* inputsA, const double* inputsB, int32_t n) {
        if (length == 1) return;
        a.ones = countNewest(a.ones, inputsA, n, 1.0, length);
        b.ones = countNewest(b.ones, inputsB, n, 1.0, length);
    }
    // The positions and sums back into the averages.
    void store() {
        if (length == 1) return;
        a.index = b.index = k;
        a.sum = total[0];
        b.sum = total[1];
    }

private:
    MovingAverage& a;
    MovingAverage& b;
    double* slotsA;
    double* slotsB;
    const int32_t length;
    const Double2 divisor;
    int32_t k;
    Double2 total;
};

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

bool GainStage::restsThrough(const double* r, int32_t n) const {
    if (!ringsAtRest) return false;
    for (int32_t i = 0; i < n; ++i)
        if (r[i] != 0.0) return false;
    return true;
}

void GainStage::delayedMinima(const double* r, int32_t n, double* m) {
    zeroInputs = countNewest(zeroInputs, r, n, 0.0, delayLine.delay());
    minimum.processDelayed(delayLine, r, m, n);
}

void GainStage::restBlock(int32_t n, double* g) {
    std::fill(g, g + n, 1.0);
    smooth1.tickOnes(n);
    smooth2.tickOnes(n);
}

// Where either stage has work, both take every full step: a full step at rest gives what the rest
// step gives. The recursions run the two channels in the lanes of one vector, the same arithmetic
// as each on its own.
void GainStage::processPairBlock(GainStage& a, const double* reductionsA, GainStage& b, const double* reductionsB,
                                 int32_t n, const ReleaseParams& release, double* gainsA, double* gainsB) {
    n = std::clamp(n, 0, kBlock);
    if (n == 0) return;
    if (a.restsThrough(reductionsA, n) && b.restsThrough(reductionsB, n)) {
        a.restBlock(n, gainsA);
        b.restBlock(n, gainsB);
        return;
    }
    if (!a.smooth1.sameTiming(b.smooth1) || !a.smooth2.sameTiming(b.smooth2) || a.maxRise != b.maxRise) {
        for (int32_t i = 0; i < n; ++i)
            processPair(a, reductionsA[i], b, reductionsB[i], release, gainsA[i], gainsB[i]);
        return;
    }
    double dA[kBlock], dB[kBlock];
    a.delayedMinima(reductionsA, n, dA);
    b.delayedMinima(reductionsB, n, dB);

    // Release and slow envelope, then the linear gain of the reduction they give; the exponential
    // is no part of the recursion, so it overlaps the next step. Linked channels mostly ask for
    // the same one.
    auto toGains = [&](int32_t i, Double2 d) {
        gainsA[i] = toGain(d[0]);
        gainsB[i] = d[1] == d[0] ? gainsA[i] : toGain(d[1]);
    };
    const Double2 rc = {release.releaseCoef, release.releaseCoef};
    const Double2 zero = {0.0, 0.0};
    const Double2 snapBelow = {-1e-6, -1e-6};
    auto snap2 = [&](Double2 v) { return v <= snapBelow ? v : zero; };
    auto min2 = [](Double2 x, Double2 y) { return x < y ? x : y; };
    Double2 e = {a.envelope, b.envelope};
    if (!release.autoRelease) {
        for (int32_t i = 0; i < n; ++i) {
            e = min2(snap2(rc * e), Double2{dA[i], dB[i]});
            toGains(i, e);
        }
        a.envelope = a.slowEnvelope = e[0];
        b.envelope = b.slowEnvelope = e[1];
    } else {
        const Double2 attack = {release.slowAttackCoef, release.slowAttackCoef};
        const Double2 slowRelease = {release.slowReleaseCoef, release.slowReleaseCoef};
        Double2 slow = {a.slowEnvelope, b.slowEnvelope};
        for (int32_t i = 0; i < n; ++i) {
            e = min2(snap2(rc * e), Double2{dA[i], dB[i]});
            const Double2 k = slow > e ? attack : slowRelease;
            slow = snap2((slow - e) * k + e);
            toGains(i, min2(e, slow));
        }
        a.envelope = e[0];
        b.envelope = e[1];
        a.slowEnvelope = slow[0];
        b.slowEnvelope = slow[1];
    }

    // The averages and the rise limit. dA and dB take the first average's values, which the
    // second one counts its ones in.
    MovingAverage::LanePair smooth1(a.smooth1, b.smooth1), smooth2(a.smooth2, b.smooth2);
    smooth1.countOnes(gainsA, gainsB, n);
    const Double2 rise = {a.maxRise, b.maxRise};
    Double2 level = {a.gain, b.gain};
    for (int32_t i = 0; i < n; ++i) {
        const Double2 first = smooth1.tick(Double2{gainsA[i], gainsB[i]});
        dA[i] = first[0];
        dB[i] = first[1];
        level = min2(smooth2.tick(first), level + rise);
        gainsA[i] = level[0];
        gainsB[i] = level[1];
    }
    smooth2.countOnes(dA, dB, n);
    smooth1.store();
    smooth2.store();
    a.gain = level[0];
    b.gain = level[1];
    a.ringsAtRest = a.atRestAfter(a.gain, reductionsA[n - 1]);
    b.ringsAtRest = b.atRestAfter(b.gain, reductionsB[n - 1]);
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
