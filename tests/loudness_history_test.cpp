/*
 * Checks the bounded timeline that collects one loudness reading per 0.1 s block, and the binary
 * form its snapshots are stored in. Blocks go in through addBlock, and the tests look at the
 * result only through snapshot, which fills a LoudnessReportData with the summary values and the
 * points. When 4096 points are held, the next block halves the resolution by merging neighbours
 * with mergePoints. The ReportData tests need no history: they build a report by hand, serialise
 * it, damage or resize the bytes, and check what the parser accepts and what it leaves behind.
 */
#include "engine/loudness_history.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>

namespace BrevaneQZ {
namespace {

// Block i carries distinct, rising values so merged points can be traced back to their blocks.
void addNumberedBlock(LoudnessHistory& history, int i) {
    // addBlock takes the true peak as a linear amplitude, so the wanted level is converted first.
    // Block 1 carries -99.99 momentary, -89.99 short-term and a peak of -59.999 dB.
    history.addBlock(-100.0 + 0.01 * i, -90.0 + 0.01 * i, std::pow(10.0, (-60.0 + 0.001 * i) / 20.0),
                     -23.0, 4.0, 0.1 * i);
}

LoudnessReportData snapshotOf(const LoudnessHistory& history) {
    LoudnessReportData data;
    // EXPECT rather than ASSERT, because GoogleTest's fatal assertions only compile in functions
    // returning void.
    EXPECT_TRUE(history.snapshot(data));
    return data;
}

TEST(LoudnessHistory, StartsEmpty) {
    LoudnessHistory history;
    const LoudnessReportData data = snapshotOf(history);
    EXPECT_EQ(data.integratedLufs, kNoLevelDb);
    EXPECT_EQ(data.rangeLu, 0.0);
    EXPECT_EQ(data.maxMomentaryLufs, kNoLevelDb);
    EXPECT_EQ(data.maxTruePeakDbtp, kNoLevelDb);
    EXPECT_EQ(data.sampleRate, 0.0);
    EXPECT_EQ(data.intervalS, 0.1);
    EXPECT_TRUE(data.points.empty());
}

TEST(LoudnessHistory, PublishesTheSummaryOfEveryBlock) {
    LoudnessHistory history;
    history.setSampleRate(44100.0);
    history.reset();
    // The third argument is linear: 0.5 becomes 20*log10(0.5) = -6.0206 dB, and 0.25 in the next
    // block becomes -12.04 dB.
    history.addBlock(-20.0, -22.0, 0.5, -21.123456789, 3.25, 0.1);
    history.addBlock(-30.0, -21.0, 0.25, -21.5, NAN, 0.2);
    const LoudnessReportData data = snapshotOf(history);
    // The integrated value is the latest one, not a maximum. -21.5 has an exact float form, so the
    // rounding to float only shows in the last check of this test, where -21.123456789 does not.
    EXPECT_EQ(data.integratedLufs, static_cast<double>(-21.5f));
    EXPECT_EQ(data.rangeLu, 0.0);  // a range that is not finite reads 0
    // The maxima come from different blocks: momentary from the first (-20 over -30), short-term
    // from the second (-21 over -22).
    EXPECT_EQ(data.maxMomentaryLufs, -20.0);
    EXPECT_EQ(data.maxShortTermLufs, -21.0);
    EXPECT_NEAR(data.maxTruePeakDbtp, -6.0206, 1e-4);
    EXPECT_EQ(data.seconds, 0.2);
    EXPECT_EQ(data.sampleRate, 44100.0);
    ASSERT_EQ(data.points.size(), 2u);
    EXPECT_EQ(data.points[1].momentaryLufs, -30.0f);
    // A point's maximum covers only its own blocks, so it reads -30 here although the summary
    // holds -20.
    EXPECT_EQ(data.points[1].maxMomentaryLufs, -30.0f);
    EXPECT_NEAR(data.points[1].truePeakDbtp, -12.04f, 1e-2);

    history.addBlock(-20.0, -20.0, 0.5, -21.123456789, 1.0, 0.3);
    EXPECT_EQ(snapshotOf(history).integratedLufs, static_cast<double>(-21.123456789f));
}

TEST(LoudnessHistory, UnmeasuredValuesAreStoredAsMinus200) {
    LoudnessHistory history;
    for (int i = 1; i <= 40; ++i) history.addBlock(-INFINITY, -INFINITY, 0.0, -INFINITY, 0.0, 0.1 * i);
    // The last block tries the other unusable inputs: NaN, a level below the floor, and a peak of
    // 1e-11, which would be -220 dB.
    history.addBlock(NAN, -250.0, 1e-11, NAN, 0.0, 4.1);
    const LoudnessReportData data = snapshotOf(history);
    // Blocks without a level still make points, so the time axis has no gaps.
    ASSERT_EQ(data.points.size(), 41u);
    for (const LoudnessPoint& p : data.points) {
        EXPECT_EQ(p.momentaryLufs, kNoLevelDb);
        EXPECT_EQ(p.shortTermLufs, kNoLevelDb);
        EXPECT_EQ(p.maxMomentaryLufs, kNoLevelDb);
        EXPECT_EQ(p.truePeakDbtp, kNoLevelDb);
    }
    EXPECT_EQ(data.integratedLufs, kNoLevelDb);
    EXPECT_EQ(data.maxMomentaryLufs, kNoLevelDb);
    EXPECT_EQ(data.maxShortTermLufs, kNoLevelDb);
    EXPECT_EQ(data.maxTruePeakDbtp, kNoLevelDb);
    EXPECT_EQ(data.rangeLu, 0.0);
}

TEST(LoudnessHistory, HalvesTheResolutionWhenFull) {
    LoudnessHistory history;
    for (int i = 1; i <= 4096; ++i) addNumberedBlock(history, i);
    const LoudnessReportData full = snapshotOf(history);
    ASSERT_EQ(full.points.size(), 4096u);
    EXPECT_EQ(full.intervalS, 0.1);

    // The 4097th block merges the 4096 points pairwise, then is appended alone.
    addNumberedBlock(history, 4097);
    const LoudnessReportData merged = snapshotOf(history);
    ASSERT_EQ(merged.points.size(), 2049u);
    EXPECT_DOUBLE_EQ(merged.intervalS, 0.2);
    for (size_t i = 0; i < 2048; ++i) {
        // Merged point i covers old points 2i and 2i+1; the last one, 2047, covers 4094 and 4095.
        // Its momentary value must come from the later of the two.
        const LoudnessPoint expected = mergePoints(full.points[2 * i], full.points[2 * i + 1]);
        EXPECT_EQ(merged.points[i].momentaryLufs, full.points[2 * i + 1].momentaryLufs) << i;
        EXPECT_EQ(merged.points[i].maxMomentaryLufs, expected.maxMomentaryLufs) << i;
        EXPECT_EQ(merged.points[i].truePeakDbtp, expected.truePeakDbtp) << i;
    }
    EXPECT_EQ(merged.points[2048].momentaryLufs, static_cast<float>(-100.0 + 0.01 * 4097));

    // Now two blocks make a point: the 4098th waits, the 4099th completes point 2050.
    addNumberedBlock(history, 4098);
    EXPECT_EQ(snapshotOf(history).points.size(), 2049u);
    addNumberedBlock(history, 4099);
    const LoudnessReportData next = snapshotOf(history);
    ASSERT_EQ(next.points.size(), 2050u);
    // Index 2049 covers blocks 4098 and 4099. The levels rise, so block 4099 supplies both the
    // latest value and the maximum: -100 + 40.99 = -59.01.
    EXPECT_EQ(next.points[2049].momentaryLufs, static_cast<float>(-100.0 + 0.01 * 4099));
    EXPECT_EQ(next.points[2049].maxMomentaryLufs, static_cast<float>(-100.0 + 0.01 * 4099));
}

TEST(LoudnessHistory, MergeKeepsTheLaterValuesAndTheLargerMaxima) {
    // The fields are momentary, short-term, maximum momentary and true peak. The first point has
    // the larger maximum momentary and the second the larger peak, so taking both maxima from the
    // same point would fail.
    const LoudnessPoint merged = mergePoints({-10.0f, -12.0f, -5.0f, -1.0f}, {-20.0f, -22.0f, -8.0f, -0.5f});
    EXPECT_EQ(merged.momentaryLufs, -20.0f);
    EXPECT_EQ(merged.shortTermLufs, -22.0f);
    EXPECT_EQ(merged.maxMomentaryLufs, -5.0f);
    EXPECT_EQ(merged.truePeakDbtp, -0.5f);
}

TEST(LoudnessHistory, ResetClearsTheTimelineButKeepsTheRate) {
    LoudnessHistory history;
    history.setSampleRate(96000.0);
    history.reset();
    // 5000 blocks force one halving and leave a point half collected: 4097 blocks give 2049
    // points, the next 902 add 451 more, and block 5000 waits for a partner.
    for (int i = 1; i <= 5000; ++i) addNumberedBlock(history, i);
    history.reset();
    const LoudnessReportData data = snapshotOf(history);
    EXPECT_TRUE(data.points.empty());
    EXPECT_EQ(data.intervalS, 0.1);
    EXPECT_EQ(data.integratedLufs, kNoLevelDb);
    EXPECT_EQ(data.maxTruePeakDbtp, kNoLevelDb);
    EXPECT_EQ(data.sampleRate, 0.0);  // published again with the next block
    // An empty report still serialises to a full header.
    EXPECT_EQ(serializeReportData(data).size(), kReportDataHeaderSize);

    // The running maxima start again too, and a half-collected point is dropped.
    history.addBlock(-40.0, -41.0, 0.01, -40.0, 0.0, 0.1);
    const LoudnessReportData after = snapshotOf(history);
    // One block is enough for a point only if the reset brought the interval back to 0.1 s. At two
    // blocks per point this one would still be waiting.
    ASSERT_EQ(after.points.size(), 1u);
    EXPECT_EQ(after.maxMomentaryLufs, -40.0);
    EXPECT_EQ(after.points[0].maxMomentaryLufs, -40.0f);
    EXPECT_EQ(after.sampleRate, 96000.0);
}

// Every summary field gets a different value, so two fields swapped in the layout cannot go
// unnoticed.
LoudnessReportData sampleReport(size_t points) {
    LoudnessReportData data;
    data.integratedLufs = -14.2;
    data.rangeLu = 6.5;
    data.maxMomentaryLufs = -8.25;
    data.maxShortTermLufs = -11.0;
    data.maxTruePeakDbtp = -0.98;
    data.seconds = 183.4;
    data.sampleRate = 48000.0;
    data.intervalS = 0.2;
    for (size_t i = 0; i < points; ++i)
        data.points.push_back({-20.0f - float(i), -21.0f, -19.5f, -1.0f - 0.5f * float(i)});
    return data;
}

TEST(ReportData, IsLittleEndianWithTheDocumentedLayout) {
    const std::vector<uint8_t> bytes = serializeReportData(sampleReport(2));
    // The header takes 76 bytes: magic at 0, version at 4, eight doubles from 8 to 71 and the
    // point count at 72. Each point adds four floats, 16 bytes, so two points make 108.
    ASSERT_EQ(bytes.size(), 76u + 2 * 16);
    EXPECT_EQ(std::memcmp(bytes.data(), "BQRD", 4), 0);
    EXPECT_EQ(bytes[4], 1);
    // The OR is zero only when all three bytes are zero.
    EXPECT_EQ(bytes[5] | bytes[6] | bytes[7], 0);
    // The value is assembled by shifts, lowest byte first, so the check does not depend on the
    // byte order of the machine running it.
    auto doubleAt = [&](size_t offset) {
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits |= uint64_t(bytes[offset + size_t(i)]) << (8 * i);
        return std::bit_cast<double>(bits);
    };
    auto floatAt = [&](size_t offset) {
        uint32_t bits = 0;
        for (int i = 0; i < 4; ++i) bits |= uint32_t(bytes[offset + size_t(i)]) << (8 * i);
        return std::bit_cast<float>(bits);
    };
    EXPECT_EQ(doubleAt(8), -14.2);
    EXPECT_EQ(doubleAt(16), 6.5);
    EXPECT_EQ(doubleAt(24), -8.25);
    EXPECT_EQ(doubleAt(32), -11.0);
    EXPECT_EQ(doubleAt(40), -0.98);
    EXPECT_EQ(doubleAt(48), 183.4);
    EXPECT_EQ(doubleAt(56), 48000.0);
    EXPECT_EQ(doubleAt(64), 0.2);
    EXPECT_EQ(bytes[72], 2);
    EXPECT_EQ(floatAt(76), -20.0f);
    // The second point starts at 76 + 16 = 92, and its fourth float, the true peak, at 104: -1 -
    // 0.5 * 1 = -1.5.
    EXPECT_EQ(floatAt(76 + 16), -21.0f);
    EXPECT_EQ(floatAt(76 + 16 + 12), -1.5f);
}

TEST(ReportData, RoundTripsAndNeverWritesMoreThan4096Points) {
    LoudnessReportData parsed;
    const LoudnessReportData original = sampleReport(300);
    const std::vector<uint8_t> bytes = serializeReportData(original);
    ASSERT_TRUE(parseReportData(bytes.data(), bytes.size(), parsed));
    // Comparing the bytes after a second serialisation covers all stored fields at once.
    EXPECT_EQ(serializeReportData(parsed), bytes);
    EXPECT_EQ(parsed.points.size(), 300u);

    EXPECT_EQ(serializeReportData(sampleReport(5000)).size(), 76u + 4096u * 16u);
}

// Sets the stored count and the real length independently, so the two can contradict each other.
// The count lies in the last four header bytes; resizing may then cut into the header or append
// zero bytes.
std::vector<uint8_t> blockWithCount(uint32_t count, size_t size) {
    std::vector<uint8_t> bytes = serializeReportData(sampleReport(0));
    for (int i = 0; i < 4; ++i) bytes[72 + size_t(i)] = uint8_t(count >> (8 * i));
    bytes.resize(size, 0);
    return bytes;
}

TEST(ReportData, ParserAcceptsOnlyWholeBlocks) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool accepted;
    };
    std::vector<uint8_t> version2 = blockWithCount(0, 76);
    version2[4] = 2;
    std::vector<uint8_t> wrongMagic = blockWithCount(0, 76);
    wrongMagic[0] = 'X';
    // Length and count must agree exactly: 3 points need 76 + 48 = 124 bytes, so 123 and 125 are
    // both refused. The largest count claims about 64 GiB of points in a 76-byte block.
    const std::vector<Case> cases = {
        {"75 bytes", blockWithCount(0, 75), false},
        {"76 bytes, no points", blockWithCount(0, 76), true},
        {"4096 points", blockWithCount(4096, 76 + 4096 * 16), true},
        {"4097 points", blockWithCount(4097, 76 + 4097 * 16), false},
        {"one byte short", blockWithCount(3, 76 + 3 * 16 - 1), false},
        {"one byte over", blockWithCount(3, 76 + 3 * 16 + 1), false},
        {"count far beyond the bytes", blockWithCount(0xFFFFFFFFu, 76), false},
        {"version 2", version2, false},
        {"wrong magic", wrongMagic, false},
    };
    for (const Case& c : cases) {
        LoudnessReportData out = sampleReport(7);  // whatever was there before
        EXPECT_EQ(parseReportData(c.bytes.data(), c.bytes.size(), out), c.accepted) << c.what;
        // A refused block must reset the output to its defaults, so a caller never sees the
        // previous report or a half-parsed one.
        if (!c.accepted) {
            EXPECT_EQ(out.integratedLufs, kNoLevelDb) << c.what;
            EXPECT_EQ(out.intervalS, 0.1) << c.what;
            EXPECT_TRUE(out.points.empty()) << c.what;
        }
    }
    LoudnessReportData out = sampleReport(1);
    // A null pointer is refused even with a length that would hold a header, and the output is
    // cleared as well.
    EXPECT_FALSE(parseReportData(nullptr, 100, out));
    EXPECT_TRUE(out.points.empty());
}

TEST(ReportData, ParserReplacesAnIntervalOutsideItsRange) {
    // The interval must be above 0 and below 1e6: 999999 is kept, while 1e6, zero, negative and
    // non-finite values become 0.1.
    for (const auto& [interval, expected] : std::vector<std::pair<double, double>>{
             {0.0, 0.1}, {-1.0, 0.1}, {NAN, 0.1}, {INFINITY, 0.1}, {1e6, 0.1}, {999999.0, 999999.0}, {0.4, 0.4}}) {
        LoudnessReportData data = sampleReport(1);
        data.intervalS = interval;
        data.seconds = -3.0;  // passes unchanged: the writers judge such values
        const std::vector<uint8_t> bytes = serializeReportData(data);
        LoudnessReportData out;
        ASSERT_TRUE(parseReportData(bytes.data(), bytes.size(), out)) << interval;
        EXPECT_EQ(out.intervalS, expected) << interval;
        EXPECT_EQ(out.seconds, -3.0);
    }
}

// Random bytes, and valid blocks with random damage: the parser never reads past the end and
// accepts a block only when it re-serialises to the same bytes.
TEST(ReportData, ParserSurvivesRandomBytes) {
    // The fixed seed repeats the same sequence on each run, so a failing round can be reproduced.
    std::mt19937 random(2024);
    const std::vector<uint8_t> valid = serializeReportData(sampleReport(20));
    int accepted = 0;
    for (int round = 0; round < 20000; ++round) {
        std::vector<uint8_t> bytes;
        if (round % 2 == 0) {
            bytes.resize(random() % 500);
            for (uint8_t& b : bytes) b = uint8_t(random());
            // Half of the random blocks get the valid first eight bytes, magic and version
            // included. Without them nearly all would be refused before the count and length
            // checks.
            if (bytes.size() >= 8 && round % 4 == 0) std::memcpy(bytes.data(), valid.data(), 8);
        } else {
            bytes = valid;
            const int damage = 1 + int(random() % 4);
            for (int d = 0; d < damage; ++d) {
                // Damage is one overwritten byte, a new length between 0 and 39 bytes beyond the
                // current one, or one extra byte at the end.
                switch (random() % 3) {
                    case 0: bytes[random() % bytes.size()] = uint8_t(random()); break;
                    case 1: bytes.resize(random() % (bytes.size() + 40)); break;
                    default: bytes.push_back(uint8_t(random())); break;
                }
                // Leaves the damage loop, since another overwrite would take a remainder by a size
                // of zero.
                if (bytes.empty()) break;
            }
        }
        // A copy of exactly the right size, so that any read past the end is caught by the
        // address sanitizer.
        auto exact = std::make_unique<uint8_t[]>(bytes.size());
        if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
        LoudnessReportData out;
        if (!parseReportData(exact.get(), bytes.size(), out)) continue;
        ++accepted;
        ASSERT_EQ(bytes.size(), 76u + 16u * out.points.size());
        // The parser turns a bad interval into 0.1, and such a block need not serialise back to
        // its old bytes. The undamaged interval is 0.2, so most accepted blocks are still
        // compared.
        if (out.intervalS == 0.1) continue;  // possibly replaced
        std::vector<uint8_t> again = serializeReportData(out);
        ASSERT_EQ(again, bytes);
    }
    // Without this the test would also pass if the parser refused everything and the checks in the
    // loop never ran.
    EXPECT_GT(accepted, 100);
}

}  // namespace
}  // namespace BrevaneQZ
