// The audio-thread side of the loudness meter and history allocates nothing once prepared, through
// a history long enough to halve its resolution twice.

#include "counting_new.h"
#include "engine/loudness_history.h"
#include "engine/loudness_meter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace BrevaneQZ {
namespace {

TEST(LoudnessAllocation, NothingAfterPrepare) {
    LoudnessMeter meter;
    meter.prepare(44100.0);
    LoudnessHistory history;
    history.setSampleRate(44100.0);
    history.reset();

    CountingNew::allocations = 0;
    CountingNew::counting = true;
    for (int n = 0; n < 44100 * 40; ++n) {
        const double x = 0.3 * std::sin(0.1 * n);
        meter.process(x, -x);
    }
    for (int b = 0; b < 9000; ++b)
        history.addBlock(meter.momentaryLufs(), meter.shortTermLufs(), 0.5, meter.integratedLufs(),
                         meter.loudnessRange(), meter.seconds());
    meter.reset();
    history.reset();
    CountingNew::counting = false;
    EXPECT_EQ(CountingNew::allocations.load(), 0);
}

}  // namespace
}  // namespace BrevaneQZ
