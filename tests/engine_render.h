#pragma once
// Runs a LimiterEngine sample by sample over generated stereo signals and keeps its output and
// meter outputs, for the engine's tests.

#include "engine/limiter_engine.h"

#include <cmath>
#include <cstddef>
#include <vector>

namespace BrevaneQZ::test {

inline constexpr double kPi = 3.14159265358979323846;

struct Stereo {
    std::vector<double> left, right;
    size_t size() const { return left.size(); }
};

inline Stereo silence(size_t n) { return {std::vector<double>(n, 0.0), std::vector<double>(n, 0.0)}; }

inline Stereo sine(size_t n, double rate, double hz, double amplitude, double phase = 0.0) {
    Stereo s = silence(n);
    for (size_t i = 0; i < n; ++i) s.left[i] = s.right[i] = amplitude * std::sin(2 * kPi * hz * double(i) / rate + phase);
    return s;
}

// Settings applied before the sample at index `at`.
struct Change {
    size_t at = 0;
    LimiterSettings settings;
};

// Runs the engine over the input, applying the changes on the way, and keeps the output and the
// meter outputs of every sample.
struct Rendered {
    Stereo out, measured, gain, meter;
};
inline Rendered run(LimiterEngine& engine, const Stereo& in, const std::vector<Change>& changes = {}) {
    Rendered r{silence(in.size()), silence(in.size()), silence(in.size()), silence(in.size())};
    size_t next = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        for (; next < changes.size() && changes[next].at == i; ++next) engine.applySettings(changes[next].settings);
        double l = in.left[i], rr = in.right[i];
        engine.process(l, rr);
        r.out.left[i] = l;
        r.out.right[i] = rr;
        r.measured.left[i] = engine.measurement().left;
        r.measured.right[i] = engine.measurement().right;
        r.gain.left[i] = engine.appliedGain().left;
        r.gain.right[i] = engine.appliedGain().right;
        r.meter.left[i] = engine.meterInput().left;
        r.meter.right[i] = engine.meterInput().right;
    }
    return r;
}

inline double peakOf(const std::vector<double>& v, size_t from = 0) {
    double p = 0.0;
    for (size_t i = from; i < v.size(); ++i) p = std::fmax(p, std::fabs(v[i]));
    return p;
}

inline LimiterEngine prepared(double rate, const LimiterSettings& s) {
    LimiterEngine e;
    e.prepare(rate);
    e.applySettings(s);
    return e;
}

}  // namespace BrevaneQZ::test
