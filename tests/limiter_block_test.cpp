// The engine's block form against its sample-by-sample form, the reference it is held to: over a
// table of settings, rates and host block sizes, with parameter automation and every kind of
// engine transition during the render, each output and meter output of the block form equals the
// reference's within 1e-9 of full scale, and the sample peak stays at the ceiling. Both forms are
// held to stored renders of the engine before the speed work too (limiter_reference.inc), so
// that arithmetic they share may change only within the same bound.

#include "limiter_cases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace BrevaneQZ {
namespace {

using namespace test;

// The engine run over the input in host blocks of `block` samples, cut where a change applies,
// each block taken by the block form.
Rendered runBlocks(LimiterEngine& engine, const Stereo& in, const std::vector<Change>& changes, size_t block) {
    Rendered r{silence(in.size()), silence(in.size()), silence(in.size()), silence(in.size())};
    EngineBlock b;
    size_t next = 0;
    for (size_t start = 0; start < in.size();) {
        for (; next < changes.size() && changes[next].at == start; ++next) engine.applySettings(changes[next].settings);
        size_t end = std::min(in.size(), start + block);
        if (next < changes.size()) end = std::min(end, changes[next].at);
        for (size_t at = start; at < end;) {
            const size_t n = std::min<size_t>(end - at, EngineBlock::kCapacity);
            b.size = int32_t(n);
            for (size_t i = 0; i < n; ++i) {
                b.left[i] = in.left[at + i];
                b.right[i] = in.right[at + i];
            }
            engine.process(b);
            for (size_t i = 0; i < n; ++i) {
                r.out.left[at + i] = b.left[i];
                r.out.right[at + i] = b.right[i];
                r.measured.left[at + i] = b.measuredLeft[i];
                r.measured.right[at + i] = b.measuredRight[i];
                r.gain.left[at + i] = b.appliedGain[i].left;
                r.gain.right[at + i] = b.appliedGain[i].right;
                r.meter.left[at + i] = b.meterInput[i].left;
                r.meter.right[at + i] = b.meterInput[i].right;
            }
            at += n;
        }
        start = end;
    }
    return r;
}

void expectWithin(const std::vector<double>& got, const std::vector<double>& want, const std::string& what) {
    for (size_t i = 0; i < want.size(); ++i)
        ASSERT_NEAR(got[i], want[i], 1e-9) << what << " at " << i;
}

struct StoredRender {
    const char* name;
    std::array<double, kReferenceValues> values;
};
const StoredRender kStoredRenders[] = {
#include "limiter_reference.inc"
};

// Every stored sample within 1e-9, each sum within 1e-9 a sample and each sum of squares within
// what that allows.
void expectStored(const Rendered& got, const Case& c, const std::string& what) {
    const StoredRender* stored = nullptr;
    for (const StoredRender& s : kStoredRenders)
        if (c.name == s.name) stored = &s;
    ASSERT_NE(stored, nullptr) << what << ": no stored render";
    const auto values = referenceSummary(got);
    const auto streams = streamsOf(got);
    size_t k = 0;
    for (size_t s = 0; s < streams.size(); ++s) {
        const std::string stream = what + ", stream " + std::to_string(s);
        for (size_t j = 0; j < kReferencePoints; ++j, ++k)
            ASSERT_NEAR(values[k], stored->values[k], 1e-9) << stream << " at " << referencePoint(j, streams[s]->size());
        double squaresBound = 0.0;
        for (double x : *streams[s]) squaresBound += 1e-9 * (2.0 * std::fabs(x) + 1e-9);
        ASSERT_NEAR(values[k], stored->values[k], 1e-9 * double(streams[s]->size())) << stream << ": sum";
        ++k;
        ASSERT_NEAR(values[k], stored->values[k], squaresBound) << stream << ": sum of squares";
        ++k;
    }
}

TEST(LimiterBlocks, EqualTheSampleBySampleReferenceOverTheSettingsTable) {
    for (const Case& c : cases()) {
        const Stereo in = caseInput(c);
        const std::vector<Change> changes = caseChanges(c, in.size());
        LimiterEngine reference = prepared(c.rate, c.settings);
        const Rendered want = run(reference, in, changes);
        expectStored(want, c, c.name + ", sample by sample");
        const double ceiling = ceilingToLinear(c.settings.ceilingDb).linear;
        const bool clipped = c.changes.empty() && c.settings.dither == 0;
        for (size_t block : {1, 37, 512, 4096}) {
            LimiterEngine engine = prepared(c.rate, c.settings);
            const Rendered got = runBlocks(engine, in, changes, block);
            const std::string what = c.name + ", blocks of " + std::to_string(block);
            expectWithin(got.out.left, want.out.left, what + ": output left");
            expectWithin(got.out.right, want.out.right, what + ": output right");
            expectWithin(got.measured.left, want.measured.left, what + ": measurement left");
            expectWithin(got.measured.right, want.measured.right, what + ": measurement right");
            expectWithin(got.gain.left, want.gain.left, what + ": applied gain left");
            expectWithin(got.gain.right, want.gain.right, what + ": applied gain right");
            expectWithin(got.meter.left, want.meter.left, what + ": meter input left");
            expectWithin(got.meter.right, want.meter.right, what + ": meter input right");
            expectStored(got, c, what);
            EXPECT_EQ(engine.latencySamples(), reference.latencySamples()) << what;
            if (clipped) {
                EXPECT_LE(peakOf(got.out.left), ceiling) << what;
                EXPECT_LE(peakOf(got.out.right), ceiling) << what;
            }
        }
    }
}

}  // namespace
}  // namespace BrevaneQZ
