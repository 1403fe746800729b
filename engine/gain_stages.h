#pragma once
// The limiter's building blocks: a delay line, a sliding-window minimum, a moving average, and the
// per-channel gain stages built from them. Buffers are sized in prepare; nothing allocates after.

#include "min_max.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace BrevaneQZ {

// Smallest power of two that is at least n (n >= 1).
inline uint32_t powerOfTwoAtLeast(uint64_t n) {
    uint32_t size = 1;
    while (size < n) size <<= 1;
    return size;
}

// Every crossfade and fade weights by this curve, x from 0 to 1: flat at both ends, so no step.
inline double smoothstep(double x) { return (3.0 - 2.0 * x) * x * x; }

// Reductions are in dB and never positive; anything above -1e-6 dB counts as none.
inline double snap(double v) { return v <= -1e-6 ? v : 0.0; }

// Reduction in dB for a linear peak p against the ceiling C (dB), with a soft knee of half width
// K dB that starts at the linear level T: the level rises smoothly from C - K and reaches C at
// C + K, never above it.
inline double computeGainReduction(double p, double ceilingDb, double kneeStart, double kneeDb) {
    if (!(p > kneeStart)) return 0.0;
    const double level = 20.0 * std::log10(p);
    if (!(kneeDb > 0.0)) return minOf(ceilingDb - level, 0.0);
    const double over = level - (ceilingDb - kneeDb);
    if (!(over > 0.0)) return 0.0;
    if (over < 2.0 * kneeDb) return -over * over / (4.0 * kneeDb);
    return ceilingDb - level;
}

class DelayLine {
public:
    void prepare(int32_t capacity);
    void reset();
    void setDelay(int32_t samples) { delaySamples = samples < 0 ? 0 : samples > cap ? cap : samples; }
    int32_t delay() const { return delaySamples; }
    int32_t capacity() const { return cap; }
    // Contents, position and delay of a line of the same size and capacity; false (and nothing
    // copied) otherwise.
    bool copyFrom(const DelayLine& other);

    double tick(double x) {
        buffer[write] = x;
        const double y = buffer[(write - static_cast<uint32_t>(delaySamples)) & mask];
        write = (write + 1) & mask;
        return y;
    }

private:
    friend class SlidingMinimum;
    std::vector<double> buffer;
    uint32_t mask = 0;
    uint32_t write = 0;
    int32_t delaySamples = 0;
    int32_t cap = 0;
};

// Minimum of the last `window` values, amortised constant time (a monotonic queue).
class SlidingMinimum {
public:
    void prepare(int32_t capacity);
    void reset() { head = tail = 0; count = 0; }
    void setWindow(int32_t samples) { windowLength = samples < 1 ? 1 : samples > cap ? cap : samples; }
    int32_t window() const { return windowLength; }
    int32_t capacity() const { return cap; }
    // The queue is the single value 0: the window holds nothing below 0 and its newest value is 0.
    bool holdsOnlyZero() const { return ((head + 1) & mask) == tail && values[head] == 0.0; }
    // Queue, positions and window of a filter of the same size and capacity; false (and nothing
    // copied) otherwise.
    bool copyFrom(const SlidingMinimum& other);

    double tick(double x) {
        Queue q = queue();
        const double m = q.tick(x);
        keep(q);
        return m;
    }
    // n ticks of what a line delays: out[i] = tick(line.tick(in[i])).
    void processDelayed(DelayLine& line, const double* in, double* out, int32_t n);

private:
    // The queue in locals, so that a loop of ticks keeps its positions in registers.
    struct Queue {
        double* values;
        int64_t* indices;
        uint32_t mask;
        int64_t window;
        uint32_t head, tail;
        int64_t count;

        double tick(double x) {
            while (tail != head && values[(tail - 1) & mask] >= x) tail = (tail - 1) & mask;
            values[tail] = x;
            indices[tail] = count;
            tail = (tail + 1) & mask;
            while (indices[head] + window <= count) head = (head + 1) & mask;
            ++count;
            return values[head];
        }
    };
    Queue queue() { return {values.data(), indices.data(), mask, windowLength, head, tail, count}; }
    void keep(const Queue& q) {
        head = q.head;
        tail = q.tail;
        count = q.count;
    }

    std::vector<double> values;
    std::vector<int64_t> indices;
    uint32_t mask = 0;
    uint32_t head = 0;
    uint32_t tail = 0;
    int64_t count = 0;
    int32_t windowLength = 1;
    int32_t cap = 0;
};

class MovingAverage {
public:
    void prepare(int32_t capacity);
    // length clamped to 1..capacity, every slot 1.
    void refill(int32_t length);
    int32_t length() const { return len; }
    int32_t capacity() const { return static_cast<int32_t>(slots.size()); }
    // Every slot holds 1 and the sum is exactly the length: tick(1) returns 1 and changes nothing
    // but the index.
    bool holdsOnlyOne() const { return len == 1 || (ones >= len && sum == len); }

    double tick(double x) {
        if (len == 1) return x;
        ones = x == 1.0 ? ones + (ones < len) : 0;
        sum += x - slots[static_cast<size_t>(index)];
        slots[static_cast<size_t>(index)] = x;
        if (++index == len) {
            // Once per cycle the running sum is rebuilt exactly, so rounding cannot drift.
            index = 0;
            double exact = 0.0;
            for (int32_t i = 0; i < len; ++i) exact += slots[static_cast<size_t>(i)];
            sum = exact;
        }
        return sum / len;
    }
    // tick(1) while holdsOnlyOne().
    void tickOne() {
        if (len > 1 && ++index == len) index = 0;
    }
    // n calls of tickOne().
    void tickOnes(int32_t n) {
        if (len > 1) index = static_cast<int32_t>((static_cast<int64_t>(index) + n) % len);
    }
    // Two averages of the same length and index ticked together, each sum in a lane of its own:
    // the values of each ticked on its own (gain_stages.cpp).
    class LanePair;
    bool sameTiming(const MovingAverage& other) const { return len == other.len && index == other.index; }

private:
    std::vector<double> slots;
    int32_t len = 1;
    int32_t index = 0;
    double sum = 1.0;
    int32_t ones = 1;  // the newest inputs that were 1, at most len
};

// The release parameters every stage call receives, in this order.
struct ReleaseParams {
    double releaseCoef = 0.0;
    bool autoRelease = true;
    double slowAttackCoef = 0.0;
    double slowReleaseCoef = 0.0;
};

// Timing of a bank's stages, from the style and the lookahead.
struct StageConfig {
    int32_t delay = 0;
    int32_t window = 1;
    int32_t smooth1 = 1;
    int32_t smooth2 = 1;
};

class ReleaseLinkStage;

// One channel's gain: the reduction is delayed so that its minimum over the window ends at the
// output sample, released exponentially (optionally held by a slow program-dependent envelope),
// smoothed by one or two moving averages and limited in how fast it may rise.
class GainStage {
public:
    void prepare(int32_t delayCapacity, int32_t windowCapacity, int32_t smoothCapacity);
    // Envelopes 0 dB, gain 1.
    void reset();
    // New timing: delay and minimum emptied, averages refilled with 1; envelopes and gain stay.
    void setConfig(const StageConfig& config);

    // Always inlined: the library is position-independent, and the shortcut is a few instructions.
    [[gnu::always_inline]] double process(double reduction, const ReleaseParams& release) {
        // At rest the envelopes are 0 and the gain 1: whatever changes them from outside ends it.
        if (reduction == 0.0 && ringsAtRest) return restStep();
        return finishStep(toGain(releasedDb(reduction, release)), reduction);
    }

    // a.process(reductionA) and b.process(reductionB) of two stages with the same release, where
    // linked channels that ask for the same exponential have it computed once.
    [[gnu::always_inline]] static void processPair(GainStage& a, double reductionA, GainStage& b, double reductionB,
                                                   const ReleaseParams& release, double& gainA, double& gainB) {
        const bool restA = reductionA == 0.0 && a.ringsAtRest;
        const bool restB = reductionB == 0.0 && b.ringsAtRest;
        const double dA = restA ? 0.0 : a.releasedDb(reductionA, release);
        const double dB = restB ? 0.0 : b.releasedDb(reductionB, release);
        const double xA = restA ? 1.0 : toGain(dA);
        const double xB = restB ? 1.0 : !restA && dB == dA ? xA : toGain(dB);
        gainA = restA ? a.restStep() : a.finishStep(xA, reductionA);
        gainB = restB ? b.restStep() : b.finishStep(xB, reductionB);
    }

    // processPair on each of n (0..kBlock) samples in turn, the members in locals for the block
    // and each step's passes over the whole block: delay and minimum, release, exponentials,
    // averages. The same gains and, where it matters, the same state; a stage at rest through the
    // block only moves its averages.
    static constexpr int32_t kBlock = 128;
    static void processPairBlock(GainStage& a, const double* reductionsA, GainStage& b, const double* reductionsB,
                                 int32_t n, const ReleaseParams& release, double* gainsA, double* gainsB);

    // Attack from `attack` through this stage, release from `releaseReduction` through the
    // companion: with auto release the slow envelope follows the companion.
    double processSplit(double attack, double releaseReduction, ReleaseLinkStage& companion,
                        const ReleaseParams& release);

    double envelopeDb() const { return envelope; }
    double slowEnvelopeDb() const { return slowEnvelope; }
    double currentGain() const { return gain; }
    // The rise limit applies from this gain on; a replay sets it high to lift the limit.
    void setGain(double g) {
        gain = g;
        ringsAtRest = false;
    }
    // A bank taking over carries on from the envelopes and the gain of the one it replaces.
    void takeEnvelopes(const GainStage& other) {
        envelope = other.envelope;
        slowEnvelope = other.slowEnvelope;
        gain = other.gain;
        ringsAtRest = false;
    }
    // Samples of past input the output depends on: the delay, the window and both averages.
    int32_t memoryLength() const {
        return delayLine.delay() + minimum.window() + smooth1.length() + smooth2.length();
    }

private:
    // At rest the full step returns 1 and changes nothing but positions: no exp, no division. The
    // delay line and the window hold only zeros there, so theirs need not move either; the
    // averages' must, as they decide when each re-sums.
    double restStep() {
        smooth1.tickOne();
        smooth2.tickOne();
        return 1.0;
    }
    // The full step up to the reduction the gain follows: delay, window minimum, release and the
    // slow envelope.
    double releasedDb(double reduction, const ReleaseParams& release) {
        countZeroInput(reduction);
        const double m = minimum.tick(delayLine.tick(reduction));
        const double e = minOf(snap(release.releaseCoef * envelope), m);
        envelope = e;
        return slowRelease(e, e, release);
    }
    // The rest of it from the linear gain of that reduction: the averages and the rise limit.
    double finishStep(double x, double reduction) {
        const double g = smoothGain(x);
        ringsAtRest = atRestAfter(g, reduction);
        return g;
    }
    // At rest: no reduction in the envelopes, the delay line or the window, the averages full of 1
    // and the gain at 1; a reduction of 0 then keeps it there.
    bool atRestAfter(double g, double reduction) const {
        return g == 1.0 && reduction == 0.0 && envelope == 0.0 && slowEnvelope == 0.0 &&
               zeroInputs >= delayLine.delay() && minimum.holdsOnlyZero() && smooth1.holdsOnlyOne() &&
               smooth2.holdsOnlyOne();
    }
    void countZeroInput(double reduction) {
        zeroInputs = reduction == 0.0 ? zeroInputs + (zeroInputs < delayLine.delay()) : 0;
    }
    // Parts of processPairBlock: whether the stage rests through n samples of reductions r; the
    // delay and the window minimum of n reductions; restStep n times.
    bool restsThrough(const double* r, int32_t n) const;
    void delayedMinima(const double* r, int32_t n, double* m);
    void restBlock(int32_t n, double* g);

    friend class ReleaseLinkStage;

    // The envelope e, held by the slow envelope following slowSource with auto release: the
    // reduction the gain follows.
    double slowRelease(double e, double slowSource, const ReleaseParams& release) {
        if (!release.autoRelease) {
            slowEnvelope = e;
            return e;
        }
        const double k = slowEnvelope > slowSource ? release.slowAttackCoef : release.slowReleaseCoef;
        slowEnvelope = snap((slowEnvelope - slowSource) * k + slowSource);
        return minOf(e, slowEnvelope);
    }
    static double toGain(double d) { return d == 0.0 ? 1.0 : std::exp(d * (2.302585092994046 / 20.0)); }
    double smoothGain(double x) {
        double g = smooth2.tick(smooth1.tick(x));
        g = minOf(g, gain + maxRise);
        gain = g;
        return g;
    }

    DelayLine delayLine;
    SlidingMinimum minimum;
    MovingAverage smooth1;
    MovingAverage smooth2;
    double envelope = 0.0;
    double slowEnvelope = 0.0;
    double gain = 1.0;
    double maxRise = 1.0;
    int32_t zeroInputs = 0;  // the newest delay-line inputs that were 0, at most the delay
    bool ringsAtRest = false;  // delay line, window and averages as at rest, after the last full step
};

// The release-linked twin of a gain stage: its own delay, minimum and envelope.
class ReleaseLinkStage {
public:
    void prepare(int32_t delayCapacity, int32_t windowCapacity);
    void reset();
    void setConfig(const StageConfig& config);
    void takeEnvelope(const ReleaseLinkStage& other) { envelope = other.envelope; }
    // Starts release linking from where the gain stage is: its delay line, minimum and envelope
    // (the line and the minimum cleared instead when their buffers differ).
    void seedFrom(const GainStage& stage);

    double envelopeDb() const { return envelope; }

private:
    friend class GainStage;
    DelayLine delayLine;
    SlidingMinimum minimum;
    double envelope = 0.0;
};

inline double GainStage::processSplit(double attack, double releaseReduction, ReleaseLinkStage& companion,
                                      const ReleaseParams& release) {
    countZeroInput(attack);
    ringsAtRest = false;
    const double m = minimum.tick(delayLine.tick(attack));
    const double e = minOf(snap(release.releaseCoef * envelope), m);
    envelope = e;
    const double m2 = companion.minimum.tick(companion.delayLine.tick(releaseReduction));
    const double e2 = minOf(snap(release.releaseCoef * companion.envelope), m2);
    companion.envelope = e2;
    return smoothGain(toGain(slowRelease(e, e2, release)));
}

}  // namespace BrevaneQZ
