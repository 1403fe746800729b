#pragma once
// Generated test signals: an in-phase stereo sine whose peak level steps from segment to segment.

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

namespace BrevaneQZ::test {

inline constexpr double kSilence = -std::numeric_limits<double>::infinity();

struct ToneSegment {
    double levelDb = kSilence;  // peak level of the sine in each channel, dBFS
    double seconds = 0.0;
};

struct Tone {
    double hz = 1000.0;
    double perSample = 0.0;  // when above 0, the frequency as a fraction of the sample rate
    double phaseDegrees = 0.0;
    // A smoothstep fade-in at the very start. A sine that starts abruptly overshoots between its
    // first samples when reconstructed, which true-peak readings rightly show.
    double fadeInSeconds = 0.0;
};

// Calls sink(left, right) for every sample. Segment boundaries fall on the sample nearest each
// cumulative end time, so long sequences do not drift against the 100 ms block grid.
template <class Sink>
void playTone(const Tone& tone, const std::vector<ToneSegment>& segments, double sampleRate, Sink&& sink) {
    const double cycles = tone.perSample > 0.0 ? tone.perSample : tone.hz / sampleRate;
    const double phase = tone.phaseDegrees * std::numbers::pi / 180.0;
    const double fadeSamples = tone.fadeInSeconds * sampleRate;
    int64_t n = 0;
    double end = 0.0;
    for (const ToneSegment& s : segments) {
        end += s.seconds;
        const auto last = static_cast<int64_t>(std::llround(end * sampleRate));
        const double amplitude = std::isfinite(s.levelDb) ? std::pow(10.0, s.levelDb / 20.0) : 0.0;
        for (; n < last; ++n) {
            double x = amplitude * std::sin(2.0 * std::numbers::pi * cycles * static_cast<double>(n) + phase);
            if (static_cast<double>(n) < fadeSamples) {
                const double w = static_cast<double>(n) / fadeSamples;
                x *= (3.0 - 2.0 * w) * w * w;
            }
            sink(x, x);
        }
    }
}

}  // namespace BrevaneQZ::test
