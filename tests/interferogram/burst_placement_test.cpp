// The burst placement table against hand-worked seams: bursts that start on whole
// mosaic lines, overlaps cut half-way, outer edges trimmed by two cells, and blocks
// that hold whole multilook cells.
#include "interferogram/burst_placement.h"

#include <gtest/gtest.h>

#include "foundation/proc_error.h"

namespace {

constexpr double kT0 = 40000.0;  // s of day
constexpr double kDt = 2e-3;     // s per line
constexpr double kR0 = 5.3e-3;   // one-way s
constexpr double kDr = 1.7e-8;   // one-way s per sample
constexpr int kL = 400;          // lines per burst
constexpr int kShift = kL - 151; // burst start spacing: 151 shared lines

// Three bursts per subswath; subswath s starts 900 samples further out, holds valid
// samples 10..1089, so neighbours share 1090 - 10 - 900 = 180 samples.
struct Mosaic {
    BurstParams params;
    MosaicEntries entries;
};

Mosaic mosaic(int subswaths)
{
    Mosaic m;
    m.params.azimuthStart = kT0;
    m.params.azimuthTimeInterval = kDt;
    m.params.rangeStart = kR0;
    m.params.rangeSampleTime = kDr;
    m.params.lines = 2 * kShift + kL;
    m.params.samples = 900 * (subswaths - 1) + 1100;
    for (int s = 0; s < subswaths; ++s)
        for (int i = 0; i < 3; ++i) {
            BurstMosaicEntry e;
            e.azimuthStart = kT0 + i * kShift * kDt;
            e.azimuthTimeInterval = kDt;
            e.nearRangeTime = kR0 + 900 * s * kDr;
            e.rangeSampleTime = kDr;
            e.linesPerBurst = kL;
            e.samplesPerBurst = 1100;
            e.firstValidSample = 10;
            e.lastValidSample = 1089;
            m.entries[s].push_back(e);
        }
    return m;
}

TEST(BurstPlacement, SingleLooksCutSeamsHalfWayAndTrimTwoLinesAtTheOuterEdges)
{
    const Mosaic m = mosaic(1);
    const BurstPlacement top = place_burst(m.params, m.entries, 0, 0, 2, 0, 0, 1, 1);
    const BurstPlacement mid = place_burst(m.params, m.entries, 0, 1, 2, 0, 0, 1, 1);
    const BurstPlacement bottom = place_burst(m.params, m.entries, 0, 2, 2, 0, 0, 1, 1);
    // The first burst starts at its line 2; across the 151 shared lines the upper
    // block ends at its line L - 76 and the lower starts at its line 75: one mosaic row.
    EXPECT_EQ(top.line0, 2);
    EXPECT_EQ(top.row0, 2);
    EXPECT_EQ(top.line1 - 1, kL - 76);
    EXPECT_EQ(mid.line0, 75);
    EXPECT_EQ(top.row1, mid.row0);
    EXPECT_EQ(mid.row0, kShift + 75);
    // The last burst's block ends at its line L - 3.
    EXPECT_EQ(bottom.line1 - 1, kL - 3);
    EXPECT_EQ(bottom.row1, 2 * kShift + kL - 3);
    // Range: one subswath; like the lines, the block starts two samples after the
    // first valid one (10) and ends three before the last valid one (1089).
    EXPECT_EQ(top.samp0, 12);
    EXPECT_EQ(top.col0, 12);
    EXPECT_EQ(top.samp1 - 1, 1086);
    for (const BurstPlacement& b : {top, mid, bottom}) EXPECT_TRUE(b.fits(1, 1));
}

TEST(BurstPlacement, MultilookedBlocksTileTheMosaicWithoutGapsAcrossBurstsAndSubswaths)
{
    struct Looks {
        int az, rg;
    };
    for (const Looks& k : {Looks{1, 1}, Looks{4, 16}, Looks{5, 20}, Looks{3, 7}}) {
        const Mosaic m = mosaic(3);
        BurstPlacement b[3][3];
        for (int s = 0; s < 3; ++s)
            for (int i = 0; i < 3; ++i) {
                b[s][i] = place_burst(m.params, m.entries, s, i, 2, 0, 2, k.az, k.rg);
                ASSERT_TRUE(b[s][i].fits(k.az, k.rg)) << k.az << "x" << k.rg << " " << s << "," << i;
                // The burst lines of the block are those of its mosaic rows.
                EXPECT_EQ(b[s][i].line0, k.az * b[s][i].row0 - i * kShift);
                EXPECT_EQ(b[s][i].samp0, k.rg * b[s][i].col0 - 900 * s);
                EXPECT_GE(b[s][i].line0, 0);
                EXPECT_LE(b[s][i].line1, kL);
                EXPECT_GE(b[s][i].samp0, 10);
                EXPECT_LE(b[s][i].samp1, 1090);
            }
        for (int s = 0; s < 3; ++s)
            for (int i = 0; i + 1 < 3; ++i) {
                // Consecutive blocks meet or share one row, near the middle of the overlap.
                const int gap = b[s][i + 1].row0 - b[s][i].row1;
                EXPECT_GE(gap, 0);
                EXPECT_LE(gap, 1);
                const double middle = ((i + 1) * kShift + (i * kShift + kL - 1)) / 2.0 / k.az;
                EXPECT_NEAR(b[s][i + 1].row0, middle, 1.0);
            }
        for (int s = 0; s + 1 < 3; ++s) {
            const int gap = b[s + 1][0].col0 - b[s][0].col1;
            EXPECT_GE(gap, 0);
            EXPECT_LE(gap, 1);
            const double middle = ((900 * (s + 1) + 10) + (900 * s + 1089)) / 2.0 / k.rg;
            EXPECT_NEAR(b[s + 1][0].col0, middle, 1.0);
        }
        // Outer edges: two cells trimmed inside the first and last valid lines/samples.
        EXPECT_EQ(b[0][0].row0, 2);
        EXPECT_EQ(b[0][0].col0, (10 + 2 * k.rg) / k.rg);
    }
}

TEST(BurstPlacement, RefusesBurstsOutsideTheMosaicAndLooksBelowOne)
{
    const Mosaic m = mosaic(1);
    EXPECT_THROW(place_burst(m.params, m.entries, 0, 3, 2, 0, 0, 1, 1), ProcError);
    EXPECT_THROW(place_burst(m.params, m.entries, 1, 0, 2, 0, 1, 1, 1), ProcError);
    EXPECT_THROW(place_burst(m.params, m.entries, 0, 0, 2, 0, 0, 0, 1), ProcError);
}

} // namespace
