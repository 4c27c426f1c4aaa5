// Stitching after Coregan's burst pairs and Tessellan's ESD on synthetic stacks: the
// multilooked mosaic interferograms against the generator's truth phase (its deformation
// bowl), across the burst and subswath seams, with a date whose along-track timing error
// is the same in every burst and with one whose error drifts from burst to burst; and the
// mean amplitude of the burst tree against the bright bands the generator puts across the
// track.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "coreg/burst_pair.h"
#include "coreg/interp_kernel.h"
#include "foundation/external_ui.h"
#include "foundation/files.h"
#include "foundation/gdal_image.h"
#include "interferogram/burst_placement.h"
#include "interferogram/esd.h"
#include "interferogram/mean_maps.h"
#include "interferogram/mosaic_geometry.h"
#include "interferogram/pair_list.h"
#include "interferogram/stitch.h"
#include "s1/burst_geometry.h"
#include "s1/product_loader.h"
#include "tests/generated_stack.h"
#include "tests/least_squares.h"
#include "tests/raster_test_io.h"
#include "tests/test_support.h"
#include "testing/sim_geometry.h"
#include "testing/sim_internal.h"

namespace {

constexpr int kMa = 4, kMr = 16;

// Three bursts per subswath over a bowl of several radians reaching across the seams;
// coherence falling from 0.98 at the centre to 0.6 away from it.
s1sim::SimConfig bowl_stack()
{
    s1sim::SimConfig c;
    c.bursts = 3;
    c.los_velocity_m_per_year = 0.5;
    c.bowl_sigma_m = 3000.0;
    c.coherence_max = 0.98;
    c.coherence_min = 0.6;
    return c;
}

// Three dates. Date 2's annotated times are late by 123 us (0.06 line): a misregistration
// that only the ESD correction removes. Bright bands across the track every 0.125 s (61
// lines) for the mean amplitude.
s1sim::SimConfig three_date_stack()
{
    s1sim::SimConfig c = bowl_stack();
    c.dates = 3;
    c.timing_error_s = {0.0, 123e-6, 0.0};
    c.amplitude_band_period_s = 0.125;
    c.amplitude_band_contrast = 0.5;
    return c;
}

// Two dates; the second one's along-track timing error drifts by 6.4e-5 s per s, 83 us
// (0.04 line) from one burst to the next (1.3 s apart): a middle burst lies between two
// overlaps whose misregistrations differ by 0.04 line. Bursts of 700 lines, so that every
// overlap holds ESD cells enough for an estimate of its own (rather than the subswath's
// median).
s1sim::SimConfig drifting_stack()
{
    s1sim::SimConfig c = bowl_stack();
    c.dates = 2;
    c.lines_per_burst = 700;
    c.timing_error_drift = {0.0, 6.4e-5};
    return c;
}

// The stack MakeConfig gives, with Coregan's burst pairs of every burst of every date in
// the burst tree, the mosaic geometry of all bursts and Tessellan's ESD offsets of every
// secondary date (pair list: the primary with each).
template <s1sim::SimConfig (*MakeConfig)()>
class BurstTreeOnStack : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const s1sim::SimConfig c = MakeConfig();
        stack_ = std::make_unique<testsupport::GeneratedStack>(c);
        const s1sim::StackTruth& t = stack_->truth;

        // Orbits as Coregan interpolates them: eight-point Lagrange for every date.
        ProductLoadOptions lagrange;
        lagrange.orbitCode = kOrbitLagrange;
        primary_ = std::make_unique<LoadedProduct>(
            load_s1_product(t.dates[0].safe_path, t.orbit_dir, nullptr, lagrange));
        std::vector<LoadedProduct> secondaries;
        for (int d = 1; d < c.dates; ++d)
            secondaries.push_back(load_s1_product(t.dates[d].safe_path, t.orbit_dir, nullptr, lagrange));

        // Coregan's burst pairs of every burst of every subswath into the burst tree.
        SincTable sinc;
        sinc.setSize(8, 512);
        sinc.build();
        for (int sw = 0; sw < 3; ++sw) {
            const SubswathRecord& p = primary_->scene.subswaths[sw];
            for (int b = 0; b < p.burstCount; ++b) {
                DemBlock dem;
                read_burst_dem_block(p, b, primary_->orbit, dem, t.dem_path);
                for (int d = 1; d < c.dates; ++d) {
                    const LoadedProduct& q = secondaries[d - 1];
                    int product = -1, burst = -1;
                    ASSERT_TRUE(match_burst(p.burstCentreLon[b], p.burstCentreLat[b],
                                            std::vector<SceneRecord>{q.scene}, sw, product, burst));
                    const std::string folder = burstDir() + "/" + t.dates[d].date + "/" +
                                               burst_folder_name(sw + 1, b + 1, p.burstStartTime[b] + 1);
                    std::filesystem::create_directories(folder);
                    ASSERT_TRUE(process_burst_pair(sinc, p, q.scene.subswaths[sw], primary_->orbit, q.orbit, b,
                                                   burst, dem, primary_->scene.measurementFiles[sw],
                                                   q.scene.measurementFiles[sw], folder + "/dint1.tif",
                                                   folder + "/coh.tif", folder + "/DopplerRate.dat"));
                }
            }
        }
        for (int k = 0; k < 3; ++k) selection_.subswath(k).assign(primary_->scene.subswaths[k].burstCount, true);
        compute_mosaic_geometry(mosaic_, {primary_->scene}, 0, 2, selection_, entries_);

        // Tessellan's ESD offsets of the secondary dates.
        std::filesystem::create_directories(listDir());
        std::vector<IntfPair> pairs;
        for (int d = 1; d < c.dates; ++d) pairs.push_back({date(0), date(d)});
        write_intf_list(listDir() + "/IntfList.txt", pairs);
        ExternalUI ui;
        estimate_esd_offsets({primary_->scene}, stack_->dir.path(), listDir(), selection_, &ui);
    }
    static void TearDownTestSuite()
    {
        primary_.reset();
        stack_.reset();
    }

    static std::string burstDir() { return stack_->dir / "BurstInterferogram"; }
    static std::string listDir() { return stack_->dir / "pairs"; }
    static int date(int d) { return std::atoi(stack_->truth.dates[d].date.c_str()); }

    // The truth phase of the pair (primary, date d) at mosaic line i, sample j: the
    // generator's phase raster of a subswath and burst whose valid part sees that time
    // and range (linear between its lines and samples). False where none does.
    static bool truth_phase(int d, double line, double sample, double& phase)
    {
        int swath = 0;
        return truth_value("phase_" + stack_->truth.dates[d].date + "_iw", line, sample, phase, swath);
    }

    // The value of the truth raster <prefix><k>.tif at mosaic line i, sample j, as
    // truth_phase takes it, and the subswath k - 1 that gives it.
    static bool truth_value(const std::string& prefix, double line, double sample, double& value, int& swath)
    {
        const s1sim::StackTruth& t = stack_->truth;
        const double time = mosaic_.azimuthStart + line * mosaic_.azimuthTimeInterval;
        const double range = mosaic_.rangeStart + sample * mosaic_.rangeSampleTime;
        const int invalidLines = stack_->config.invalid_lines, invalidSamples = stack_->config.invalid_samples;
        for (int k = 0; k < 3; ++k) {
            const s1sim::SubswathTruth& sw = t.dates[0].subswaths[k];
            const double step = sw.range_pixel_spacing_m / s1sim::kLightSpeed;
            const double s = (range - sw.near_range_time_s) / step;
            if (s < invalidSamples || s > sw.samples_per_burst - 1 - invalidSamples) continue;
            for (std::size_t b = 0; b < sw.burst_start_s.size(); ++b) {
                const double l = (time - sw.burst_start_s[b]) / sw.azimuth_time_interval_s;
                if (l < invalidLines || l > sw.lines_per_burst - 1 - invalidLines) continue;
                const matrix<real4>& raster = truthRaster(prefix + std::to_string(k + 1));
                const double y = b * sw.lines_per_burst + l;
                const int y0 = static_cast<int>(y), x0 = static_cast<int>(s);
                const double fy = y - y0, fx = s - x0;
                const auto v = [&](int yy, int xx) { return double(raster[yy][xx]); };
                value = (1 - fy) * ((1 - fx) * v(y0, x0) + fx * v(y0, x0 + 1)) +
                        fy * ((1 - fx) * v(y0 + 1, x0) + fx * v(y0 + 1, x0 + 1));
                swath = k;
                return true;
            }
        }
        return false;
    }

    static const matrix<real4>& truthRaster(const std::string& name)
    {
        static std::map<std::string, matrix<real4>> cache;
        auto it = cache.find(name);
        if (it == cache.end())
            it = cache.emplace(name, testsupport::read_float(stack_->truth.truth_dir + "/" + name + ".tif")).first;
        return it->second;
    }

    // The coherence the generator gives dates d1 and d2 (0: the primary) in subswath k
    // (0..2) beyond that of its coherence raster: the overlap of their spectral supports,
    // with the band centres of the middle of burst 0.
    static double spectral_coherence(int d1, int d2, int k)
    {
        const s1sim::DateTruth &a = stack_->truth.dates[d1], &b = stack_->truth.dates[d2];
        const s1sim::SwathConstants& kc = s1sim::swath_constants(k);
        const double ati = stack_->truth.dates[0].subswaths[k].azimuth_time_interval_s;
        const double azimuth = (b.azimuth_band_shift_hz[k] - a.azimuth_band_shift_hz[k]) * ati;
        const double range = (b.range_band_shift_hz[k] - a.range_band_shift_hz[k]) / s1sim::kRangeSamplingRate;
        return s1sim::band_overlap(azimuth, kc.azimuth_bandwidth_hz * ati, kc.azimuth_window_coef) *
               s1sim::band_overlap(range, kc.range_bandwidth_hz / s1sim::kRangeSamplingRate, kc.range_window_coef);
    }

    // The stitched coherence map of the pair (d1, d2) against the coherence the generator
    // expects over its covered cells (its coherence raster multilooked over each cell,
    // times the spectral coherence of the subswath): both means, and the median deviation
    // of the cells from the expected coherence (the estimate's scatter, which its window
    // sets; the median leaves out the few cells at the burst edges).
    struct CoherenceFit {
        double mean = 0, expected = 0, median = 0;
    };
    static CoherenceFit coherence_fit(const std::string& coh, int d1, int d2)
    {
        const matrix<real4> c = testsupport::read_float(coh);
        const double spectral[3] = {spectral_coherence(d1, d2, 0), spectral_coherence(d1, d2, 1),
                                    spectral_coherence(d1, d2, 2)};
        CoherenceFit fit;
        long cells = 0;
        std::vector<double> deviations;
        for (int r = 0; r < int(c.lines()); ++r)
            for (int k = 0; k < int(c.pixels()); ++k) {
                if (!(c[r][k] > 0)) continue;
                double sum = 0;
                bool all = true;
                for (int i = 0; i < kMa && all; ++i)
                    for (int j = 0; j < kMr && all; ++j) {
                        double v;
                        int swath = 0;
                        all = truth_value("coherence_iw", r * kMa + i, k * kMr + j, v, swath);
                        sum += v * spectral[swath];
                    }
                if (!all) continue;
                const double expected = sum / (kMa * kMr);
                fit.mean += c[r][k];
                fit.expected += expected;
                deviations.push_back(std::fabs(c[r][k] - expected));
                ++cells;
            }
        EXPECT_GT(cells, 1000);
        const double n = static_cast<double>(std::max(cells, 1L));
        fit.mean /= n;
        fit.expected /= n;
        std::sort(deviations.begin(), deviations.end());
        if (!deviations.empty()) fit.median = deviations[deviations.size() / 2];
        return fit;
    }

    struct Comparison {
        long coherent = 0, covered = 0;
        double offset = 0;     // circular mean of the error (rad)
        double rms = 0;        // of the error
        double rmsAbout = 0;   // of the error about its mean
        double largest = 0;    // largest error about the mean
        double seamStep = 0;   // largest step of the mean error across a seam row or column
        double burstSeamStep = 0; // the same across a seam row (between bursts) alone
        double otherStep = 0;  // the same across every other row or column
        double peakTruth = 0;
    };

    // Stitched phase against truth(line, sample, phase) multilooked over each cell,
    // where the stitched coherence exceeds 0.9. A step at a seam is the difference of
    // the mean error of the cells on both sides of a row or column where one burst's
    // block ends and the next one's begins (the noise of single cells averages out).
    template <class Truth>
    static Comparison compare(const std::string& dint, const std::string& coh, Truth truth)
    {
        const matrix<complr4> z = testsupport::read_complex(dint);
        const matrix<real4> c = testsupport::read_float(coh);
        const int rows = mosaic_.lines / kMa, cols = mosaic_.samples / kMr;
        EXPECT_EQ(int(z.lines()), rows);
        EXPECT_EQ(int(z.pixels()), cols);
        std::vector<bool> seamRow(rows + 1, false), seamCol(cols + 1, false);
        for (int s = 0; s < 3; ++s) {
            const int lastIndex = static_cast<int>(entries_[s].size()) - 1;
            for (int i = 0; i <= lastIndex; ++i) {
                const BurstPlacement b = place_burst(mosaic_, entries_, s, i, lastIndex, 0, 2, kMa, kMr);
                seamRow[b.row0] = true;
                seamCol[b.col0] = true;
            }
        }
        seamRow[0] = seamCol[0] = false;

        matrix<real4> err(rows, cols);
        matrix<unsigned char> use(rows, cols);
        use.fill(0);
        Comparison out;
        std::complex<double> mean = 0;
        double sum2 = 0;
        for (int r = 0; r < rows; ++r)
            for (int k = 0; k < cols; ++k) {
                if (z[r][k] == complr4(0, 0)) continue;
                ++out.covered;
                std::complex<double> sum = 0;
                bool all = true;
                for (int i = 0; i < kMa && all; ++i)
                    for (int j = 0; j < kMr && all; ++j) {
                        double phase = 0;
                        all = truth(r * kMa + i, k * kMr + j, phase);
                        sum += std::polar(1.0, phase);
                    }
                if (!all || !(c[r][k] > 0.9f)) continue;
                const double e = std::arg(std::complex<double>(z[r][k]) * std::conj(sum));
                err[r][k] = static_cast<real4>(e);
                use[r][k] = 1;
                sum2 += e * e;
                mean += std::polar(1.0, e);
                out.peakTruth = std::max(out.peakTruth, std::fabs(std::arg(sum)));
                ++out.coherent;
            }
        if (out.coherent == 0) return out;
        out.offset = std::arg(mean);
        out.rms = std::sqrt(sum2 / out.coherent);
        double about2 = 0;
        for (int r = 0; r < rows; ++r)
            for (int k = 0; k < cols; ++k)
                if (use[r][k]) {
                    const double e = std::remainder(err[r][k] - out.offset, 2 * M_PI);
                    about2 += e * e;
                    out.largest = std::max(out.largest, std::fabs(e));
                }
        out.rmsAbout = std::sqrt(about2 / out.coherent);

        // Mean error step between neighbouring rows (columns) over the cells coherent on
        // both sides; at least 20 such cells.
        auto step = [&](bool alongRows, int n) {
            double sum = 0;
            int count = 0;
            const int other = alongRows ? cols : rows;
            for (int m = 0; m < other; ++m) {
                const int r0 = alongRows ? n - 1 : m, k0 = alongRows ? m : n - 1;
                const int r1 = alongRows ? n : m, k1 = alongRows ? m : n;
                if (!use[r0][k0] || !use[r1][k1]) continue;
                sum += err[r1][k1] - err[r0][k0];
                ++count;
            }
            return count >= 20 ? std::fabs(sum / count) : 0.0;
        };
        for (int r = 1; r < rows; ++r) {
            double& kept = seamRow[r] ? out.burstSeamStep : out.otherStep;
            kept = std::max(kept, step(true, r));
        }
        out.seamStep = out.burstSeamStep;
        for (int k = 1; k < cols; ++k) {
            double& kept = seamCol[k] ? out.seamStep : out.otherStep;
            kept = std::max(kept, step(false, k));
        }
        return out;
    }

    static void report(const char* pair, const Comparison& m)
    {
        std::printf("%s: %ld of %ld covered cells coherent (> 0.9); phase error rms %.4f rad, mean %.4f rad, rms about "
                    "the mean %.4f rad, largest %.3f rad; largest step of the mean error at a seam %.4f rad, at other "
                    "rows and columns %.4f rad, at a seam between bursts %.4f rad; truth up to %.2f rad\n",
                    pair, m.coherent, m.covered, m.rms, m.offset, m.rmsAbout, m.largest, m.seamStep, m.otherStep,
                    m.burstSeamStep, m.peakTruth);
    }

    static std::unique_ptr<testsupport::GeneratedStack> stack_;
    static std::unique_ptr<LoadedProduct> primary_;
    static BurstParams mosaic_;
    static MosaicEntries entries_;
    static BurstSelection selection_;
};
template <s1sim::SimConfig (*MakeConfig)()>
std::unique_ptr<testsupport::GeneratedStack> BurstTreeOnStack<MakeConfig>::stack_;
template <s1sim::SimConfig (*MakeConfig)()>
std::unique_ptr<LoadedProduct> BurstTreeOnStack<MakeConfig>::primary_;
template <s1sim::SimConfig (*MakeConfig)()>
BurstParams BurstTreeOnStack<MakeConfig>::mosaic_;
template <s1sim::SimConfig (*MakeConfig)()>
MosaicEntries BurstTreeOnStack<MakeConfig>::entries_;
template <s1sim::SimConfig (*MakeConfig)()>
BurstSelection BurstTreeOnStack<MakeConfig>::selection_;

using StitchOnStack = BurstTreeOnStack<three_date_stack>;
using StitchOnDriftingStack = BurstTreeOnStack<drifting_stack>;

// The pairs with the primary hold no orbit offset against the truth: with every orbit
// interpolated alike (a polynomial fit of the primary's orbit left about 0.19 rad,
// 0.8 mm of range) the mean error is the few hundredths of a radian (-0.036 rad) that
// the pair of two secondary dates shows as well (+0.032 rad).
constexpr double kPrimaryOrbitOffset = 0.06;
// ESD leaves up to about 0.003 line of each date's misregistration (the
// coregistration's own azimuth error): about 0.02 rad of step per date at a burst seam.
constexpr double kSeamStep = 0.06;

TEST_F(StitchOnStack, PairsMatchTheTruthPhaseWithoutStepsAtSeams)
{
    const auto primaryTruth = [](double l, double s, double& phase) { return truth_phase(1, l, s, phase); };
    const std::string dint = stack_->dir / "p_dint.tif", coh = stack_->dir / "p_coh.tif";
    mosaic_primary_pair(date(1), false, mosaic_, selection_, entries_, 0, 2, burstDir(), kMa, kMr, true, dint, coh,
                        nullptr);
    const Comparison p = compare(dint, coh, primaryTruth);
    report("pair (primary, date 2), ESD on", p);
    for (int k = 0; k < 3; ++k)
        ASSERT_NEAR(spectral_coherence(0, 1, k), stack_->truth.dates[1].spectral_coherence[k], 1e-12) << k;
    EXPECT_GT(p.coherent, p.covered / 4);
    EXPECT_GT(p.peakTruth, 2.0); // the bowl is there to be matched
    EXPECT_LT(std::fabs(p.offset), kPrimaryOrbitOffset);
    EXPECT_LT(p.rmsAbout, 0.1);
    EXPECT_LT(p.seamStep, kSeamStep);

    // Without the correction the misregistration leaves steps at the burst seams.
    const std::string ndint = stack_->dir / "n_dint.tif", ncoh = stack_->dir / "n_coh.tif";
    mosaic_primary_pair(date(1), false, mosaic_, selection_, entries_, 0, 2, burstDir(), kMa, kMr, false, ndint, ncoh,
                        nullptr);
    const Comparison n = compare(ndint, ncoh, primaryTruth);
    report("pair (primary, date 2), ESD off", n);
    EXPECT_GT(n.seamStep, 0.2);

    // (date 2, primary), as the run dispatches a pair of the list: the conjugate, cell for cell.
    const std::string rdint = stack_->dir / "r_dint.tif", rcoh = stack_->dir / "r_coh.tif";
    mosaic_pair({date(1), date(0)}, date(0), mosaic_, selection_, entries_, 0, 2, burstDir(), kMa, kMr, true, rdint,
                rcoh, nullptr);
    const matrix<complr4> a = testsupport::read_complex(dint), b = testsupport::read_complex(rdint);
    double worst = 0;
    for (std::uint32_t r = 0; r < a.lines(); ++r)
        for (std::uint32_t k = 0; k < a.pixels(); ++k)
            worst = std::max(worst, double(std::abs(b[r][k] - std::conj(a[r][k]))));
    EXPECT_LT(worst, 1e-6);

    // Two secondary dates: the difference of their truth phases, with no offset.
    const std::string sdint = stack_->dir / "s_dint.tif", scoh = stack_->dir / "s_coh.tif";
    mosaic_pair({date(1), date(2)}, date(0), mosaic_, selection_, entries_, 0, 2, burstDir(), kMa, kMr, true, sdint,
                scoh, nullptr);
    const Comparison s = compare(sdint, scoh, [](double l, double x, double& phase) {
        double p1, p2;
        if (!truth_phase(1, l, x, p1) || !truth_phase(2, l, x, p2)) return false;
        phase = p2 - p1;
        return true;
    });
    report("pair (date 2, date 3), ESD on", s);
    // The coherence of both pairs against the generator's: the same mean, and the pair of
    // two secondary dates (coherence over a window of its own) scattering about it as
    // little as the primary pair's burst coherence (median deviation 0.013; a window of
    // half or twice the size gives 0.018 or 0.008).
    const CoherenceFit primaryCoh = coherence_fit(coh, 0, 1), secondaryCoh = coherence_fit(scoh, 1, 2);
    for (const CoherenceFit& f : {primaryCoh, secondaryCoh}) {
        std::printf("coherence: mean %.4f, expected %.4f, median deviation %.4f\n", f.mean, f.expected, f.median);
        EXPECT_NEAR(f.mean, f.expected, 0.01);
    }
    EXPECT_NEAR(secondaryCoh.median, primaryCoh.median, 0.002);
    EXPECT_GT(s.coherent, s.covered / 10);
    EXPECT_GT(s.peakTruth, 2.0);
    EXPECT_LT(s.rms, 0.1);
    EXPECT_LT(s.seamStep, kSeamStep);
}

// A date whose timing error drifts along the track: each overlap has an ESD estimate of
// its own (the generator's misregistration there, within 0.005 line), and each half of a
// middle burst takes the one of the overlap it reaches into, so that the two bursts of
// every overlap agree there and the mosaic shows no step where one burst's block gives way
// to the next. (The correction leaves a part of each burst's own error that grows towards
// its ends alike on both sides of a burst seam; between subswaths, whose bursts are
// staggered, the parts differ, so only the burst seams are held to the bound.)
TEST_F(StitchOnDriftingStack, EachHalfOfABurstTakesTheOffsetOfTheOverlapItReachesInto)
{
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE("IW" + std::to_string(k + 1));
        const s1sim::SubswathTruth& sw = stack_->truth.dates[1].subswaths[k];
        const std::vector<double>& late = sw.burst_timing_error_s;
        ASSERT_EQ(late.size(), 3u);
        std::vector<double> values;
        std::vector<int> counts;
        read_offset_list(burstDir() + "/" + stack_->truth.dates[1].date + "/subswath" + std::to_string(k + 1) +
                             "/alloffset.txt",
                         values, counts);
        ASSERT_EQ(values.size(), 2u);
        for (int j = 0; j < 2; ++j) {
            const double truth = (late[j] + late[j + 1]) / 2 / sw.azimuth_time_interval_s;
            std::printf("IW%d overlap %d: ESD %+.4f line over %d cells, truth %+.4f line\n", k + 1, j + 1, values[j],
                        counts[j], truth);
            EXPECT_NEAR(values[j], truth, 0.005);
        }
        // The two overlaps see misregistrations 0.04 line apart.
        EXPECT_GT(std::fabs(late[2] - late[0]) / 2 / sw.azimuth_time_interval_s, 0.035);
    }
    const std::string dint = stack_->dir / "p_dint.tif", coh = stack_->dir / "p_coh.tif";
    mosaic_primary_pair(date(1), false, mosaic_, selection_, entries_, 0, 2, burstDir(), kMa, kMr, true, dint, coh,
                        nullptr);
    const Comparison p =
        compare(dint, coh, [](double l, double s, double& phase) { return truth_phase(1, l, s, phase); });
    report("pair (primary, drifting date 2), ESD on", p);
    EXPECT_GT(p.coherent, 5000);
    EXPECT_GT(p.peakTruth, 2.0);
    EXPECT_LT(p.burstSeamStep, kSeamStep);
}

// The mean amplitude of the burst tree (the primary's bursts and both secondary dates'
// resampled ones) shows the generator's bright bands where the generator put them: in the
// block of every burst of the mosaic, the bands lie within 0.6 line of the times the
// generator gives them (the half line by which the stitching's whole-line placement may
// move a burst's content, and the speckle's scatter), with the contrast asked for (less
// the little a box of kMa lines flattens it).
TEST_F(StitchOnStack, MeanAmplitudeShowsTheBandsWhereTheGeneratorPutThem)
{
    const std::string path = stack_->dir / "meanAMP_multi.tif";
    compute_mean_amplitude(mosaic_, selection_, entries_, {primary_->scene}, 0, 2, kMa, kMr, burstDir(), listDir(),
                           path, nullptr);
    const matrix<real4> m = testsupport::read_float(path);
    const s1sim::SimConfig& c = stack_->config;
    const double dt = mosaic_.azimuthTimeInterval, periodLines = c.amplitude_band_period_s / dt;
    const double flattened = std::sin(M_PI * kMa / periodLines) / (kMa * std::sin(M_PI / periodLines));
    for (int s = 0; s < 3; ++s) {
        const int lastIndex = static_cast<int>(entries_[s].size()) - 1;
        for (int i = 0; i <= lastIndex; ++i) {
            SCOPED_TRACE("IW" + std::to_string(s + 1) + " burst " + std::to_string(i + 1));
            const BurstPlacement b = place_burst(mosaic_, entries_, s, i, lastIndex, 0, 2, kMa, kMr);
            // Each row's mean over the block, at the middle of its lines: the primary's
            // annotated time less its timing error (the time the data are made with).
            const double late = stack_->truth.dates[0].subswaths[s].burst_timing_error_s[i];
            std::vector<double> times, means;
            for (int r = b.row0; r < b.row0 + b.rows(); ++r) {
                double sum = 0;
                int n = 0;
                for (int k = b.col0; k < b.col0 + b.cols(); ++k)
                    if (m[r][k] > 0) sum += m[r][k], ++n;
                if (n < b.cols() / 2) continue;
                times.push_back(mosaic_.azimuthStart + (r * kMa + 0.5 * (kMa - 1)) * dt - late);
                means.push_back(sum / n);
            }
            ASSERT_GT(times.size(), 40u);
            const testsupport::SinusoidFit fit = testsupport::fit_sinusoid(times, means, c.amplitude_band_period_s);
            std::printf("IW%d burst %d: bands %+.3f line off, contrast %.3f (%zu rows)\n", s + 1, i + 1,
                        fit.delay / dt, fit.amplitude / fit.mean, times.size());
            EXPECT_LT(std::fabs(fit.delay / dt), 0.6);
            EXPECT_NEAR(fit.amplitude / fit.mean, c.amplitude_band_contrast * flattened, 0.06);
        }
    }
}

} // namespace
