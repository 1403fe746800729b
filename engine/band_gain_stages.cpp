#include "band_gain_stages.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace BrevaneQZ {

// The kernel: the state in registers across the block, every step written as GainStage writes it
// (minOf as a < b ? a : b, snap as v <= -1e-6 ? v : 0) on four lanes at once. A GainStage at rest
// skips the steps that would change nothing; here every lane always takes the full step, which
// leaves the same state (the reductions are never positive, so the zeros a resting window skips
// never decide its minimum).
struct BandGainStageBlocks {
    using Lanes = BandGainStages::Lanes;
    using Quad = double __attribute__((vector_size(32)));

    // Results through references: no function here returns a four-lane vector, whose ABI would
    // depend on the target.
    [[gnu::always_inline]] static void load(const double* from, Quad& to) { std::memcpy(&to, from, sizeof to); }
    [[gnu::always_inline]] static void store(const Quad& from, double* to) { std::memcpy(to, &from, sizeof from); }
    [[gnu::always_inline]] static void minimum(const Quad& a, const Quad& b, Quad& to) { to = a < b ? a : b; }
    [[gnu::always_inline]] static void snap(const Quad& v, Quad& to) {
        const Quad limit = {-1e-6, -1e-6, -1e-6, -1e-6};
        to = v <= limit ? v : Quad{};
    }
    [[gnu::always_inline]] static void broadcast(double v, Quad& to) { to = Quad{v, v, v, v}; }

    struct Average {
        double* slots;
        int32_t length;
        int32_t index;
        Quad sum;
        Quad divisor;
    };
    [[gnu::always_inline]] static void open(BandGainStages::Average& a, Average& to) {
        to.slots = a.slots.data();
        to.length = a.length;
        to.index = a.index;
        load(a.sum.data(), to.sum);
        broadcast(a.length, to.divisor);
    }
    [[gnu::always_inline]] static void close(const Average& a, BandGainStages::Average& to) {
        to.index = a.index;
        store(a.sum, to.sum.data());
    }
    // MovingAverage::tick on every lane.
    [[gnu::always_inline]] static void tick(Average& a, const Quad& x, Quad& y) {
        if (a.length == 1) {
            y = x;
            return;
        }
        double* slot = a.slots + 4 * a.index;
        Quad old;
        load(slot, old);
        a.sum += x - old;
        store(x, slot);
        if (++a.index == a.length) {
            a.index = 0;
            Quad exact = {};
            for (int32_t i = 0; i < a.length; ++i) {
                Quad v;
                load(a.slots + 4 * i, v);
                exact += v;
            }
            a.sum = exact;
        }
        y = a.sum / a.divisor;
    }

    [[gnu::always_inline]] static void run(BandGainStages& st, const Lanes* reductions, int32_t n,
                                           const ReleaseParams& release, Lanes* gains) {
        Quad envelope, slowEnvelope, gain, windowRun, maxRise, releaseCoef, slowAttack, slowRelease;
        load(st.envelope.data(), envelope);
        load(st.slowEnvelope.data(), slowEnvelope);
        load(st.gain.data(), gain);
        load(st.windowRun.data(), windowRun);
        broadcast(st.maxRise, maxRise);
        broadcast(release.releaseCoef, releaseCoef);
        broadcast(release.slowAttackCoef, slowAttack);
        broadcast(release.slowReleaseCoef, slowRelease);
        Average smooth1, smooth2;
        open(st.smooth1, smooth1);
        open(st.smooth2, smooth2);
        double* const segment = st.segment.data();
        double* const suffix = st.suffix.data();
        const int32_t window = st.window;
        int32_t at = st.windowAt;
        const bool autoRelease = release.autoRelease;

        for (int32_t t = 0; t < n; ++t) {
            Quad x;
            load(reductions[t].data(), x);
            // The window's minimum: this segment's so far and the previous one's from here on.
            store(x, segment + 4 * at);
            if (at == 0)
                windowRun = x;
            else
                minimum(windowRun, x, windowRun);
            Quad rest, m;
            load(suffix + 4 * (at + 1), rest);
            minimum(rest, windowRun, m);
            if (++at == window) {
                at = 0;
                for (int32_t j = window - 1; j >= 0; --j) {
                    Quad v, later;
                    load(segment + 4 * j, v);
                    load(suffix + 4 * (j + 1), later);
                    minimum(v, later, v);
                    store(v, suffix + 4 * j);
                }
            }

            // Release, and the slow envelope that holds it with auto release.
            Quad released, e, d;
            snap(releaseCoef * envelope, released);
            minimum(released, m, e);
            envelope = e;
            if (!autoRelease) {
                slowEnvelope = e;
                d = e;
            } else {
                const Quad k = slowEnvelope > e ? slowAttack : slowRelease;
                snap((slowEnvelope - e) * k + e, slowEnvelope);
                minimum(e, slowEnvelope, d);
            }

            const Quad exponent = d * (2.302585092994046 / 20.0);
            Quad g = {1.0, 1.0, 1.0, 1.0};
            for (int32_t b = 0; b < 4; ++b)
                if (d[b] != 0.0) g[b] = std::exp(exponent[b]);
            tick(smooth1, g, g);
            tick(smooth2, g, g);
            minimum(g, gain + maxRise, g);
            gain = g;
            store(g, gains[t].data());
        }

        store(envelope, st.envelope.data());
        store(slowEnvelope, st.slowEnvelope.data());
        store(gain, st.gain.data());
        store(windowRun, st.windowRun.data());
        st.windowAt = at;
        close(smooth1, st.smooth1);
        close(smooth2, st.smooth2);
    }

    static void portable(BandGainStages& st, const Lanes* r, int32_t n, const ReleaseParams& release, Lanes* g) {
        run(st, r, n, release, g);
    }
    __attribute__((target("avx"))) static void avx(BandGainStages& st, const Lanes* r, int32_t n,
                                                   const ReleaseParams& release, Lanes* g) {
        run(st, r, n, release, g);
    }
};

void BandGainStages::prepare(int32_t windowLength, int32_t smoothCapacity, bool baselineKernel) {
    __builtin_cpu_init();
    kernel = !baselineKernel && __builtin_cpu_supports("avx") ? BandGainStageBlocks::avx : BandGainStageBlocks::portable;
    windowCapacity = std::max(windowLength, 1);
    segment.assign(static_cast<size_t>(kLanes) * static_cast<size_t>(windowCapacity), 0.0);
    suffix.assign(static_cast<size_t>(kLanes) * (static_cast<size_t>(windowCapacity) + 1), 0.0);
    for (Average* a : {&smooth1, &smooth2}) a->slots.assign(static_cast<size_t>(kLanes) * static_cast<size_t>(std::max(smoothCapacity, 1)), 1.0);
    setConfig(1, 1, 1);
    reset();
}

void BandGainStages::setConfig(int32_t windowLength, int32_t smooth1Length, int32_t smooth2Length) {
    window = std::clamp(windowLength, 1, windowCapacity);
    windowAt = 0;
    windowRun.fill(0.0);
    // An empty window: nothing before the first segment.
    std::fill(suffix.begin(), suffix.begin() + kLanes * (window + 1), std::numeric_limits<double>::infinity());
    for (auto [a, length] : {std::pair{&smooth1, smooth1Length}, {&smooth2, smooth2Length}}) {
        a->length = std::clamp(length, 1, static_cast<int32_t>(a->slots.size()) / kLanes);
        std::fill(a->slots.begin(), a->slots.begin() + kLanes * a->length, 1.0);
        a->index = 0;
        a->sum.fill(a->length);
    }
    maxRise = 1.0 / smooth1.length;
}

void BandGainStages::reset() {
    envelope.fill(0.0);
    slowEnvelope.fill(0.0);
    gain.fill(1.0);
}

}  // namespace BrevaneQZ
