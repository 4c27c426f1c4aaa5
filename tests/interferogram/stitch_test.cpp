// Stitching on a small burst tree of two subswaths of two bursts whose interferograms
// are a known phase field of mosaic coordinates: the stitched multilooked phase must
// equal the field's own multilook everywhere (so no step at burst or subswath seams),
// the ESD ramp must be removed when its offset applies and only then, the reversed
// pair negates the phase, and a pair of two secondary dates gives their difference.
#include "interferogram/stitch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>

#include "foundation/files.h"
#include "foundation/gdal_image.h"
#include "foundation/proc_error.h"
#include "test_support.h"

namespace {

constexpr int kL = 60, kS = 200, kShift = 45, kSwathShift = 150, kMa = 3, kMr = 5;
constexpr double kT0 = 2000.0, kDt = 2e-3, kR0 = 5e-3, kDr = 2e-8;
constexpr double kTwoPi = 6.283185307179586;

// Phase of date d at mosaic line y, sample x.
double field(int d, int y, int x) { return (d + 1) * (0.02 * y + 0.011 * x) + 0.5 * d; }
double kt(int m) { return -2000.0 + 3.0 * m; }

// ESD phase of burst line l, sample m for an azimuth offset of `off` lines.
double esd_theta(double off, int l, int m) { return off * ((l - kL / 2) * kt(m) * kDt * kTwoPi) * kDt; }

struct Tree {
    testsupport::TempDir dir;
    BurstParams mosaic;
    BurstSelection selection;
    MosaicEntries entries;

    Tree()
    {
        mosaic.lines = kShift + kL;
        mosaic.samples = kSwathShift + kS;
        mosaic.azimuthStart = kT0;
        mosaic.azimuthTimeInterval = kDt;
        mosaic.rangeStart = kR0;
        mosaic.rangeSampleTime = kDr;
        selection.IW1 = {true, true};
        selection.IW2 = {true, true};
        for (int s = 0; s < 2; ++s)
            for (int i = 0; i < 2; ++i) {
                BurstMosaicEntry e;
                e.azimuthStart = kT0 + i * kShift * kDt;
                e.azimuthTimeInterval = kDt;
                e.nearRangeTime = kR0 + s * kSwathShift * kDr;
                e.rangeSampleTime = kDr;
                e.linesPerBurst = kL;
                e.samplesPerBurst = kS;
                e.firstValidSample = 5;
                e.lastValidSample = kS - 6;
                entries[s].push_back(e);
            }
    }

    // Burst products of date index d (folder 20200113 + 12 d): dint1 = exp(i field),
    // times the ESD ramp of an offset of `ramp` lines; coherence 0.95; the subswath's
    // median offset `median` and one overlap estimate of 1.0 lines over `cells` cells.
    // Samples for which `noData(l, m)` holds are written as no data (0 in both rasters).
    void write_date(int d, double ramp, const char* median, int cells,
                    const std::function<bool(int, int)>& noData = {})
    {
        const std::string date = std::to_string(20200113 + 12 * d);
        for (int s = 0; s < 2; ++s) {
            const std::string swath = dir / "burst/" + date + "/subswath" + std::to_string(s + 1);
            for (int i = 0; i < 2; ++i) {
                const std::string folder = swath + "/burst00" + std::to_string(i + 1) + "_10_00";
                make_dirs(folder);
                matrix<complr4> z(kL, kS);
                matrix<real4> coh(kL, kS);
                matrix<real8> rate(1, kS);
                for (int m = 0; m < kS; ++m) rate[0][m] = kt(m);
                for (int l = 0; l < kL; ++l)
                    for (int m = 0; m < kS; ++m) {
                        double p = field(d, i * kShift + l, s * kSwathShift + m);
                        p += esd_theta(ramp, l, m);
                        const bool none = noData && noData(l, m);
                        z[l][m] = none ? complr4(0, 0) : std::polar(1.0f, static_cast<float>(p));
                        coh[l][m] = none ? 0.0f : 0.95f;
                    }
                GdalImage a, b;
                a.create(folder + "/dint1.tif", kGdalCFloat32, kS, kL);
                a.writeBlock(0, 0, kS, kL, z);
                a.close();
                b.create(folder + "/coh.tif", kGdalFloat32, kS, kL);
                b.writeBlock(0, 0, kS, kL, coh);
                b.close();
                write_binary_matrix(folder + "/DopplerRate.dat", rate);
            }
            std::ofstream(swath + "/offset.txt") << median;
            std::ofstream(swath + "/alloffset.txt") << "1.0 " << cells << "\n";
        }
    }
};

matrix<complr4> read_complex(const std::string& path)
{
    GdalImage img;
    img.openRead(path);
    matrix<complr4> m(static_cast<std::uint32_t>(img.height()), static_cast<std::uint32_t>(img.width()));
    img.readBlock(0, 0, img.width(), img.height(), m);
    return m;
}

// Largest phase error of the covered cells against the multilooked truth phase
// sign * (field(d1) - field(d0)) (d0 < 0: field(d1) alone), and the number covered.
double worst_error(const matrix<complr4>& dint, int d0, int d1, double sign, int& covered)
{
    double worst = 0;
    covered = 0;
    for (std::uint32_t r = 0; r < dint.lines(); ++r)
        for (std::uint32_t c = 0; c < dint.pixels(); ++c) {
            if (dint[r][c] == complr4(0, 0)) continue;
            ++covered;
            std::complex<double> sum = 0;
            for (int y = r * kMa; y < static_cast<int>(r + 1) * kMa; ++y)
                for (int x = c * kMr; x < static_cast<int>(c + 1) * kMr; ++x)
                    sum += std::polar(1.0, sign * (field(d1, y, x) - (d0 < 0 ? 0.0 : field(d0, y, x))));
            worst = std::max(worst, std::abs(std::remainder(std::arg(dint[r][c]) - std::arg(sum), kTwoPi)));
        }
    return worst;
}

TEST(Stitching, PrimaryPairMatchesTheMultilookedFieldAcrossSeamsAndReversedPairNegates)
{
    Tree t;
    // Offset 0: no correction, and the Doppler rate files are not read.
    t.write_date(0, 0.0, "0.0", 400);
    for (int s = 1; s <= 2; ++s)
        for (int i = 1; i <= 2; ++i)
            std::remove((t.dir / "burst/20200113/subswath" + std::to_string(s) + "/burst00" + std::to_string(i) +
                         "_10_00/DopplerRate.dat")
                            .c_str());
    mosaic_primary_pair(20200113, false, t.mosaic, t.selection, t.entries, 0, 1, t.dir / "burst", kMa, kMr, true,
                        t.dir / "dint.tif", t.dir / "coh.tif", nullptr);
    const matrix<complr4> dint = read_complex(t.dir / "dint.tif");
    ASSERT_EQ(dint.lines(), static_cast<std::uint32_t>((kShift + kL) / kMa));
    ASSERT_EQ(dint.pixels(), static_cast<std::uint32_t>((kSwathShift + kS) / kMr));
    int covered = 0;
    EXPECT_LT(worst_error(dint, -1, 0, 1.0, covered), 1e-4);
    EXPECT_GT(covered, static_cast<int>(dint.size()) * 3 / 4);
    for (const complr4& v : dint)
        if (v != complr4(0, 0)) ASSERT_NEAR(std::abs(v), 0.95f, 1e-5);

    mosaic_primary_pair(20200113, true, t.mosaic, t.selection, t.entries, 0, 1, t.dir / "burst", kMa, kMr, true,
                        t.dir / "rev.tif", t.dir / "revcoh.tif", nullptr);
    const matrix<complr4> rev = read_complex(t.dir / "rev.tif");
    for (std::uint32_t k = 0; k < rev.size(); ++k) ASSERT_EQ(rev.data()[k], std::conj(dint.data()[k]));

    // A burst raster that cannot be opened (the second burst is read while the first
    // is multilooked) fails the pair in that burst's turn; nothing is written.
    const std::string lost = t.dir / "burst/20200113/subswath1/burst002_10_00/coh.tif";
    std::remove(lost.c_str());
    EXPECT_EQ(testsupport::error_text([&] {
                  mosaic_primary_pair(20200113, false, t.mosaic, t.selection, t.entries, 0, 1, t.dir / "burst", kMa,
                                      kMr, true, t.dir / "lost.tif", t.dir / "lostcoh.tif", nullptr);
              }),
              "can not open image file: " + lost + " \n");
    EXPECT_FALSE(file_exists(t.dir / "lost.tif"));
}

TEST(Stitching, EsdRampIsRemovedWhenItsOffsetAppliesAndNanIsNeverApplied)
{
    Tree t;
    // The one overlap's estimate (1.0 line over 400 cells) serves both halves of both
    // bursts; the median 0.7 would leave a residual ramp.
    t.write_date(0, 1.0, "0.7", 400);
    mosaic_primary_pair(20200113, false, t.mosaic, t.selection, t.entries, 0, 1, t.dir / "burst", kMa, kMr, true,
                        t.dir / "dint.tif", t.dir / "coh.tif", nullptr);
    int covered = 0;
    EXPECT_LT(worst_error(read_complex(t.dir / "dint.tif"), -1, 0, 1.0, covered), 1e-4);

    // The same data without the correction (esd off, or a NaN median): the ramp stays.
    for (const char* median : {"1.0", "nan"}) {
        for (int s = 1; s <= 2; ++s)
            std::ofstream(t.dir / "burst/20200113/subswath" + std::to_string(s) + "/offset.txt") << median;
        mosaic_primary_pair(20200113, false, t.mosaic, t.selection, t.entries, 0, 1, t.dir / "burst", kMa, kMr,
                            std::string(median) == "nan", t.dir / "raw.tif", t.dir / "rawcoh.tif", nullptr);
        EXPECT_GT(worst_error(read_complex(t.dir / "raw.tif"), -1, 0, 1.0, covered), 0.3) << median;
    }
}

TEST(Stitching, SamplesWithoutDataTakeNoPartInTheirCells)
{
    // A third of every burst's samples hold no data: each covered cell's coherence (and
    // the amplitude of its interferogram) is the mean over the samples with data.
    Tree t;
    const auto noData = [](int l, int m) { return (l + m) % 3 == 0; };
    t.write_date(0, 0.0, "0.0", 400, noData);
    t.write_date(1, 0.0, "0.0", 400, noData);
    for (bool secondary : {false, true}) {
        SCOPED_TRACE(secondary ? "secondary pair" : "primary pair");
        if (secondary)
            mosaic_secondary_pair(20200113, 20200125, t.mosaic, t.selection, t.entries, 0, 1, t.dir / "burst", kMa,
                                  kMr, false, t.dir / "dint.tif", t.dir / "coh.tif", nullptr);
        else
            mosaic_primary_pair(20200113, false, t.mosaic, t.selection, t.entries, 0, 1, t.dir / "burst", kMa, kMr,
                                false, t.dir / "dint.tif", t.dir / "coh.tif", nullptr);
        const matrix<complr4> dint = read_complex(t.dir / "dint.tif");
        GdalImage img;
        img.openRead(t.dir / "coh.tif");
        matrix<real4> coh(dint.lines(), dint.pixels());
        img.readBlock(0, 0, img.width(), img.height(), coh);
        int covered = 0;
        for (std::uint32_t k = 0; k < dint.size(); ++k) {
            if (dint.data()[k] == complr4(0, 0)) continue;
            ++covered;
            // The secondary pair's coherence is that of the two dates' interferograms,
            // which differ by a phase plane: 1 up to the plane's spread over its box.
            ASSERT_NEAR(coh.data()[k], secondary ? 1.0f : 0.95f, secondary ? 0.01f : 1e-5f) << k;
            ASSERT_NEAR(std::abs(dint.data()[k]), coh.data()[k], 1e-5f) << k;
        }
        EXPECT_GT(covered, static_cast<int>(dint.size()) * 3 / 4);
    }
}

TEST(Stitching, SecondaryPairGivesTheDifferenceOfTheTwoDates)
{
    Tree t;
    t.write_date(0, 0.0, "0.0", 400);
    t.write_date(1, 0.0, "0.0", 400);
    mosaic_secondary_pair(20200113, 20200125, t.mosaic, t.selection, t.entries, 0, 1, t.dir / "burst", kMa, kMr, true,
                          t.dir / "dint.tif", t.dir / "coh.tif", nullptr);
    const matrix<complr4> dint = read_complex(t.dir / "dint.tif");
    int covered = 0;
    // Burst interferograms are primary x conjugate of their date, so the pair's first
    // date times the conjugate of its second is date2's field minus date1's.
    EXPECT_LT(worst_error(dint, 0, 1, 1.0, covered), 1e-4);
    EXPECT_GT(covered, static_cast<int>(dint.size()) * 3 / 4);

    // A burst folder missing on one date is left out: its block stays 0.
    std::filesystem::remove_all(t.dir / "burst/20200125/subswath2/burst002_10_00");
    mosaic_secondary_pair(20200113, 20200125, t.mosaic, t.selection, t.entries, 0, 1, t.dir / "burst", kMa, kMr, true,
                          t.dir / "dint2.tif", t.dir / "coh2.tif", nullptr);
    int covered2 = 0;
    EXPECT_LT(worst_error(read_complex(t.dir / "dint2.tif"), 0, 1, 1.0, covered2), 1e-4);
    EXPECT_LT(covered2, covered);
    EXPECT_EQ(testsupport::error_text([&] {
                  mosaic_secondary_pair(20200113, 20200206, t.mosaic, t.selection, t.entries, 0, 1, t.dir / "burst",
                                        kMa, kMr, true, t.dir / "x.tif", t.dir / "y.tif", nullptr);
              }),
              "    No burst found in path : " + t.dir / "burst/20200206/subswath1" + " \n");
    EXPECT_FALSE(file_exists(t.dir / "x.tif"));
}

} // namespace
