// Self-checks of the generated bursts, with the processor's own reading of the
// annotation (SAFE reader and TOPS Doppler model) as the judge of what the data must be:
// - deramped with the annotated Doppler-centroid rate and reference time, a burst's
//   azimuth spectrum is centred on the annotated data Doppler centroid, and demodulated
//   with that centroid as well it is a base-band signal; it has the annotated processing
//   bandwidth and window;
// - a second date with zero baseline and no deformation, but bursts starting a fraction
//   of a line later, resampled onto the primary grid with the generator's own kernel
//   (deramp, interpolate, reramp) is coherent with the primary (> 0.99);
// - bright bands across the track lie, in every date, at the times the generator's band
//   scaling gives the ground there.
#include <cmath>
#include <complex>
#include <cstdio>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "s1/records.h"
#include "s1/safe_reader.h"
#include "s1/tops_doppler.h"
#include "tests/generated_stack.h"
#include "tests/least_squares.h"
#include "tests/test_support.h"
#include "tests/testing/sim_test_support.h"

namespace {

using simtest::kPi;
const int kLines = 220, kSamples = 320;
const double kSyncLines = 0.37;

class SimSignal : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s1sim::SimConfig c = simtest::small_pair(kLines, kSamples);
        c.bperp_m = {0, 0};
        c.bpar_m = {0, 0};
        c.burst_sync_s = {0, kSyncLines * s1sim::kAzimuthTimeInterval};
        c.los_velocity_m_per_year = 0;
        // The primary's spectrum for the second date: the test is about the resampling.
        c.own_spectral_support = false;
        stack_ = std::make_unique<testsupport::GeneratedStack>(c);
        for (int d = 0; d < 2; ++d) {
            scenes_[d] = new SceneRecord;
            read_safe_product(*scenes_[d], stack_->truth.dates[d].safe_path, "vv");
            compute_doppler_rate(*scenes_[d]);
            compute_deramp_reference(*scenes_[d]);
        }
    }
    static void TearDownTestSuite()
    {
        for (SceneRecord*& s : scenes_) {
            release_scene_arrays(*s);
            delete s;
            s = nullptr;
        }
        stack_.reset();
    }

    static matrix<compli16> burst(int date, int swath)
    {
        return simtest::read_rows<compli16>(stack_->truth.dates[date].subswaths[swath].measurement_path, 0, kLines, kSamples);
    }
    static simtest::DerampedBurst deramped_burst(int date, int swath)
    {
        return simtest::deramp(burst(date, swath), scenes_[date]->subswaths[swath], 0);
    }

    static std::unique_ptr<testsupport::GeneratedStack> stack_;
    static SceneRecord* scenes_[2];
};
std::unique_ptr<testsupport::GeneratedStack> SimSignal::stack_;
SceneRecord* SimSignal::scenes_[2] = {nullptr, nullptr};

// Deramped with the quadratic sweep alone, a burst's azimuth spectrum is centred on the
// annotated data Doppler centroid; demodulated as well, on zero Doppler. Either way it
// has the annotated processing bandwidth and window.
TEST_F(SimSignal, DerampedBurstIsCentredOnTheAnnotatedCentroidWithTheAnnotatedBandwidth)
{
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE("IW" + std::to_string(k + 1));
        const SubswathRecord& sw = scenes_[0]->subswaths[k];
        const double prf = sw.azimuthLineFrequency, band = sw.azimuthBandwidth;
        double annotated = 0;
        int used = 0;
        for (int s = sw.firstValidSample; s <= sw.lastValidSample; s += 3, ++used) annotated += sw.dopplerCentroid[0][s];
        annotated /= used;
        // RMS width of the annotated window's power over the annotated band (quadrature).
        double w_sum = 0, w_f2 = 0;
        const double a = sw.azimuthWindowCoefficient;
        for (int i = 0; i < 20000; ++i) {
            const double f = (i + 0.5) / 20000 * band - band / 2;
            const double w = a + (1 - a) * std::cos(2 * kPi * f / band);
            w_sum += w * w;
            w_f2 += f * f * w * w;
        }
        const double rms_expected = std::sqrt(w_f2 / w_sum);
        for (const bool demodulate : {false, true}) {
            SCOPED_TRACE(demodulate ? "demodulated" : "quadratic deramp only");
            const matrix<complr4> d = simtest::deramp(burst(0, k), sw, 0, demodulate).field;
            // Azimuth power spectrum over the valid lines, averaged over the valid
            // samples (plain DFT at n frequencies across the line rate).
            const int l0 = sw.firstValidLine[0], n = sw.lastValidLine[0] - l0 + 1;
            std::vector<double> power(n, 0.0);
            for (int s = sw.firstValidSample; s <= sw.lastValidSample; s += 3)
                for (int f = 0; f < n; ++f) {
                    complr8 acc(0, 0);
                    for (int l = 0; l < n; ++l) acc += complr8(d[l0 + l][s]) * std::polar(1.0, -2 * kPi * f * l / n);
                    power[f] += std::norm(acc);
                }
            const double centre = demodulate ? 0.0 : annotated;
            double total = 0, mean = 0, second = 0, outside = 0;
            for (int f = 0; f < n; ++f) {
                const double hz = (f < (n + 1) / 2 ? f : f - n) * prf / n;
                total += power[f];
                mean += hz * power[f];
                second += hz * hz * power[f];
                if (std::fabs(hz - centre) > 0.5 * band + prf / n) outside += power[f];
            }
            mean /= total;
            const double rms = std::sqrt(second / total - mean * mean);
            std::printf("IW%d %s: spectral centroid %.2f Hz (annotated data centroid %.2f Hz), rms width %.1f Hz\n",
                        k + 1, demodulate ? "demodulated" : "quadratic deramp", mean, annotated, rms);
            EXPECT_NEAR(mean, centre, 0.01 * band) << "spectral centroid (Hz)";
            EXPECT_NEAR(rms, rms_expected, 0.03 * rms_expected) << "rms bandwidth (Hz)";
            EXPECT_LT(outside / total, 0.01) << "power outside the processing band";
        }
        // The annotated centroid is the configured one: tens of Hz, varying in range.
        EXPECT_GT(std::fabs(annotated), 10.0);
        EXPECT_GT(std::fabs(sw.dopplerCentroid[0][sw.lastValidSample] - sw.dopplerCentroid[0][sw.firstValidSample]),
                  10.0);
    }
}

TEST_F(SimSignal, ZeroBaselineDateResampledWithTheGeneratorKernelIsCoherent)
{
    const s1sim::SimKernel kernel(16);
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE("IW" + std::to_string(k + 1));
        const SubswathRecord& p = scenes_[0]->subswaths[k];
        const SubswathRecord& q = scenes_[1]->subswaths[k];
        // Same orbit: primary line l sees the ground the second date sees at line
        // l + (start_P - start_Q) / ATI.
        const double shift = (p.burstStartTime[0] - q.burstStartTime[0]) / q.azimuthTimeInterval;
        ASSERT_NEAR(shift, -kSyncLines, 2 * stack_->config.burst_jitter_s / q.azimuthTimeInterval + 1e-3);
        const simtest::DerampedBurst dq = deramped_burst(1, k);
        const matrix<compli16> prim = burst(0, k);
        double cross_re = 0, cross_im = 0, pp = 0, qq = 0;
        const int margin = 12;
        for (int l = p.firstValidLine[0] + margin; l <= p.lastValidLine[0] - margin; ++l)
            for (int s = p.firstValidSample + margin; s <= p.lastValidSample - margin; ++s) {
                const complr8 r = simtest::reramped_at(dq, kernel, l + shift, s);
                const complr8 a = simtest::value(prim[l][s]);
                const complr8 c = a * std::conj(r);
                cross_re += c.real();
                cross_im += c.imag();
                pp += std::norm(a);
                qq += std::norm(r);
            }
        const double coherence = std::hypot(cross_re, cross_im) / std::sqrt(pp * qq);
        EXPECT_GT(coherence, 0.99);
        EXPECT_LT(std::fabs(std::atan2(cross_im, cross_re)), 0.05) << "interferometric phase (rad)";
    }
}

// The generator's interpolation puts a band-limited tone where it belongs at any
// fractional line position: the phase of exp(i 2 pi f x) interpolated at x, divided by
// 2 pi f, is x to within 1e-4 of a line (the 16-tap kernel's own phase response leaves
// 8.5e-5 at this frequency). Weights taken from the nearest of the 2048 table rows
// misplace by up to 3.2e-4 here, the same amount wherever the fractional offset is the
// same, as it nearly is over a whole secondary burst.
TEST(SimKernel, InterpolatesAToneAtItsExactPosition)
{
    const s1sim::SimKernel kernel(16);
    const double f = 0.13;  // cycles per sample, inside the azimuth band of every subswath
    matrix<complr4> tone(64, 64);
    for (std::uint32_t l = 0; l < 64; ++l)
        for (std::uint32_t s = 0; s < 64; ++s) tone[l][s] = complr4(std::polar(1.0, 2 * kPi * f * (l + 0.5 * s)));
    double worst = 0;
    for (int i = 0; i <= 200; ++i) {
        const double x = 30.0 + i / 200.0;
        const double truth = 2 * kPi * f * (x + 0.5 * 31.0);
        const complr8 z = s1sim::interpolate(tone, kernel, x, 31.0);
        worst = std::max(worst, std::fabs(std::remainder(std::arg(z) - truth, 2 * kPi)) / (2 * kPi * f));
        ASSERT_NEAR(std::abs(z), 1.0, 2e-3) << x;
    }
    EXPECT_LT(worst, 1e-4) << "largest position error (samples)";
}

} // namespace

// With its own spectral support, consecutive bursts of a date see the ground they share
// through the same band: where they overlap, their deramped and demodulated spectra lie
// at the same Doppler. The band follows the Doppler centroid difference and the burst
// timing, not the terrain's fringes along azimuth at each burst's middle, which differ
// from burst to burst over relief and would put a phase proportional to any azimuth
// misregistration between the bursts' interferograms where they overlap.
TEST(SimOwnSupport, ConsecutiveBurstsSeeTheirOverlapThroughTheSameBand)
{
    s1sim::SimConfig c = simtest::small_pair(400, 1200);
    c.bursts = 2;
    c.bperp_m = {0, 150};
    c.burst_sync_s = {0, 0.0031};
    c.write_truth_rasters = false;
    testsupport::GeneratedStack stack(c);
    SceneRecord scene;
    read_safe_product(scene, stack.truth.dates[1].safe_path, "vv");
    compute_doppler_rate(scene);
    compute_deramp_reference(scene);
    const int k = 1;
    const SubswathRecord& sw = scene.subswaths[k];
    // Azimuth spectral centroid (Hz) of lines [l0, l1) of burst b, from the mean
    // product of neighbouring lines.
    auto centroid = [&](int b, int l0, int l1) {
        const matrix<complr4> d =
            simtest::deramp(simtest::read_rows<compli16>(stack.truth.dates[1].subswaths[k].measurement_path,
                                                         b * c.lines_per_burst, c.lines_per_burst, c.samples_per_burst),
                            sw, b)
                .field;
        complr8 acc(0, 0);
        for (int l = l0; l + 1 < l1; ++l)
            for (int s = sw.firstValidSample; s <= sw.lastValidSample; ++s)
                acc += complr8(d[l + 1][s]) * std::conj(complr8(d[l][s]));
        return std::arg(acc) / (2 * kPi) * sw.azimuthLineFrequency;
    };
    for (int b = 0; b + 1 < c.bursts; ++b) {
        // Lines of burst b from `first` on see the ground of burst b + 1's lines from 0 on.
        const int first = static_cast<int>(
            std::lround((sw.burstStartTime[b + 1] - sw.burstStartTime[b]) / sw.azimuthTimeInterval));
        const int l0 = sw.firstValidLine[b + 1], l1 = sw.lastValidLine[b] - first;
        ASSERT_GT(l1 - l0, 20);
        const double end = centroid(b, first + l0, first + l1), start = centroid(b + 1, l0, l1);
        std::printf("IW2 overlap of bursts %d and %d: deramped, demodulated centroids %+.2f and %+.2f Hz\n", b, b + 1,
                    end, start);
        EXPECT_NEAR(end, start, 1.0) << "overlap of bursts " << b << " and " << b + 1;
    }
    release_scene_arrays(scene);
}

// Bright bands across the track: every date's amplitude, averaged along each line, follows
// the generator's band scaling at the line's time (its annotated time less the date's
// timing error), with the contrast asked for: the primary's to within the speckle's scatter
// (0.04 line), the second date's to within the fraction of a line by which its orbit sees
// the ground at zero Doppler at another time than the primary's (0.12 line), although its
// bursts start 1.5 lines later and it is annotated half a line late.
TEST(SimAmplitudeBands, EveryDateShowsTheBandsWhereThePrimarySeesTheirGround)
{
    s1sim::SimConfig c = simtest::small_pair(240, 320);
    c.timing_error_s = {0, 1e-3};
    c.amplitude_band_period_s = 0.08; // about 39 lines
    c.amplitude_band_contrast = 0.5;
    c.write_truth_rasters = false;
    testsupport::GeneratedStack stack(c);
    for (int d = 0; d < 2; ++d)
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE("date " + std::to_string(d) + ", IW" + std::to_string(k + 1));
            const s1sim::SubswathTruth& sw = stack.truth.dates[d].subswaths[k];
            const matrix<compli16> z =
                simtest::read_rows<compli16>(sw.measurement_path, 0, c.lines_per_burst, c.samples_per_burst);
            std::vector<double> times, means;
            for (int l = c.invalid_lines; l < c.lines_per_burst - c.invalid_lines; ++l) {
                double sum = 0;
                for (int s = c.invalid_samples; s < c.samples_per_burst - c.invalid_samples; ++s)
                    sum += std::abs(simtest::value(z[l][s]));
                times.push_back(sw.burst_start_s[0] - sw.burst_timing_error_s[0] + l * sw.azimuth_time_interval_s);
                means.push_back(sum);
            }
            const testsupport::SinusoidFit fit = testsupport::fit_sinusoid(times, means, c.amplitude_band_period_s);
            const double lines = fit.delay / sw.azimuth_time_interval_s;
            std::printf("date %d IW%d: bands %+.4f line off, contrast %.3f\n", d, k + 1, lines,
                        fit.amplitude / fit.mean);
            EXPECT_LT(std::fabs(lines), d == 0 ? 0.1 : 0.25);
            EXPECT_NEAR(fit.amplitude / fit.mean, c.amplitude_band_contrast, 0.02);
        }
}
