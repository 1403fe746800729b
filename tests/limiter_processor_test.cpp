// The processor with its limiter, as a host drives it: the ceiling on hostile signals at every
// rate, style and block size, the reported latency, bypass, parameter queues and the mends for
// missing channels and non-finite input.

#include "engine/latency.h"
#include "engine/limiter_engine.h"
#include "engine/parameters.h"
#include "engine/true_peak_detector.h"
#include "processor_harness.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace BrevaneQZ {
namespace {

using Steinberg::int32;
constexpr double kPi = 3.14159265358979323846;

struct Signal {
    std::vector<float> left, right;
};

enum class Hostile { kSquare, kImpulses, kClippedNoise, kSweep, kQuarterRateSine };
constexpr Hostile kHostile[] = {Hostile::kSquare, Hostile::kImpulses, Hostile::kClippedNoise, Hostile::kSweep,
                                Hostile::kQuarterRateSine};
const char* name(Hostile h) {
    switch (h) {
        case Hostile::kSquare: return "square";
        case Hostile::kImpulses: return "impulses";
        case Hostile::kClippedNoise: return "clipped noise";
        case Hostile::kSweep: return "sweep";
        case Hostile::kQuarterRateSine: return "quarter-rate sine";
    }
    return "";
}

Signal hostile(Hostile kind, double rate, size_t n) {
    Signal s{std::vector<float>(n), std::vector<float>(n)};
    std::mt19937 rng(17);
    std::normal_distribution<double> noise(0.0, 2.0);
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / rate;
        double l = 0, r = 0;
        switch (kind) {
            case Hostile::kSquare:
                l = (i / 32) % 2 ? 1.0 : -1.0;
                r = (i / 45) % 2 ? 1.0 : -1.0;
                break;
            case Hostile::kImpulses:
                l = i % 997 == 0 ? ((i / 997) % 2 ? 1.0 : -1.0) : 0.0;
                r = i % 1499 == 3 ? 1.0 : 0.0;
                break;
            case Hostile::kClippedNoise:
                l = std::clamp(noise(rng), -1.0, 1.0);
                r = std::clamp(noise(rng), -1.0, 1.0);
                break;
            case Hostile::kSweep: {
                // Linear chirp from 20 Hz to 0.45 fs.
                const double duration = double(n) / rate, f1 = 0.45 * rate;
                const double phase = 2 * kPi * (20.0 * t + (f1 - 20.0) * t * t / (2 * duration));
                l = std::sin(phase);
                r = std::cos(phase);
                break;
            }
            case Hostile::kQuarterRateSine:
                l = std::sin(kPi / 2 * double(i) + kPi / 4);
                r = -l;
                break;
        }
        s.left[i] = float(l);
        s.right[i] = float(r);
    }
    return s;
}

// An independent true-peak measurement: 8x oversampling by a long Kaiser-windowed sinc
// (128 taps per phase, beta 10, flat to about 0.47 of the rate), unrelated to the detector under
// test.
class OversampledPeak {
public:
    static constexpr int kPhases = 8, kTaps = 128;
    OversampledPeak() {
        auto i0 = [](double x) {
            double sum = 1, term = 1;
            for (int m = 1; m < 300 && term > 1e-20 * sum; ++m) sum += term *= x * x / 4 / (double(m) * m);
            return sum;
        };
        for (int p = 1; p < kPhases; ++p) {
            double sum = 0;
            for (int k = 0; k < kTaps; ++k) {
                const double x = (kTaps / 2 - 1 - k) + double(p) / kPhases;  // tap distance in samples
                const double r = x / (kTaps / 2);
                const double w = i0(10.0 * std::sqrt(std::max(0.0, 1 - r * r))) / i0(10.0);
                h[p][k] = std::sin(kPi * x) / (kPi * x) * w;
                sum += h[p][k];
            }
            for (double& c : h[p]) c /= sum;
        }
    }
    double measure(const std::vector<float>& x, size_t from) const {
        double peak = 0;
        for (size_t n = std::max<size_t>(from, kTaps); n < x.size(); ++n) {
            peak = std::max(peak, std::fabs(double(x[n - kTaps / 2])));
            for (int p = 1; p < kPhases; ++p) {
                double acc = 0;
                for (int k = 0; k < kTaps; ++k) acc += h[p][k] * x[n - kTaps + 1 + size_t(k)];
                peak = std::max(peak, std::fabs(acc));
            }
        }
        return peak;
    }

private:
    double h[kPhases][kTaps] = {};
};

double samplePeak(const std::vector<float>& v) {
    double p = 0;
    for (float x : v) p = std::max(p, std::fabs(double(x)));
    return p;
}

double detectorPeak(const std::vector<float>& v, size_t from) {
    TruePeakDetector d;
    double p = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        d.process(v[i]);
        if (i >= from) p = std::max(p, d.truePeak());
    }
    return p;
}

TEST(OversampledPeak, FindsThePeakBetweenTheSamples) {
    const Signal s = hostile(Hostile::kQuarterRateSine, 48000.0, 2000);
    EXPECT_NEAR(samplePeak(s.left), std::sqrt(0.5), 1e-6);
    EXPECT_NEAR(OversampledPeak().measure(s.left, 0), 1.0, 1e-4);
}

const std::vector<int32> kHostBlocks = {1, 4096, 7, 333, 2048, 64, 1000, 2, 4095, 512, 3, 129};

double dB(double x) { return 20 * std::log10(x); }

class HostileSignals : public ::testing::TestWithParam<std::tuple<int, bool>> {
protected:
    // What the true-peak limited outputs reach against the ceiling, measured by the project's
    // detector and by the independent 8x measurement, per kind of signal.
    static void TearDownTestSuite() {
        std::printf("true peak against the ceiling: own detector at most %+.4f dB\n", worstDetector);
        for (Hostile kind : kHostile)
            std::printf("  8x oversampled, %s: at most %+.4f dB\n", name(kind), worstOversampled[size_t(kind)]);
    }
    static inline double worstDetector = -100.0;
    static inline std::array<double, 5> worstOversampled = {-100.0, -100.0, -100.0, -100.0, -100.0};
};

// +24 dB into the limiter; the output's sample peak never passes ceilingLin, and in true-peak mode
// the project's own detector sees the output at the ceiling.
TEST_P(HostileSignals, NeverPassTheCeiling) {
    const auto [style, truePeak] = GetParam();
    const OversampledPeak oversampled;
    for (double rate : {44100.0, 48000.0, 96000.0, 192000.0}) {
        const double ceilingDb = rate == 44100.0 || rate == 96000.0 ? 0.0 : -1.0;
        const double ceilingLin = ceilingToLinear(ceilingToPlain(float(ceilingToNormalized(ceilingDb)))).linear;
        for (Hostile kind : kHostile) {
            ProcessorHarness h(rate);
            h.set(kInputGain, inputGainToNormalized(24.0));
            h.set(kCeiling, ceilingToNormalized(ceilingDb));
            h.set(kStyle, styleToNormalized(style));
            h.set(kTruePeak, truePeak ? 1.0 : 0.0);
            const Signal in = hostile(kind, rate, size_t(rate * 0.1));
            Signal out;
            h.run(in.left, in.right, out.left, out.right, kHostBlocks);
            const std::string what = std::string(name(kind)) + " at " + std::to_string(int(rate)) + " Hz";
            EXPECT_LE(samplePeak(out.left), ceilingLin) << what;
            EXPECT_LE(samplePeak(out.right), ceilingLin) << what;
            if (!truePeak) continue;
            for (const auto* channel : {&out.left, &out.right}) {
                const double own = dB(detectorPeak(*channel, 0)) - dB(ceilingLin);
                EXPECT_LE(own, 0.0) << what;
                worstDetector = std::max(worstDetector, own);
                double& worst = worstOversampled[size_t(kind)];
                worst = std::max(worst, dB(oversampled.measure(*channel, 0)) - dB(ceilingLin));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryStyle, HostileSignals,
                         ::testing::Combine(::testing::Values(0, 1, 2, 3), ::testing::Bool()));

TEST(LimiterProcessor, ReportedLatencyIsTheDelayOfAnImpulse) {
    for (double rate : {44100.0, 48000.0, 96000.0, 192000.0}) {
        for (double ms : {1.0, 2.0, 5.0}) {
            ProcessorHarness h(rate);
            h.set(kLookahead, lookaheadToNormalized(ms));
            Signal silence{std::vector<float>(16), std::vector<float>(16)}, ignored;
            h.run(silence.left, silence.right, ignored.left, ignored.right);
            h.setup(rate);  // the host restarts for the new latency
            const uint32_t latency = h.processor->getLatencySamples();
            ASSERT_EQ(latency, uint32_t(staticLatencySamples(rate, ms, false, false)));
            Signal in{std::vector<float>(4000), std::vector<float>(4000)}, out;
            in.left[1000] = 0.25f;
            in.right[1001] = -0.125f;
            h.run(in.left, in.right, out.left, out.right, {256, 77});
            for (size_t i = 0; i < in.left.size(); ++i) {
                ASSERT_EQ(out.left[i], i == 1000 + latency ? 0.25f : 0.0f) << rate << " " << ms << " " << i;
                ASSERT_EQ(out.right[i], i == 1001 + latency ? -0.125f : 0.0f) << rate << " " << ms << " " << i;
            }
        }
    }
}

// With the multiband section the reported latency grows by its lookahead, and with linear phase by
// the crossovers' delay: an impulse comes out exactly that late. Linear-phase bands add up to the
// impulse itself; zero-latency bands to an allpassed one, which starts at the impulse and keeps
// its energy.
TEST(LimiterProcessor, ReportedLatencyIsTheDelayOfAnImpulseWithMultiband) {
    for (double rate : {44100.0, 48000.0, 96000.0, 192000.0}) {
        for (bool linearPhase : {false, true}) {
            ProcessorHarness h(rate);
            h.set(kMultiband, 1.0);
            h.set(kCrossoverPhase, linearPhase ? 1.0 : 0.0);
            h.set(kBands, bandsToNormalized(4));
            Signal silence{std::vector<float>(16), std::vector<float>(16)}, ignored;
            h.run(silence.left, silence.right, ignored.left, ignored.right);
            h.setup(rate);
            const uint32_t latency = h.processor->getLatencySamples();
            ASSERT_EQ(latency, uint32_t(staticLatencySamples(rate, 2.0, true, linearPhase)));
            Signal in{std::vector<float>(latency + 6000), std::vector<float>(latency + 6000)}, out;
            in.left[1000] = 0.25f;
            in.right[1001] = -0.125f;
            h.run(in.left, in.right, out.left, out.right, {256, 77});
            const std::string where = std::to_string(rate) + (linearPhase ? " Hz, linear phase" : " Hz, zero latency");
            double energyL = 0, energyR = 0;
            for (size_t i = 0; i < in.left.size(); ++i) {
                if (i < 1000 + latency) {
                    ASSERT_EQ(out.left[i], 0.0f) << where << " " << i;
                }
                if (i < 1001 + latency) {
                    ASSERT_EQ(out.right[i], 0.0f) << where << " " << i;
                }
                if (linearPhase) {
                    ASSERT_NEAR(out.left[i], i == 1000 + latency ? 0.25f : 0.0f, 1e-7) << where << " " << i;
                    ASSERT_NEAR(out.right[i], i == 1001 + latency ? -0.125f : 0.0f, 1e-7) << where << " " << i;
                }
                energyL += double(out.left[i]) * out.left[i];
                energyR += double(out.right[i]) * out.right[i];
            }
            EXPECT_NE(out.left[1000 + latency], 0.0f) << where;
            EXPECT_NE(out.right[1001 + latency], 0.0f) << where;
            EXPECT_NEAR(energyL, 0.25 * 0.25, 0.01 * 0.25 * 0.25) << where;
            EXPECT_NEAR(energyR, 0.125 * 0.125, 0.01 * 0.125 * 0.125) << where;
        }
    }
}

TEST(LimiterProcessor, BypassNullsAgainstTheInputDelayedByTheLatency) {
    ProcessorHarness h(48000.0);
    h.set(kInputGain, inputGainToNormalized(18.0));
    const Signal loud = hostile(Hostile::kClippedNoise, 48000.0, 24000);
    Signal out;
    h.run(loud.left, loud.right, out.left, out.right, {333});
    EXPECT_LE(samplePeak(out.left), ceilingToLinear(-1.0).linear + 1e-6);
    h.set(kBypass, 1.0);
    h.run(loud.left, loud.right, out.left, out.right, kHostBlocks);
    const size_t latency = h.processor->getLatencySamples(), fade = 480;
    // The signal is continuous across the two runs, so the delayed input of the first samples
    // comes from the end of the first run.
    for (size_t i = fade; i < loud.left.size(); ++i) {
        const size_t j = (i + loud.left.size() - latency) % loud.left.size();
        ASSERT_EQ(out.left[i], loud.left[j]) << i;
        ASSERT_EQ(out.right[i], loud.right[j]) << i;
    }
}

// 16-bit dither at a 0 dB ceiling, limiting hard: every output sample is a 16-bit word, the
// largest +32767 (one more would clip in an integer file), and after the host deactivates and
// activates the processor the same input gives the same dithered output.
TEST(LimiterProcessor, DitheredOutputIsSixteenBitWordsAndRepeatsAfterActivation) {
    for (bool shaping : {false, true}) {
        ProcessorHarness h(44100.0);
        h.set(kInputGain, inputGainToNormalized(18.0));
        h.set(kCeiling, ceilingToNormalized(0.0));
        h.set(kTruePeak, 0.0);
        h.set(kStyle, styleToNormalized(2));
        h.set(kDither, ditherToNormalized(2));
        h.set(kNoiseShaping, shaping ? 1.0 : 0.0);
        const Signal loud = hostile(Hostile::kSquare, 44100.0, 22050);
        Signal first, second;
        h.run(loud.left, loud.right, first.left, first.right, kHostBlocks);
        h.setup(44100.0);
        h.run(loud.left, loud.right, second.left, second.right, kHostBlocks);
        EXPECT_EQ(first.left, second.left);
        EXPECT_EQ(first.right, second.right);
        float high = 0.0f;
        for (const auto* channel : {&first.left, &first.right}) {
            for (float y : *channel) {
                ASSERT_EQ(double(y) * 32768.0, std::round(double(y) * 32768.0));
                high = std::max(high, y);
            }
        }
        EXPECT_EQ(high, 32767.0f / 32768.0f) << shaping;
    }
}

TEST(LimiterProcessor, TheLastPointOfAQueueWinsAndAnEmptyBlockAppliesIt) {
    ProcessorHarness h(48000.0);
    Steinberg::int32 queue = 0, point = 0;
    auto* q = h.changes.addParameterData(kCeiling, queue);
    q->addPoint(0, ceilingToNormalized(0.0), point);
    q->addPoint(10, ceilingToNormalized(-20.0), point);
    h.prepareBlock(nullptr, nullptr, nullptr, nullptr, 0);
    h.processor->process(h.data);
    h.finishBlock();
    const Signal in = hostile(Hostile::kSquare, 48000.0, 4800);
    Signal out;
    h.run(in.left, in.right, out.left, out.right);
    EXPECT_LE(samplePeak(out.left), ceilingToLinear(-20.0).linear);
    EXPECT_GT(samplePeak(out.left), 0.05);
}

TEST(LimiterProcessor, SwitchesAreOnFromOneHalfForKnownIdsOnly) {
    ProcessorHarness h(48000.0);
    h.set(kMidSide, 0.5);
    h.set(kMultiband, 0.4999);
    h.prepareBlock(nullptr, nullptr, nullptr, nullptr, 0);
    h.processor->process(h.data);
    EXPECT_EQ(h.processor->isSwitchOn(kMidSide), 1);
    EXPECT_EQ(h.processor->isSwitchOn(kMultiband), 0);
    EXPECT_EQ(h.processor->isSwitchOn(kTruePeak), 1);
    EXPECT_EQ(h.processor->isSwitchOn(999), 0);
}

// A block the limiter cannot run leaves no stale audio: channels without input are zero-filled,
// copied input has non-finite samples replaced by 0.
TEST(LimiterProcessor, MissingInputIsZeroFilled) {
    ProcessorHarness h(48000.0);
    std::vector<float> outL(64, 0.7f), outR(64, 0.7f), inL(64, 0.5f);
    inL[3] = std::numeric_limits<float>::quiet_NaN();
    inL[4] = -std::numeric_limits<float>::infinity();

    h.prepareBlock(inL.data(), inL.data(), outL.data(), outR.data(), 64);
    h.data.numInputs = 0;
    h.data.inputs = nullptr;
    h.processor->process(h.data);
    EXPECT_EQ(samplePeak(outL), 0.0);
    EXPECT_EQ(samplePeak(outR), 0.0);

    std::fill(outR.begin(), outR.end(), 0.7f);
    h.prepareBlock(inL.data(), inL.data(), outL.data(), outR.data(), 64);
    Steinberg::Vst::AudioBusBuffers mono{};
    float* monoChannels[1] = {inL.data()};
    mono.numChannels = 1;
    mono.channelBuffers32 = monoChannels;
    h.data.inputs = &mono;
    h.processor->process(h.data);
    for (size_t i = 0; i < 64; ++i) {
        EXPECT_EQ(outL[i], i == 3 || i == 4 ? 0.0f : 0.5f) << i;
        EXPECT_EQ(outR[i], 0.0f) << i;
    }
}

TEST(LimiterProcessor, NonFiniteInputNeverReachesTheOutput) {
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    Signal in = hostile(Hostile::kSweep, 48000.0, 4800), zeroed = in, out, expected;
    for (size_t i = 0; i < 30; ++i) {
        in.left[100 + 37 * i] = bad[i % 3];
        in.right[2000 + i] = bad[(i + 1) % 3];
        zeroed.left[100 + 37 * i] = 0.0f;
        zeroed.right[2000 + i] = 0.0f;
    }
    ProcessorHarness a(48000.0), b(48000.0);
    a.run(in.left, in.right, out.left, out.right, {100});
    b.run(zeroed.left, zeroed.right, expected.left, expected.right, {100});
    EXPECT_EQ(out.left, expected.left);
    EXPECT_EQ(out.right, expected.right);
}

}  // namespace
}  // namespace BrevaneQZ
