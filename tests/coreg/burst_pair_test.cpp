// Burst pair pipeline: folder naming, interferogram and coherence formation on small
// in-memory fixtures, and the whole pipeline on a synthetic two-date stack.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <omp.h>

#include "coreg/burst_pair.h"
#include "coreg/burst_resample.h"
#include "coreg/interp_kernel.h"
#include "foundation/gdal_image.h"
#include "foundation/proc_error.h"
#include "foundation/range_doppler.h"
#include "s1/burst_geometry.h"
#include "s1/product_loader.h"
#include "s1/records.h"
#include "s1/safe_reader.h"
#include "s1/tops_doppler.h"
#include "tests/generated_stack.h"
#include "tests/raster_test_io.h"
#include "tests/test_support.h"
#include "testing/s1sim.h"

namespace {

constexpr double kPi = 3.141592653589793;

double wrap(double a) { return std::remainder(a, 2.0 * kPi); }

TEST(BurstFolderName, MinuteAndSecondOfTheMidTime)
{
    struct Case {
        int subswath;
        int burst;
        double midTime;
        const char* expected;
    } cases[] = {
        {1, 3, 12 * 3600 + 34 * 60 + 56.8, "subswath1/burst003_34_56"},
        {3, 11, 59.999, "subswath3/burst011_00_59"},
        {2, 124, 86400 + 3600 + 60 + 1.5, "subswath2/burst124_01_01"}, // a stamp on the next day
    };
    for (const auto& c : cases) EXPECT_EQ(burst_folder_name(c.subswath, c.burst, c.midTime), c.expected);

    for (double bad : {0.0, -5.0, std::nan("")}) {
        try {
            burst_folder_name(1, 1, bad);
            ADD_FAILURE() << "accepted mid time " << bad;
        } catch (const ProcError& e) {
            EXPECT_STREQ(e.what(), "transtime, time should be positive \n");
        }
    }
}

// A primary p = A s e^(i phi) e^(i psi) stored as complex int16 and a resampled
// secondary s: the flattened interferogram must carry psi alone and the amplitude of s,
// whatever fringes phi draws inside the coherence box.
struct InterferogramFixture {
    static constexpr int L = 12, S = 48;
    matrix<compli16> primary{L, S};
    matrix<complr4> secondary{L, S};
    matrix<real4> phase{L, S};
    matrix<double> psi{L, S};

    explicit InterferogramFixture(bool constantPsi)
    {
        std::mt19937 rng(7);
        std::normal_distribution<double> g(0.0, 1.0);
        for (int i = 0; i < L; ++i)
            for (int j = 0; j < S; ++j) {
                const std::complex<double> s(g(rng), g(rng));
                // Steep fringes: 1.3 rad per sample in range, large absolute values.
                phase[i][j] = static_cast<float>(20000.0 + 1.3 * j + 0.4 * i);
                psi[i][j] = constantPsi ? 0.7 : 2.0 * kPi * g(rng);
                const std::complex<double> p =
                    3000.0 * s * std::polar(1.0, static_cast<double>(phase[i][j]) + psi[i][j]);
                primary[i][j] = compli16{static_cast<int16>(std::lround(p.real())),
                                         static_cast<int16>(std::lround(p.imag()))};
                secondary[i][j] = complr4(s);
            }
    }
};

TEST(FormBurstInterferogram, RemovesTheGeometricPhaseBeforeTheCoherence)
{
    InterferogramFixture f(true);
    const matrix<complr4> s = f.secondary;
    matrix<real4> coh;
    form_burst_interferogram(f.primary, f.phase, f.secondary, coh);
    double maxPhaseErr = 0, maxAmpErr = 0, minCoh = 1;
    for (int i = 0; i < f.L; ++i)
        for (int j = 0; j < f.S; ++j) {
            // Rounding p to int16 moves its phase by at most 0.71 / |p| rad.
            const double pAbs = std::hypot(f.primary[i][j].re, f.primary[i][j].im);
            const double phaseErr = std::fabs(wrap(std::arg(f.secondary[i][j]) - f.psi[i][j]));
            maxPhaseErr = std::max(maxPhaseErr, phaseErr * pAbs);
            const double ampErr = std::fabs(std::abs(f.secondary[i][j]) - std::abs(s[i][j])) / std::abs(s[i][j]);
            maxAmpErr = std::max(maxAmpErr, ampErr);
            minCoh = std::min(minCoh, static_cast<double>(coh[i][j]));
            EXPECT_LE(coh[i][j], 1.0f);
        }
    EXPECT_LT(maxPhaseErr, 0.75);
    EXPECT_LT(maxAmpErr, 1e-5);
    // Constant psi: coherence 1 everywhere, edges included, in spite of the fringes.
    EXPECT_GT(minCoh, 0.999);
}

TEST(FormBurstInterferogram, RandomPhaseLowersCoherenceAndZeroSecondaryGivesZero)
{
    InterferogramFixture f(false);
    // An uncovered block (resampled secondary 0) larger than the 4 x 16 box.
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 20; ++j) f.secondary[i][j] = 0;
    matrix<real4> coh;
    form_burst_interferogram(f.primary, f.phase, f.secondary, coh);
    double sum = 0;
    int n = 0;
    for (int i = 0; i < f.L; ++i)
        for (int j = 0; j < f.S; ++j) {
            if (i < 6 && j < 20) {
                EXPECT_EQ(f.secondary[i][j], complr4(0, 0));
                continue;
            }
            if (i >= 8) {
                sum += coh[i][j];
                ++n;
            }
        }
    // Box centred inside the zero block: rows i-1..i+2, columns j-7..j+8.
    EXPECT_EQ(coh[2][8], 0.0f);
    EXPECT_EQ(coh[3][11], 0.0f);
    // 64 samples of independent phase: |gamma| ~ 1/8 on average.
    EXPECT_LT(sum / n, 0.3);
}

// The primary's invalid lines at a burst edge hold zeros: the interferogram has no
// phase there and is 0, not the secondary's amplitude with a phase of 0 (which would
// pull the phase of every box that reaches the edge towards 0).
TEST(FormBurstInterferogram, ZeroPrimaryGivesZero)
{
    InterferogramFixture f(true);
    const matrix<complr4> s = f.secondary;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < f.S; ++j) f.primary[i][j] = compli16{0, 0};
    matrix<real4> coh;
    form_burst_interferogram(f.primary, f.phase, f.secondary, coh);
    for (int j = 0; j < f.S; ++j) {
        for (int i = 0; i < 3; ++i) EXPECT_EQ(f.secondary[i][j], complr4(0, 0)) << i << ", " << j;
        // The first valid line keeps the secondary's amplitude and the phase psi.
        EXPECT_NEAR(std::abs(f.secondary[3][j]), std::abs(s[3][j]), 1e-5 * std::abs(s[3][j]));
        const double pAbs = std::hypot(f.primary[3][j].re, f.primary[3][j].im);
        EXPECT_LT(std::fabs(wrap(std::arg(f.secondary[3][j]) - 0.7)) * pAbs, 0.75) << j;
    }
}

TEST(FormBurstInterferogram, ShapeMismatchThrows)
{
    matrix<compli16> p(4, 20);
    matrix<real4> phase(4, 20);
    matrix<complr4> s(4, 21);
    matrix<real4> coh;
    EXPECT_THROW(form_burst_interferogram(p, phase, s, coh), ProcError);
}

// ---- the whole pipeline on a synthetic stack ----

using Scene = LoadedProduct;

// The pair tests fit both orbits with the local Lagrange interpolation.
std::unique_ptr<Scene> load_scene(const std::string& safe, const std::string& orbitDir)
{
    ProductLoadOptions options;
    options.orbitCode = kOrbitLagrange;
    return std::make_unique<Scene>(load_s1_product(safe, orbitDir, nullptr, options));
}

// Three dates, no noise: the primary, a secondary about 100 m away, and a third date
// on the same orbit as the second whose annotation and orbit times are late by 0.01
// line (the data themselves are made with the true timing).
class SyntheticPair : public ::testing::Test {
protected:
    static constexpr int kSw = 1; // IW2
    static constexpr int kBurst = 1;
    static constexpr double kAzimuthTimeInterval_s = 2.055556e-3; // Sentinel-1 IW
    static constexpr double kTimingError_s = 0.01 * kAzimuthTimeInterval_s;

public:
    struct Result {
        matrix<complr4> dint;
        matrix<real4> coh;
        matrix<real4> truthPhase;
    };

protected:

    static void SetUpTestSuite()
    {
        s1sim::SimConfig c;
        c.dates = 3;
        c.bursts = 3;
        c.bperp_m = {0.0, 100.0, 100.0};
        c.bpar_m = {0.0, 20.0, 20.0};
        c.burst_sync_s = {0.0, 0.0031, 0.0031};
        c.doppler_centroid_hz = {-32.0, -57.0, -57.0};
        // Both secondaries see the primary's spectrum: the figures below are those of
        // the processing alone, without baseline or Doppler decorrelation.
        c.own_spectral_support = false;
        c.timing_error_s = {0.0, 0.0, kTimingError_s};
        c.los_velocity_m_per_year = -0.3; // several radians of deformation phase
        stack_ = std::make_unique<testsupport::GeneratedStack>(c, "/stack");
        primary_ = load_scene(stack_->truth.dates[0].safe_path, stack_->truth.orbit_dir).release();
        sinc_ = new SincTable();
        sinc_->setSize(kResampleTableTaps, kResampleTablePositions);
        sinc_->build();
        dem_ = new DemBlock();
        read_burst_dem_block(primary_->scene.subswaths[kSw], kBurst, primary_->orbit, *dem_, stack_->truth.dem_path);
    }
    static void TearDownTestSuite()
    {
        delete dem_;
        delete sinc_;
        delete primary_;
        stack_.reset();
    }

    const SubswathRecord& primarySw() const { return primary_->scene.subswaths[kSw]; }

    // Runs the pair of primary burst `primaryBurst` with truth date `date` into
    // `outDir`, on `block` (default: the fixture's block of burst kBurst), with the
    // buffers of `workspace` when given.
    Result run(int date, const std::string& outDir, const DemBlock* block = nullptr, int primaryBurst = kBurst,
               PairWorkspace* workspace = nullptr)
    {
        const std::unique_ptr<Scene> secondary = load_scene(stack_->truth.dates[date].safe_path, stack_->truth.orbit_dir);
        const SubswathRecord& p = primarySw();
        int product = -1, burst = -1;
        EXPECT_TRUE(match_burst(p.burstCentreLon[primaryBurst], p.burstCentreLat[primaryBurst],
                                std::vector<SceneRecord>{secondary->scene}, kSw, product, burst));
        std::filesystem::create_directories(outDir);
        const bool ok = process_burst_pair(*sinc_, p, secondary->scene.subswaths[kSw], primary_->orbit,
                                           secondary->orbit, primaryBurst, burst, block ? *block : *dem_,
                                           primary_->scene.measurementFiles[kSw],
                                           secondary->scene.measurementFiles[kSw], outDir + "/dint1.tif",
                                           outDir + "/coh.tif", outDir + "/DopplerRate.dat", {}, workspace);
        EXPECT_TRUE(ok);
        const int L = p.linesPerBurst, S = p.samplesPerBurst;
        Result r;
        r.dint = testsupport::read_block<complr4>(outDir + "/dint1.tif", 0, 0, S, L);
        r.coh = testsupport::read_block<real4>(outDir + "/coh.tif", 0, 0, S, L);
        r.truthPhase = testsupport::read_block<real4>(
            stack_->truth.truth_dir + "/phase_" + stack_->truth.dates[date].date + "_iw2.tif", 0, primaryBurst * L, S, L);
        EXPECT_EQ(std::filesystem::file_size(outDir + "/DopplerRate.dat"), 8u * S);
        return r;
    }

    // The valid area: valid lines and samples of the primary burst, less the coherence
    // box and the secondary's shift, where the resampled secondary is not 0.
    bool valid(const Result& r, int i, int j) const
    {
        const SubswathRecord& p = primarySw();
        return i >= p.firstValidLine[kBurst] + 4 && i <= p.lastValidLine[kBurst] - 4 &&
               j >= p.firstValidSample + 10 && j <= p.lastValidSample - 10 && std::abs(r.dint[i][j]) > 0;
    }

    static std::unique_ptr<testsupport::GeneratedStack> stack_;
    static Scene* primary_;
    static SincTable* sinc_;
    static DemBlock* dem_;
};
std::unique_ptr<testsupport::GeneratedStack> SyntheticPair::stack_;
Scene* SyntheticPair::primary_ = nullptr;
SincTable* SyntheticPair::sinc_ = nullptr;
DemBlock* SyntheticPair::dem_ = nullptr;

TEST_F(SyntheticPair, DemBlockCoversTheBurstAndHoldsTheTerrain)
{
    // Every geolocation-grid point of the burst (the generator's own geometry, on the
    // terrain) lies inside the block.
    const s1sim::SubswathTruth& t = stack_->truth.dates[0].subswaths[kSw];
    const SubswathRecord& p = primarySw();
    const double tFirst = p.burstStartTime[kBurst], tLast = tFirst + (p.linesPerBurst - 1) * p.azimuthTimeInterval;
    const double south = dem_->north - (dem_->rows - 1) * double(dem_->latStep);
    const double east = dem_->west + (dem_->cols - 1) * double(dem_->lonStep);
    int inside = 0;
    for (size_t k = 0; k < t.grid_time_s.size(); ++k) {
        if (t.grid_time_s[k] < tFirst || t.grid_time_s[k] > tLast) continue;
        EXPECT_GT(t.grid_lat_deg[k], south);
        EXPECT_LT(t.grid_lat_deg[k], dem_->north);
        EXPECT_GT(t.grid_lon_deg[k], dem_->west);
        EXPECT_LT(t.grid_lon_deg[k], east);
        ++inside;
    }
    EXPECT_GT(inside, 10);
    // Node heights are the analytic terrain rounded to metres (the block's origin is
    // single precision, a fraction of a metre on the ground).
    for (int r : {0, dem_->rows / 2, dem_->rows - 1})
        for (int c : {0, dem_->cols / 3, dem_->cols - 1}) {
            const double lat = dem_->north - r * double(dem_->latStep), lon = dem_->west + c * double(dem_->lonStep);
            EXPECT_NEAR(dem_->heights[r][c], s1sim::terrain_height_m(stack_->config, lat, lon), 1.0);
        }
}

TEST_F(SyntheticPair, NoiseFreePairGivesTheDeformationPhase)
{
    const Result r = run(1, stack_->dir.path() + "/out1");
    // Residual r = dint e^(-i truth). The per-sample RMS is about 0.16 rad, and nearly
    // all of it is the 8-tap truncated sinc of the resampling: with the pipeline's
    // secondary coordinates replaced by exact per-pixel ones (they differ by ~1e-5
    // line and ~3e-5 pixel) or its gridded geometric phase by the exact one (~0.003
    // rad) the figure stays the same, while 16 taps bring it to ~0.10 rad. The error is
    // heavy-tailed: it is large where the speckle amplitude is small, so the
    // intensity-weighted RMS (each sample by |dint|^2), the 4 x 16 box RMS and the
    // median are far lower. All four are asserted.
    double cohSum = 0, err2 = 0, wErr2 = 0, wSum = 0, box2 = 0;
    long n = 0, boxes = 0;
    std::vector<double> absErr;
    const std::uint32_t L = r.dint.lines(), S = r.dint.pixels();
    for (std::uint32_t i = 0; i < L; ++i)
        for (std::uint32_t j = 0; j < S; ++j) {
            EXPECT_LE(r.coh[i][j], 1.0f);
            if (!valid(r, i, j)) continue;
            cohSum += r.coh[i][j];
            const double e = wrap(std::arg(r.dint[i][j]) - r.truthPhase[i][j]), w = std::norm(r.dint[i][j]);
            err2 += e * e;
            wErr2 += w * e * e;
            wSum += w;
            absErr.push_back(std::fabs(e));
            ++n;
        }
    for (std::uint32_t i = 0; i + 4 <= L; i += 4)
        for (std::uint32_t j = 0; j + 16 <= S; j += 16) {
            std::complex<double> acc = 0;
            bool inside = true;
            for (std::uint32_t a = i; a < i + 4; ++a)
                for (std::uint32_t b = j; b < j + 16; ++b) {
                    inside = inside && valid(r, a, b);
                    acc += std::complex<double>(r.dint[a][b]) * std::polar(1.0, -double(r.truthPhase[a][b]));
                }
            if (!inside) continue;
            box2 += std::arg(acc) * std::arg(acc);
            ++boxes;
        }
    ASSERT_GT(n, long(r.dint.size()) / 2);
    std::nth_element(absErr.begin(), absErr.begin() + n / 2, absErr.end());
    const double meanCoh = cohSum / n, weighted = std::sqrt(wErr2 / wSum), boxRms = std::sqrt(box2 / boxes);
    std::printf("noise-free pair, Bperp 100 m, %ld valid samples: mean coherence %.4f; phase error: "
                "intensity-weighted rms %.4f rad, 4x16-box rms %.4f rad, per-sample rms %.4f rad, median %.4f rad\n",
                n, meanCoh, weighted, boxRms, std::sqrt(err2 / n), absErr[n / 2]);
    EXPECT_GT(meanCoh, 0.95);
    EXPECT_LT(std::sqrt(err2 / n), 0.18);
    EXPECT_LT(weighted, 0.1);
    EXPECT_LT(boxRms, 0.05);
    EXPECT_LT(absErr[n / 2], 0.1);

    // Every valid line, not only the burst as a whole: the products are computed and
    // written in bands of lines, and a box reaching across a band edge into lines that
    // still lack the geometric phase (or a band written at the wrong place) would show
    // as lines of low coherence or wrong phase.
    double worstLineCoh = 1, worstLineErr = 0;
    for (std::uint32_t i = 0; i < L; ++i) {
        double lineCoh = 0;
        std::complex<double> lineRes = 0;
        long m = 0;
        for (std::uint32_t j = 0; j < S; ++j)
            if (valid(r, i, j)) {
                lineCoh += r.coh[i][j];
                lineRes += std::complex<double>(r.dint[i][j]) * std::polar(1.0, -double(r.truthPhase[i][j]));
                ++m;
            }
        if (m < long(S) / 2) continue;
        worstLineCoh = std::min(worstLineCoh, lineCoh / m);
        worstLineErr = std::max(worstLineErr, std::fabs(std::arg(lineRes)));
    }
    std::printf("worst valid line: mean coherence %.4f, phase error of the line sum %.4f rad\n", worstLineCoh,
                worstLineErr);
    EXPECT_GT(worstLineCoh, 0.93);
    EXPECT_LT(worstLineErr, 0.05);
}

TEST_F(SyntheticPair, EveryLineAndColumnWithDataHoldsTheTruthUpToTheBorders)
{
    // No margin: every sample the pair writes as data, up to the first and last line and
    // column that hold any, must carry the deformation phase. A position whose kernel
    // reaches into the secondary's invalid border (zeros) would hold a mix of data and
    // zeros there; such positions must be no data (0) in both rasters.
    const Result r = run(1, stack_->dir.path() + "/borders");
    const int L = static_cast<int>(r.dint.lines()), S = static_cast<int>(r.dint.pixels());
    for (int i = 0; i < L; ++i)
        for (int j = 0; j < S; ++j)
            ASSERT_EQ(r.dint[i][j] == complr4(0, 0), r.coh[i][j] == 0.0f) << i << "," << j;

    struct Axis {
        const char* name;
        int count, length;
        int minSamples;
    };
    const Axis axes[] = {{"line", L, S, 100}, {"column", S, L, 50}};
    const SubswathRecord& p = primarySw();
    for (const Axis& axis : axes) {
        SCOPED_TRACE(axis.name);
        int first = -1, last = -1, checked = 0, worstAt = -1;
        double worstRms = 0, worstSum = 0, worstCoh = 1;
        for (int k = 0; k < axis.count; ++k) {
            double err2 = 0, coh = 0;
            std::complex<double> sum = 0;
            int n = 0;
            for (int m = 0; m < axis.length; ++m) {
                const int i = axis.count == L ? k : m, j = axis.count == L ? m : k;
                if (r.dint[i][j] == complr4(0, 0)) continue;
                const double e = wrap(std::arg(r.dint[i][j]) - r.truthPhase[i][j]);
                err2 += e * e;
                coh += r.coh[i][j];
                sum += std::complex<double>(r.dint[i][j]) * std::polar(1.0, -double(r.truthPhase[i][j]));
                ++n;
            }
            if (n == 0) continue;
            if (first < 0) first = k;
            last = k;
            if (n < axis.minSamples) continue;
            ++checked;
            if (std::sqrt(err2 / n) > worstRms) worstRms = std::sqrt(err2 / n), worstAt = k;
            worstSum = std::max(worstSum, std::fabs(std::arg(sum)));
            worstCoh = std::min(worstCoh, coh / n);
        }
        std::printf("%ss with data %d .. %d (%d checked): worst per-sample rms %.3f rad (%s %d), worst phase of "
                    "the sum %.3f rad, lowest mean coherence %.3f\n",
                    axis.name, first, last, checked, worstRms, axis.name, worstAt, worstSum, worstCoh);
        // Per sample the error is heavy-tailed (large where the speckle is dark): a line or
        // column of data reaches about 0.3 rad, one of kernel-truncated values over 1 rad.
        EXPECT_LT(worstRms, 0.4);
        EXPECT_LT(worstSum, 0.1);
        EXPECT_GT(worstCoh, 0.9);
        // The data reach to within a few lines or samples of the primary's valid border:
        // the secondary's shift (1.5 lines, a few samples) and the kernel's half width.
        const int validFirst = axis.count == L ? p.firstValidLine[kBurst] : p.firstValidSample;
        const int validLast = axis.count == L ? p.lastValidLine[kBurst] : p.lastValidSample;
        EXPECT_GE(first, validFirst);
        EXPECT_LE(last, validLast);
        EXPECT_LE(first - validFirst + validLast - last, 16);
    }
}

TEST_F(SyntheticPair, ProductsDoNotDependOnTheThreadCount)
{
    const Result many = run(1, stack_->dir.path() + "/threads_all");
    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);
    const Result one = run(1, stack_->dir.path() + "/threads_1");
    omp_set_num_threads(threads);
    EXPECT_EQ(std::memcmp(many.dint.data(), one.dint.data(), many.dint.size() * sizeof(complr4)), 0);
    EXPECT_EQ(std::memcmp(many.coh.data(), one.coh.data(), many.coh.size() * sizeof(real4)), 0);
}

bool same_products(const SyntheticPair::Result& a, const SyntheticPair::Result& b)
{
    return a.dint.size() == b.dint.size() &&
           std::memcmp(a.dint.data(), b.dint.data(), a.dint.size() * sizeof(complr4)) == 0 &&
           std::memcmp(a.coh.data(), b.coh.data(), a.coh.size() * sizeof(real4)) == 0;
}

TEST_F(SyntheticPair, NodesKeptWithTheBlockServeTheNextDateOnly)
{
    // The block keeps the primary side of its nodes from the pair before; a block
    // read afresh has none. Both give the same products.
    run(2, stack_->dir.path() + "/keep_first");
    const Result kept = run(1, stack_->dir.path() + "/keep_kept");
    DemBlock freshBlock;
    read_burst_dem_block(primarySw(), kBurst, primary_->orbit, freshBlock, stack_->truth.dem_path);
    EXPECT_TRUE(same_products(kept, run(1, stack_->dir.path() + "/keep_fresh", &freshBlock)));
    // Another primary burst on the same block: its own geometry is used, not the
    // nodes kept for burst kBurst.
    DemBlock again;
    read_burst_dem_block(primarySw(), kBurst, primary_->orbit, again, stack_->truth.dem_path);
    const Result other = run(1, stack_->dir.path() + "/keep_other", &freshBlock, kBurst - 1);
    EXPECT_TRUE(same_products(other, run(1, stack_->dir.path() + "/keep_other_fresh", &again, kBurst - 1)));
    EXPECT_FALSE(same_products(other, kept));
}

TEST_F(SyntheticPair, BuffersKeptFromPairToPairGiveTheProductsOfFreshOnes)
{
    // A whole pair, then one whose elevation block (the burst above's) covers only the
    // top of the burst, through one workspace: the second pair's buffers hold the first
    // one's values wherever it does not write them itself.
    PairWorkspace workspace;
    const Result whole = run(1, stack_->dir.path() + "/kept_whole", nullptr, kBurst, &workspace);
    DemBlock above, aboveFresh;
    read_burst_dem_block(primarySw(), kBurst - 1, primary_->orbit, above, stack_->truth.dem_path);
    read_burst_dem_block(primarySw(), kBurst - 1, primary_->orbit, aboveFresh, stack_->truth.dem_path);
    const Result kept = run(1, stack_->dir.path() + "/kept_part", &above, kBurst, &workspace);
    const Result fresh = run(1, stack_->dir.path() + "/fresh_part", &aboveFresh, kBurst);
    EXPECT_TRUE(same_products(kept, fresh));
    // The second pair leaves a twentieth of the burst or more uncovered that the first covers.
    const auto zeros = [](const Result& r) {
        long n = 0;
        for (const complr4& v : r.dint) n += v == complr4(0, 0);
        return n;
    };
    EXPECT_GT(zeros(kept), zeros(whole) + long(kept.dint.size()) / 20);
}

TEST_F(SyntheticPair, AlongTrackTimingErrorShowsAsAzimuthPhaseRamp)
{
    ASSERT_NEAR(primarySw().azimuthTimeInterval, kAzimuthTimeInterval_s, 1e-9);
    const Result a = run(1, stack_->dir.path() + "/clean");
    const Result b = run(2, stack_->dir.path() + "/late");
    // Residual phases against the truth; their difference holds the effect of the
    // timing error alone (same orbit, same scene).
    double sx = 0, sy = 0, sxx = 0, sxy = 0, syy = 0, cohA = 0, cohB = 0;
    long n = 0;
    for (std::uint32_t i = 0; i < a.dint.lines(); ++i)
        for (std::uint32_t j = 0; j < a.dint.pixels(); ++j) {
            if (!valid(a, i, j) || !valid(b, i, j)) continue;
            const double ra = std::arg(a.dint[i][j]) - a.truthPhase[i][j];
            const double rb = std::arg(b.dint[i][j]) - b.truthPhase[i][j];
            const double d = wrap(rb - ra), eta = i * kAzimuthTimeInterval_s;
            sx += eta, sy += d, sxx += eta * eta, sxy += eta * d, syy += d * d;
            cohA += a.coh[i][j], cohB += b.coh[i][j];
            ++n;
        }
    ASSERT_GT(n, long(a.dint.size()) / 2);
    const double varX = sxx / n - (sx / n) * (sx / n);
    const double slope = (sxy / n - (sx / n) * (sy / n)) / varX; // rad/s
    const double resid = std::sqrt(std::max(0.0, syy / n - (sy / n) * (sy / n) - slope * slope * varX));
    // A misregistration of dt in azimuth shifts the phase by 2 pi f_DC(eta) dt; the
    // Doppler centroid sweeps at kt along the burst, so the phase ramps by 2 pi kt dt
    // per second of azimuth time.
    const std::vector<double>& kt = primarySw().dopplerRate[kBurst];
    double ktMean = 0;
    for (int j = primarySw().firstValidSample; j <= primarySw().lastValidSample; ++j) ktMean += kt[j];
    ktMean /= primarySw().lastValidSample - primarySw().firstValidSample + 1;
    const double expected = 2 * kPi * ktMean * kTimingError_s;
    std::printf("timing error 0.01 line: azimuth phase ramp %.4f rad/s (expected magnitude %.4f, %.3f rad over the "
                "burst), residual %.4f rad; mean coherence %.5f without, %.5f with the error\n",
                slope, std::fabs(expected), slope * a.dint.lines() * kAzimuthTimeInterval_s, resid, cohA / n,
                cohB / n);
    EXPECT_NEAR(std::fabs(slope), std::fabs(expected), 0.3 * std::fabs(expected));
    EXPECT_GT(cohB / n, 0.95);
}

TEST_F(SyntheticPair, NoOverlapWritesNothingAndKeepsEarlierFiles)
{
    const std::unique_ptr<Scene> secondary = load_scene(stack_->truth.dates[1].safe_path, stack_->truth.orbit_dir);
    const SubswathRecord& p = primarySw();
    // The elevation block of the last burst lies entirely below primary burst 0.
    DemBlock other;
    read_burst_dem_block(p, 2, primary_->orbit, other, stack_->truth.dem_path);
    const std::string out = stack_->dir.path() + "/none";
    std::filesystem::create_directories(out);
    { std::ofstream(out + "/dint1.tif") << "earlier"; }
    EXPECT_FALSE(process_burst_pair(*sinc_, p, secondary->scene.subswaths[kSw], primary_->orbit, secondary->orbit,
                                    0, 0, other, primary_->scene.measurementFiles[kSw],
                                    secondary->scene.measurementFiles[kSw], out + "/dint1.tif", out + "/coh.tif",
                                    out + "/DopplerRate.dat"));
    std::ifstream in(out + "/dint1.tif");
    std::string text;
    in >> text;
    EXPECT_EQ(text, "earlier");
    EXPECT_FALSE(std::filesystem::exists(out + "/coh.tif"));
    EXPECT_FALSE(std::filesystem::exists(out + "/DopplerRate.dat"));
}

TEST_F(SyntheticPair, FailedWriteLeavesNoProductBehind)
{
    const std::unique_ptr<Scene> secondary = load_scene(stack_->truth.dates[1].safe_path, stack_->truth.orbit_dir);
    const SubswathRecord& p = primarySw();
    const std::string out = stack_->dir.path() + "/failing";
    std::filesystem::create_directories(out);
    // One product in a folder that does not exist; the message names that product.
    struct Case {
        std::string dint, doppler, message;
    } cases[] = {
        {out + "/dint1.tif", out + "/missing/DopplerRate.dat",
         "can not open doppler binary file :" + out + "/missing/DopplerRate.dat\n"},
        {out + "/missing/dint1.tif", out + "/DopplerRate.dat",
         "can not open image file: " + out + "/missing/dint1.tif \n"},
    };
    for (const Case& c : cases) {
        try {
            process_burst_pair(*sinc_, p, secondary->scene.subswaths[kSw], primary_->orbit, secondary->orbit, kBurst,
                               kBurst, *dem_, primary_->scene.measurementFiles[kSw],
                               secondary->scene.measurementFiles[kSw], c.dint, out + "/coh.tif", c.doppler);
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const ProcError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_TRUE(std::filesystem::is_empty(out)) << c.message;
    }
}

// Pairs whose two dates carry a data Doppler centroid of 0, 50, 100 and 150 Hz at mid
// range (varying by 28 Hz across the subswath), everything else equal: the resampling
// demodulates the centroid before interpolating and puts it back at the interpolated
// position, so the burst-pair phase stays on the truth at every centroid. Without the
// demodulation, at 150 Hz the 313 Hz wide azimuth spectrum reaches past half the PRF
// (243 Hz) and the interpolation folds it (box rms 0.8 rad, coherence 0.85). The
// interferograms of two consecutive bursts, compared where the bursts overlap, also
// give the azimuth misregistration of the resampling (enhanced spectral diversity's
// double difference), which the kernel table's quantisation would show.
TEST(BurstPairDoppler, PhaseStaysOnTheTruthUpTo150HzCentroid)
{
    constexpr int kSw = 1;
    SincTable sinc;
    sinc.setSize(kResampleTableTaps, kResampleTablePositions);
    sinc.build();
    for (const double centroid : {0.0, 50.0, 100.0, 150.0}) {
        SCOPED_TRACE("data Doppler centroid " + std::to_string(centroid) + " Hz");
        s1sim::SimConfig c;
        c.dates = 2;
        c.bursts = 2;
        c.samples_per_burst = 700;
        c.bperp_m = {0.0, 25.0};
        c.bpar_m = {0.0, 8.0};
        c.burst_sync_s = {0.0, 0.0023};
        c.doppler_centroid_hz = {centroid, centroid};
        c.own_spectral_support = false;
        c.los_velocity_m_per_year = -0.3;
        const testsupport::GeneratedStack stack(c);
        const std::unique_ptr<Scene> primary = load_scene(stack.truth.dates[0].safe_path, stack.truth.orbit_dir);
        const std::unique_ptr<Scene> secondary = load_scene(stack.truth.dates[1].safe_path, stack.truth.orbit_dir);
        const SubswathRecord& p = primary->scene.subswaths[kSw];
        const int L = p.linesPerBurst, S = p.samplesPerBurst;
        ASSERT_NEAR(p.dopplerCentroid[0][S / 2], centroid, 15.0);

        // Residual dint * exp(-i truth) of both bursts, 0 outside the valid area.
        matrix<complr8> residual[2];
        double cohSum = 0, err2 = 0, wErr2 = 0, wSum = 0, box2 = 0;
        std::complex<double> bias = 0;
        long n = 0, boxes = 0;
        for (int b = 0; b < 2; ++b) {
            DemBlock dem;
            read_burst_dem_block(p, b, primary->orbit, dem, stack.truth.dem_path);
            const std::string out = stack.dir.path() + "/pair" + std::to_string(b);
            std::filesystem::create_directories(out);
            ASSERT_TRUE(process_burst_pair(sinc, p, secondary->scene.subswaths[kSw], primary->orbit,
                                           secondary->orbit, b, b, dem, primary->scene.measurementFiles[kSw],
                                           secondary->scene.measurementFiles[kSw], out + "/dint1.tif",
                                           out + "/coh.tif", out + "/DopplerRate.dat"));
            const matrix<complr4> dint = testsupport::read_block<complr4>(out + "/dint1.tif", 0, 0, S, L);
            const matrix<real4> coh = testsupport::read_block<real4>(out + "/coh.tif", 0, 0, S, L);
            const matrix<real4> truth = testsupport::read_block<real4>(
                stack.truth.truth_dir + "/phase_" + stack.truth.dates[1].date + "_iw2.tif", 0, b * L, S, L);
            residual[b].resize(L, S);
            for (int i = p.firstValidLine[b] + 4; i <= p.lastValidLine[b] - 4; ++i)
                for (int j = p.firstValidSample + 10; j <= p.lastValidSample - 10; ++j) {
                    if (std::abs(dint[i][j]) == 0) continue;
                    const std::complex<double> r = std::complex<double>(dint[i][j]) * std::polar(1.0, -double(truth[i][j]));
                    residual[b][i][j] = r;
                    const double e = std::arg(r), w = std::abs(r);
                    cohSum += coh[i][j];
                    err2 += e * e;
                    wErr2 += w * e * e;
                    wSum += w;
                    bias += r;
                    ++n;
                }
            for (int i = 0; i + 4 <= L; i += 4)
                for (int j = 0; j + 16 <= S; j += 16) {
                    std::complex<double> acc = 0;
                    bool inside = true;
                    for (int a = i; a < i + 4 && inside; ++a)
                        for (int q = j; q < j + 16 && inside; ++q) {
                            inside = residual[b][a][q] != std::complex<double>(0, 0);
                            acc += residual[b][a][q];
                        }
                    if (!inside) continue;
                    box2 += std::arg(acc) * std::arg(acc);
                    ++boxes;
                }
        }
        ASSERT_GT(n, long(L) * S);
        // Double difference over the lines both bursts see.
        const int offset = static_cast<int>(std::lround((p.burstStartTime[1] - p.burstStartTime[0]) / p.azimuthTimeInterval));
        std::complex<double> dd = 0;
        long common = 0;
        for (int l = 0; l + offset < L; ++l)
            for (int j = 0; j < S; ++j) {
                const std::complex<double> a = residual[0][l + offset][j], bb = residual[1][l][j];
                if (a == std::complex<double>(0, 0) || bb == std::complex<double>(0, 0)) continue;
                dd += a * std::conj(bb);
                ++common;
            }
        ASSERT_GT(common, 5000);
        const double kt = p.dopplerRate[0][S / 2];
        const double repeat = p.burstStartTime[1] - p.burstStartTime[0];
        const double misregistration = std::arg(dd) / (2 * kPi * kt * repeat) / p.azimuthTimeInterval;
        const double meanCoh = cohSum / n, boxRms = std::sqrt(box2 / boxes);
        std::printf("centroid %5.1f Hz: mean coherence %.4f; phase against the truth: per-sample rms %.4f rad, "
                    "amplitude-weighted rms %.4f rad, 4x16-box rms %.4f rad, mean %+.4f rad; azimuth "
                    "misregistration from the burst overlap %+.2e line\n",
                    centroid, meanCoh, std::sqrt(err2 / n), std::sqrt(wErr2 / wSum), boxRms, std::arg(bias),
                    misregistration);
        EXPECT_GT(meanCoh, 0.99);
        EXPECT_LT(boxRms, 0.03);
        EXPECT_LT(std::fabs(std::arg(bias)), 0.005);
        EXPECT_LT(std::fabs(misregistration), 2e-4);
    }
}

TEST(ReadBurstDemBlock, RasterTooSmallOrMissing)
{
    testsupport::TempDir dir;
    s1sim::SimConfig config;
    config.dates = 1;
    config.bursts = 1;
    config.write_slc = false;
    const s1sim::StackTruth truth = s1sim::generate_stack(config, dir.path());
    const std::unique_ptr<Scene> scene = load_scene(truth.dates[0].safe_path, truth.orbit_dir);
    // A 20 x 20 cut-out at the scene centre.
    GdalImage tiny;
    tiny.create(dir / "tiny.tif", kGdalFloat32, 20, 20);
    GeoGrid g;
    g.west = config.centre_lon_deg;
    g.north = config.centre_lat_deg;
    g.lonStep = g.latStep = 1.0 / 1200;
    tiny.setGeoWgs84(g);
    tiny.writeBlock(0, 0, 20, 20, matrix<real4>(20, 20));
    tiny.close();
    DemBlock block;
    try {
        read_burst_dem_block(scene->scene.subswaths[1], 0, scene->orbit, block, dir / "tiny.tif");
        ADD_FAILURE() << "no error";
    } catch (const ProcError& e) {
        EXPECT_STREQ(e.what(), "the size of dem is small than it is requested \n");
    }
    try {
        read_burst_dem_block(scene->scene.subswaths[1], 0, scene->orbit, block, dir / "none.tif");
        ADD_FAILURE() << "no error";
    } catch (const ProcError& e) {
        EXPECT_EQ(std::string(e.what()), "can not open image file: " + (dir / "none.tif") + " \n");
    }
}

} // namespace
