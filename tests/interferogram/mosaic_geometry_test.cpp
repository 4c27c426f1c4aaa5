// Mosaic geometry on small in-memory products whose burst timing is known by
// construction: size, start times, sampling, constants and the per-burst entries.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "foundation/proc_error.h"
#include "interferogram/mosaic_geometry.h"
#include "tests/test_support.h"

namespace {

constexpr double kDt = 2.055556e-3;   // line interval, s
constexpr int kLines = 1500;          // lines per burst
constexpr double kRepeat = 2.758;     // burst repeat, s
constexpr double kStagger = 0.92;     // start of IW(k+1) after IW(k), s
const double kNear[3] = {2.6e-3, 2.8e-3, 3.0e-3};
const double kRate[3] = {64.345238e6, 48.250575e6, 64.345238e6}; // range sampling rate, Hz
const int kSamples[3] = {21000, 25000, 24000};

// One product of `bursts` bursts per subswath, IW1's first burst starting at t0 (s of
// its own day `day`); values that differ per product carry `tag`.
SceneRecord product(double t0, int bursts, int day, double tag)
{
    SceneRecord scene;
    for (int k = 0; k < 3; ++k) {
        SubswathRecord& s = scene.subswaths[k];
        s.referenceDay = day;
        s.burstCount = bursts;
        s.linesPerBurst = kLines;
        s.samplesPerBurst = kSamples[k];
        s.numberOfSamples = kSamples[k];
        s.azimuthTimeInterval = kDt;
        s.rangeSamplingRate = kRate[k];
        s.nearRangeTime = kNear[k];
        s.farRangeTime = kNear[k] + (kSamples[k] - 1) * 0.5 / kRate[k];
        s.firstValidSample = 100 + k;
        s.lastValidSample = kSamples[k] - 90 - k;
        s.wavelength = 0.0555 + 0.001 * k;
        s.rangePixelSpacing = 2.3 + k;
        s.azimuthPixelSpacing = 13.9 + k;
        s.rangeBandwidth = 56.5e6 + k;
        s.azimuthBandwidth = 327 + k;
        s.platformHeading = -168 + k + tag;
        s.midSwathRangeTime = 2.9e-3 + tag * 1e-6;
        for (int b = 0; b < bursts; ++b) {
            const double start = t0 + k * kStagger + b * kRepeat;
            s.burstStartTime.push_back(start);
            s.burstEndTime.push_back(start + (kLines - 1) * kDt);
            s.burstCentreLat.push_back(38 + 0.1 * k + 0.01 * b + tag);
            s.burstCentreLon.push_back(-116 + 0.2 * k + tag);
        }
    }
    return scene;
}

BurstSelection select(const std::vector<int>& iw1, const std::vector<int>& iw2, const std::vector<int>& iw3,
                      int bursts)
{
    BurstSelection sel;
    const std::vector<int>* lists[3] = {&iw1, &iw2, &iw3};
    for (int k = 0; k < 3; ++k) {
        sel.subswath(k).assign(static_cast<std::size_t>(bursts), false);
        for (int b : *lists[k]) sel.subswath(k)[static_cast<std::size_t>(b)] = true;
    }
    return sel;
}

struct Expected {
    int lines, samples;
    double azimuthStart, rangeStart, heading;
    Vec3 centre;
    std::vector<std::vector<double>> entryStarts;   // per subswath first..last
    std::vector<std::vector<int>> selectionIndexes; // per subswath first..last
};

struct Case {
    std::string name;
    std::vector<SceneRecord> products;
    int first, last;
    BurstSelection selection;
    Expected expected;
};

Vec3 centre(double lat, double lon) { return Ellipsoid().ell2xyz(lat * M_PI / 180, lon * M_PI / 180, 0); }

std::vector<Case> cases()
{
    std::vector<Case> out;
    const double t0 = 50000.0;
    {
        // One burst of IW1: the mosaic spans from its first to its last line and sample.
        Case c{"single burst", {product(t0, 6, 11, 0)}, 0, 0, select({3}, {}, {}, 6), {}};
        c.expected = {kLines - 1, kSamples[0] - 1, t0 + 3 * kRepeat, kNear[0], -168, centre(38.03, -116),
                      {{t0 + 3 * kRepeat}}, {{3}}};
        out.push_back(c);
    }
    {
        // Bursts 2, 3 and 5 of IW1: the unselected burst 4 gets an entry as well.
        Case c{"selection 2,3,5", {product(t0, 6, 11, 0)}, 0, 0, select({2, 3, 5}, {}, {}, 6), {}};
        const double start = t0 + 2 * kRepeat, end = t0 + 5 * kRepeat + (kLines - 1) * kDt;
        c.expected = {int(std::lround((end - start) / kDt)), kSamples[0] - 1, start, kNear[0], -168, centre(38.02, -116),
                      {{start, start + kRepeat, start + 2 * kRepeat, start + 3 * kRepeat}}, {{2, 3, 5, 5}}};
        out.push_back(c);
    }
    {
        // Two products of one date; the second starts after midnight, its times count
        // from its own day. IW1: last burst of the first product and first of the
        // second; IW2: the second product's first two bursts only.
        const double day1 = 86400 - 3 * kRepeat + 0.3;
        const double day2 = day1 + 3 * kRepeat - 86400;
        Case c{"midnight crossing", {product(day1, 3, 31, 0), product(day2, 3, 1, 0.5)}, 0, 1,
               select({2, 3}, {3, 4}, {}, 6), {}};
        const double start = day1 + 2 * kRepeat;
        const double end = 86400 + day2 + kStagger + kRepeat + (kLines - 1) * kDt;
        const double rate = 0.5 / kRate[0];
        c.expected = {int(std::lround((end - start) / kDt)),
                      int(std::lround((kNear[1] + (kSamples[1] - 1) * 0.5 / kRate[1] - kNear[0]) / rate)),
                      start, kNear[0], -168, centre(38.02, -116),
                      {{start, start + kRepeat}, {86400 + day2 + kStagger, 86400 + day2 + kStagger + kRepeat}},
                      {{2, 3}, {3, 4}}};
        out.push_back(c);
    }
    {
        // IW2 and IW3 from the second product: range from IW2's near to IW3's far edge,
        // sampling and radar constants still IW1's, heading from IW2 of the product
        // holding its first selected burst.
        Case c{"first subswath 1", {product(t0, 2, 11, 0), product(t0 + 2 * kRepeat, 2, 11, 1)}, 1, 2,
               select({}, {2, 3}, {3}, 4), {}};
        const double start = t0 + 2 * kRepeat + kStagger;
        const double end = t0 + 2 * kStagger + 3 * kRepeat + (kLines - 1) * kDt;
        const double far = kNear[2] + (kSamples[2] - 1) * 0.5 / kRate[2];
        c.expected = {int(std::lround((end - start) / kDt)), int(std::lround((far - kNear[1]) / (0.5 / kRate[0]))),
                      start, kNear[1], -166, centre(39.1, -114.8),
                      {{start, start + kRepeat}, {t0 + 2 * kStagger + 3 * kRepeat}}, {{2, 3}, {3}}};
        out.push_back(c);
    }
    return out;
}

TEST(MosaicGeometry, TableOfSelections)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        BurstParams m;
        m.azimuthOffsetLines = 7; // every field is rewritten
        MosaicEntries entries;
        compute_mosaic_geometry(m, c.products, c.first, c.last, c.selection, entries);
        const Expected& e = c.expected;
        EXPECT_EQ(m.lines, e.lines);
        EXPECT_EQ(m.samples, e.samples);
        EXPECT_NEAR(m.azimuthStart, e.azimuthStart, 1e-9);
        EXPECT_DOUBLE_EQ(m.rangeStart, e.rangeStart);
        EXPECT_DOUBLE_EQ(m.azimuthTimeInterval, kDt);
        EXPECT_DOUBLE_EQ(m.rangeSampleTime, 0.5 / kRate[0]);
        EXPECT_DOUBLE_EQ(m.wavelength, 0.0555);
        EXPECT_DOUBLE_EQ(m.rangePixelSpacing, 2.3);
        EXPECT_DOUBLE_EQ(m.azimuthBandwidth, 327);
        EXPECT_DOUBLE_EQ(m.heading, e.heading);
        EXPECT_DOUBLE_EQ(m.azimuthOffsetLines, 0);
        EXPECT_NEAR(m.midAzimuthTime, e.azimuthStart + e.lines * 0.5 * kDt, 1e-9);
        const double far = m.rangeStart + e.samples * m.rangeSampleTime;
        EXPECT_NEAR(m.midRangeTime, (m.rangeStart + far) / 2, 0.6 * m.rangeSampleTime);
        EXPECT_NEAR(norm(m.centre - e.centre), 0, 1e-6);
        for (int s = 0; s < 3; ++s) {
            const bool inRange = s >= c.first && s <= c.last;
            if (!inRange) {
                EXPECT_TRUE(entries[s].empty());
                continue;
            }
            const std::vector<double>& starts = e.entryStarts[s - c.first];
            ASSERT_EQ(entries[s].size(), starts.size());
            for (std::size_t k = 0; k < starts.size(); ++k) {
                const BurstMosaicEntry& en = entries[s][k];
                EXPECT_NEAR(en.azimuthStart, starts[k], 1e-9) << "entry " << k << " of IW" << s + 1;
                EXPECT_EQ(en.selectionIndex, e.selectionIndexes[s - c.first][k]);
                EXPECT_EQ(en.linesPerBurst, kLines);
                EXPECT_EQ(en.samplesPerBurst, kSamples[s]);
                EXPECT_EQ(en.firstValidSample, 100 + s);
                EXPECT_EQ(en.lastValidSample, kSamples[s] - 90 - s);
                EXPECT_DOUBLE_EQ(en.nearRangeTime, kNear[s]);
                EXPECT_DOUBLE_EQ(en.rangeSampleTime, 0.5 / kRate[s]);
                EXPECT_DOUBLE_EQ(en.azimuthTimeInterval, kDt);
            }
        }
    }
}

TEST(MosaicGeometry, MidnightEntriesKeepTheirProductsDay)
{
    const double day1 = 86400 - 3 * kRepeat + 0.3;
    const std::vector<SceneRecord> products = {product(day1, 3, 31, 0), product(day1 + 3 * kRepeat - 86400, 3, 1, 0)};
    BurstParams m;
    MosaicEntries entries;
    compute_mosaic_geometry(m, products, 0, 0, select({1, 2, 3, 4}, {}, {}, 6), entries);
    ASSERT_EQ(entries[0].size(), 4u);
    EXPECT_EQ(entries[0][1].referenceDay, 31);
    EXPECT_EQ(entries[0][2].referenceDay, 1);
    // Consecutive entries one burst repeat apart across midnight.
    for (int k = 1; k < 4; ++k) EXPECT_NEAR(entries[0][k].azimuthStart - entries[0][k - 1].azimuthStart, kRepeat, 1e-9);
}

TEST(MosaicGeometry, RefusesSelectionsWithoutAMosaic)
{
    const std::vector<SceneRecord> one = {product(50000, 4, 11, 0)};
    struct Bad {
        std::vector<SceneRecord> products;
        int first, last;
        BurstSelection selection;
        const char* message;
    } bad[] = {
        {one, 0, 2, select({1}, {}, {2}, 4), "IW2 lies between the first and the last subswath but has no selected burst \n"},
        {one, 1, 0, select({1}, {1}, {}, 4), "subswaths 2 to 1 do not form a mosaic \n"},
        {one, 0, 3, select({1}, {1}, {1}, 4), "subswaths 1 to 4 do not form a mosaic \n"},
        {{}, 0, 0, select({1}, {}, {}, 4), "no primary product for the mosaic geometry \n"},
        {one, 0, 0, select({1, 5}, {}, {}, 6), "burst 6 of IW1 is selected, but the products hold fewer bursts \n"},
    };
    for (const Bad& b : bad) {
        BurstParams m;
        MosaicEntries entries;
        EXPECT_EQ(testsupport::error_text([&] { compute_mosaic_geometry(m, b.products, b.first, b.last, b.selection, entries); }),
                  b.message);
    }
}

} // namespace
