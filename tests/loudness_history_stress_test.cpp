// The history's writer and readers running at once, as the audio and UI threads do. Built with
// -fsanitize=thread (ctest label "tsan") this proves the copy race-free; in any build it checks
// that every accepted copy is one consistent state of the history.

#include "engine/loudness_history.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace BrevaneQZ {
namespace {

constexpr int kEpochs = 200;
constexpr int kBlocksPerEpoch = 9000;  // two doublings of the point interval per epoch

// Block n after a reset: every published value is a function of n alone, and the momentary
// loudness rises with n, so a copy mixing two states shows up as a mismatch or a point out of order.
double momentaryOf(int n) { return -199.0 + 0.02 * n; }

struct Layout {
    int32_t count = 0;
    int32_t blocksPerPoint = 1;
};

// Point count and interval after n blocks, by the same doubling rule, run once up front.
std::vector<Layout> expectedLayouts() {
    std::vector<Layout> layouts(kBlocksPerEpoch + 1);
    Layout l;
    int pendingBlocks = 0;
    for (int n = 1; n <= kBlocksPerEpoch; ++n) {
        if (++pendingBlocks >= l.blocksPerPoint) {
            if (l.count == 4096) {
                l.count = 2048;
                l.blocksPerPoint *= 2;
            }
            ++l.count;
            pendingBlocks = 0;
        }
        layouts[size_t(n)] = l;
    }
    return layouts;
}

TEST(LoudnessHistoryStress, ReadersNeverSeeATornCopy) {
    LoudnessHistory history;
    history.setSampleRate(48000.0);
    history.reset();
    const std::vector<Layout> layouts = expectedLayouts();
    std::atomic<bool> done{false};

    std::thread writer([&] {
        for (int epoch = 0; epoch < kEpochs; ++epoch) {
            history.reset();
            for (int n = 1; n <= kBlocksPerEpoch; ++n) {
                history.addBlock(momentaryOf(n), -100.0 + 0.01 * n, 0.001 * n, -(n % 100), 0.5 * n, n);
                // An audio thread writes once per 100 ms; leave the readers some quiet moments.
                if (n % 64 == 0) std::this_thread::yield();
            }
        }
        done.store(true);
    });

    auto read = [&](int& accepted, int& failures) {
        LoudnessReportData copy;
        while (!done.load()) {
            if (!history.snapshot(copy)) {
                ++failures;
                ASSERT_TRUE(copy.points.empty());
                continue;
            }
            ++accepted;
            const int n = static_cast<int>(copy.seconds);
            ASSERT_EQ(copy.seconds, n);
            ASSERT_GE(n, 0);
            ASSERT_LE(n, kBlocksPerEpoch);
            if (n == 0) {
                ASSERT_TRUE(copy.points.empty());
                ASSERT_EQ(copy.integratedLufs, kNoLevelDb);
                continue;
            }
            ASSERT_EQ(copy.integratedLufs, -(n % 100));
            ASSERT_EQ(copy.rangeLu, 0.5 * n);
            ASSERT_EQ(copy.maxMomentaryLufs, static_cast<double>(static_cast<float>(momentaryOf(n))));
            ASSERT_EQ(copy.sampleRate, 48000.0);
            const Layout& expected = layouts[size_t(n)];
            ASSERT_EQ(copy.points.size(), size_t(expected.count)) << n;
            ASSERT_DOUBLE_EQ(copy.intervalS, 0.1 * expected.blocksPerPoint) << n;
            for (size_t i = 1; i < copy.points.size(); ++i)
                ASSERT_LT(copy.points[i - 1].momentaryLufs, copy.points[i].momentaryLufs) << n << " " << i;
            ASSERT_LE(copy.points.back().momentaryLufs, static_cast<float>(momentaryOf(n)));
        }
    };
    int accepted[2] = {0, 0};
    int failures[2] = {0, 0};
    std::thread reader1([&] { read(accepted[0], failures[0]); });
    read(accepted[1], failures[1]);
    reader1.join();
    writer.join();
    EXPECT_GT(accepted[0] + accepted[1], 0);
    RecordProperty("accepted", accepted[0] + accepted[1]);
    RecordProperty("failed", failures[0] + failures[1]);
}

}  // namespace
}  // namespace BrevaneQZ
