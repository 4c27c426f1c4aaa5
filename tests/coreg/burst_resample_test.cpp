// Burst resampling checked against analytic fields: a band-limited field times a TOPS
// azimuth chirp, stored as complex int16, resampled at known fractional positions and
// compared with the continuous field at those positions.
#include <gtest/gtest.h>

#include <gdal.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

#include "coreg/burst_resample.h"
#include "coreg/fast_sincos.h"
#include "coreg/interp_kernel.h"
#include "foundation/proc_error.h"
#include "s1/records.h"
#include "test_support.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDt = 2.055556e-3; // Sentinel-1 IW line interval, s

SincTable sinc_table(int taps)
{
    SincTable t;
    t.setSize(taps, 512);
    t.build();
    return t;
}

SincTable table8() { return sinc_table(8); }

// A band-limited complex field: a sum of plane waves with random amplitudes and
// frequencies inside |fy| < by/2, |fx| < bx/2 (cycles per line / per sample), so it
// can be evaluated exactly at any continuous position.
struct BandLimitedField {
    struct Wave {
        std::complex<double> a;
        double fy, fx;
    };
    std::vector<Wave> waves;
    BandLimitedField(int n, double by, double bx, unsigned seed)
    {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> u(-0.5, 0.5), ph(0, 2 * kPi);
        for (int k = 0; k < n; ++k) waves.push_back({ std::polar(300.0, ph(rng)), u(rng) * by, u(rng) * bx });
    }
    std::complex<double> at(double y, double x) const
    {
        std::complex<double> v = 0;
        for (const Wave& w : waves) v += w.a * std::polar(1.0, 2 * kPi * (w.fy * y + w.fx * x));
        return v;
    }
};

// TOPS chirp with a Doppler-centroid rate, reference time and data Doppler centroid
// varying linearly in range, so that they (and the chirp phase) are defined at
// fractional samples too.
struct Chirp {
    double kt0, kt1, tr0, tr1; // kt = kt0 + kt1 * s [Hz/s], tref = tr0 + tr1 * s [s]
    double fdc0 = 0, fdc1 = 0; // fdc = fdc0 + fdc1 * s [Hz]
    double phase(double y, double x) const
    {
        const double d = y * kDt - (tr0 + tr1 * x);
        return -kPi * (kt0 + kt1 * x) * d * d - 2 * kPi * (fdc0 + fdc1 * x) * d;
    }
    BurstChirp sampled(int samples) const
    {
        BurstChirp c;
        c.azimuthTimeInterval_s = kDt;
        for (int s = 0; s < samples; ++s) {
            c.dopplerRate_Hz_s.push_back(kt0 + kt1 * s);
            c.derampReference_s.push_back(tr0 + tr1 * s);
            c.dopplerCentroid_Hz.push_back(fdc0 + fdc1 * s);
        }
        return c;
    }
};

// The stored burst: field times exp(-i phase) (the raw TOPS data carry the sweep),
// rounded to complex int16.
matrix<compli16> stored_burst(int lines, int samples, const BandLimitedField& f, const Chirp& ch)
{
    matrix<compli16> m(lines, samples);
    for (int l = 0; l < lines; ++l)
        for (int s = 0; s < samples; ++s) {
            const std::complex<double> v = f.at(l, s) * std::polar(1.0, -ch.phase(l, s));
            m(l, s) = { static_cast<int16>(std::lround(v.real())), static_cast<int16>(std::lround(v.imag())) };
        }
    return m;
}

// Coherence of a resampled burst with the field times the chirp at the positions it
// was resampled at; also the relative rms error and, when asked, the phase of their
// cross product (the mean phase error).
double compare_with_field(const matrix<complr4>& out, const matrix<real4>& yl, const matrix<real4>& xl,
    const BandLimitedField& field, const Chirp& chirp, double& relRms, double* bias = nullptr)
{
    std::complex<double> cross = 0;
    double pr = 0, pt = 0, pe = 0;
    for (std::uint32_t i = 0; i < out.lines(); ++i)
        for (std::uint32_t j = 0; j < out.pixels(); ++j) {
            const double y = yl(i, j), x = xl(i, j);
            const std::complex<double> truth = field.at(y, x) * std::polar(1.0, -chirp.phase(y, x));
            const std::complex<double> r(out(i, j).real(), out(i, j).imag());
            cross += r * std::conj(truth);
            pr += std::norm(r);
            pt += std::norm(truth);
            pe += std::norm(r - truth);
        }
    relRms = std::sqrt(pe / pt);
    if (bias) *bias = std::arg(cross);
    return std::abs(cross) / std::sqrt(pr * pt);
}

// Uniform random samples in -2000 .. 2000 (real and imaginary parts).
matrix<compli16> random_burst(int lines, int samples, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> v(-2000, 2000);
    matrix<compli16> raw(lines, samples);
    for (compli16& s : raw) s = { static_cast<int16>(v(rng)), static_cast<int16>(v(rng)) };
    return raw;
}

std::complex<double> c16(compli16 v) { return { static_cast<double>(v.re), static_cast<double>(v.im) }; }

TEST(BurstResample, RampedBandLimitedBurstMatchesTheFieldAtShiftedPositions)
{
    const int Ls = 800, Ss = 80, L = 700, S = 50;
    // Azimuth band 0.7 of the PRF (Sentinel-1 IW: 327 Hz of 486 Hz), range band 0.8.
    const BandLimitedField field(120, 0.7, 0.8, 7);
    // kt ~ 1700 Hz/s over 800 lines (1.6 s): the Doppler centroid sweeps +-2.8 PRF, so
    // the raw samples are aliased in azimuth and interpolation works only after
    // deramping.
    const Chirp chirp { 1650.0, 0.5, Ls * kDt / 2, 2e-5 };
    const matrix<compli16> raw = stored_burst(Ls, Ss, field, chirp);

    // Secondary positions of the primary pixels: an offset with a small linear drift
    // in both directions, so the fractions sweep the whole table.
    matrix<real4> yl(L, S), xl(L, S);
    for (int i = 0; i < L; ++i)
        for (int j = 0; j < S; ++j) {
            yl(i, j) = static_cast<float>(17.371 + 1.0013 * i + 0.0031 * j);
            xl(i, j) = static_cast<float>(21.583 + 0.9987 * j + 0.0027 * i);
        }

    const SincTable table = table8();
    auto compare = [&](const matrix<complr4>& out, double& relRms) {
        return compare_with_field(out, yl, xl, field, chirp, relRms);
    };

    matrix<complr4> out;
    interpolate_burst(table, deramp_burst(raw, chirp.sampled(Ss)), yl, xl, out);
    ASSERT_EQ(out.lines(), static_cast<std::uint32_t>(L));
    ASSERT_EQ(out.pixels(), static_cast<std::uint32_t>(S));
    double relRms = 0;
    const double coherence = compare(out, relRms);
    std::printf("ramped band-limited burst: coherence %.6f, relative rms error %.4f\n", coherence, relRms);
    EXPECT_GT(coherence, 0.99);
    // The 8-tap rectangular-window sinc, normalised to unit sum, has an in-band gain
    // ripple of up to ~1.2 per axis at fraction 0.5; the rms error is that amplitude
    // ripple, not a phase error (hence the coherence near 1).
    EXPECT_LT(relRms, 0.25);

    // The same burst interpolated without removing its sweep: the aliased azimuth
    // spectrum is destroyed, which shows that the test's ramp is a real one.
    BurstChirp flat = chirp.sampled(Ss);
    flat.dopplerRate_Hz_s.assign(Ss, 0.0);
    matrix<complr4> unramped;
    interpolate_burst(table, deramp_burst(raw, flat), yl, xl, unramped);
    double ignored = 0;
    const double coherenceFlat = compare(unramped, ignored);
    std::printf("same burst without deramping: coherence %.4f\n", coherenceFlat);
    EXPECT_LT(coherenceFlat, 0.5);
}

// A burst whose data carry a Doppler centroid of up to 150 Hz (varying in range): with
// the centroid demodulated before the interpolation and put back at the interpolated
// position, the result matches the field there at every centroid, without a phase
// bias. Deramped with the quadratic sweep alone, the spectrum of a 150 Hz burst (band
// 0.65 PRF) reaches past half the PRF and the interpolation folds it.
TEST(BurstResample, DopplerCentroidIsDemodulatedBeforeTheInterpolation)
{
    const int Ls = 300, Ss = 60, L = 260, S = 40;
    const BandLimitedField field(120, 0.65, 0.8, 5);
    matrix<real4> yl(L, S), xl(L, S);
    for (int i = 0; i < L; ++i)
        for (int j = 0; j < S; ++j) {
            yl(i, j) = static_cast<float>(9.213 + 1.00137 * i + 0.0071 * j);
            xl(i, j) = static_cast<float>(7.847 + 0.9991 * j + 0.0023 * i);
        }
    SincTable table;
    table.setSize(kResampleTableTaps, kResampleTablePositions);
    table.build();
    for (const double centroid : { 0.0, 50.0, 100.0, 150.0 }) {
        SCOPED_TRACE(centroid);
        // The field is the demodulated signal: the stored data sweep around fdc.
        const Chirp chirp { 1650.0, 0.5, Ls * kDt / 2, 2e-5, centroid - 14.0, 0.5 };
        const matrix<compli16> raw = stored_burst(Ls, Ss, field, chirp);
        auto compare = [&](const BurstChirp& used, double& bias) {
            matrix<complr4> out;
            interpolate_burst(table, deramp_burst(raw, used), yl, xl, out);
            double relRms = 0;
            return compare_with_field(out, yl, xl, field, chirp, relRms, &bias);
        };
        double bias = 0, biasQuadratic = 0;
        const double coherence = compare(chirp.sampled(Ss), bias);
        BurstChirp quadratic = chirp.sampled(Ss);
        quadratic.dopplerCentroid_Hz.clear();
        const double coherenceQuadratic = compare(quadratic, biasQuadratic);
        std::printf("centroid %5.1f Hz: coherence %.5f, phase bias %+.5f rad demodulated; %.5f, %+.5f rad with the "
                    "quadratic deramp only\n",
            centroid, coherence, bias, coherenceQuadratic, biasQuadratic);
        EXPECT_GT(coherence, 0.995);
        EXPECT_LT(std::fabs(bias), 0.003);
        if (centroid == 150.0) {
            EXPECT_LT(coherenceQuadratic, 0.95);
        }
    }
}

// At integer positions (fraction 0, table row 0) the stored sample comes back, the
// deramp and reramp phases cancelling; a fraction of 0.9995 rounds to row 511 and
// returns the next sample. For the production 8 taps and for another tap count.
TEST(BurstResample, IntegerPositionsReturnTheStoredSample)
{
    for (const int taps : { 8, 10 }) {
        const int Ls = 40, Ss = 50;
        const BandLimitedField field(30, 0.7, 0.8, 3);
        const Chirp chirp { 1700.0, 1.0, Ls * kDt / 2, 1e-4 };
        const matrix<compli16> raw = stored_burst(Ls, Ss, field, chirp);
        matrix<real4> yl(20, 30), xl(20, 30);
        for (int i = 0; i < 20; ++i)
            for (int j = 0; j < 30; ++j) {
                yl(i, j) = static_cast<float>(5 + i);
                xl(i, j) = (j % 2 == 0) ? static_cast<float>(4 + j) : static_cast<float>(4 + j - 1 + 0.9995);
            }
        matrix<complr4> out;
        interpolate_burst(sinc_table(taps), deramp_burst(raw, chirp.sampled(Ss)), yl, xl, out);
        for (int i = 0; i < 20; ++i)
            for (int j = 0; j < 30; ++j) {
                const std::complex<double> want = c16(raw(5 + i, 4 + j));
                const std::complex<double> got(out(i, j).real(), out(i, j).imag());
                ASSERT_LT(std::abs(got - want), 1e-3 * (1 + std::abs(want))) << taps << ": " << i << " " << j;
            }
    }
}

// With kt = 0 the result is the plain separable sinc interpolation of the stored
// samples, whatever the reference times.
TEST(BurstResample, ZeroDopplerRateGivesPlainSincInterpolation)
{
    const int Ls = 30, Ss = 40;
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> v(-2000, 2000);
    matrix<compli16> raw(Ls, Ss);
    for (compli16& s : raw) s = { static_cast<int16>(v(rng)), static_cast<int16>(v(rng)) };
    BurstChirp chirp;
    chirp.azimuthTimeInterval_s = kDt;
    chirp.dopplerRate_Hz_s.assign(Ss, 0.0);
    std::uniform_real_distribution<double> t(0, 0.5);
    for (int s = 0; s < Ss; ++s) chirp.derampReference_s.push_back(t(rng));

    std::uniform_real_distribution<double> fy(3, Ls - 4), fx(3, Ss - 4);
    matrix<real4> yl(10, 12), xl(10, 12);
    for (real4& y : yl) y = static_cast<float>(fy(rng));
    for (real4& x : xl) x = static_cast<float>(fx(rng));
    matrix<complr4> out;
    interpolate_burst(table8(), deramp_burst(raw, chirp), yl, xl, out);

    // Normalised truncated sinc at the nearest of 512 tabulated fractions.
    auto weights = [](double pos, int& base) {
        base = static_cast<int>(pos);
        const double f = std::floor((pos - base) * 511 + 0.5) / 511;
        std::vector<double> w(8);
        double sum = 0;
        for (int k = 0; k < 8; ++k) {
            const double x = k - 3 - f;
            w[k] = x == 0 ? 1 : std::sin(kPi * x) / (kPi * x);
            if (std::fabs(x) == 4) w[k] *= 0.5;
            sum += w[k];
        }
        for (double& x : w) x /= sum;
        return w;
    };
    for (std::uint32_t i = 0; i < yl.lines(); ++i)
        for (std::uint32_t j = 0; j < yl.pixels(); ++j) {
            int y0, x0;
            const std::vector<double> wl = weights(yl(i, j), y0), wp = weights(xl(i, j), x0);
            std::complex<double> want = 0;
            for (int m = 0; m < 8; ++m)
                for (int n = 0; n < 8; ++n) want += wl[m] * wp[n] * c16(raw(y0 - 3 + m, x0 - 3 + n));
            const std::complex<double> got(out(i, j).real(), out(i, j).imag());
            ASSERT_LT(std::abs(got - want), 2e-3) << i << " " << j;
        }
}

// The deramp of a band of lines equals the stored samples times exp(i phi) evaluated
// directly (the deramp carries phi from line to line by rotations), and interpolating
// from the band of lines a set of primary lines reaches gives what the whole burst
// gives.
TEST(BurstResample, BandOfLinesDerampsAndInterpolatesAsTheWholeBurst)
{
    const int Ls = 120, Ss = 30;
    const matrix<compli16> raw = random_burst(Ls, Ss, 13);
    Chirp ch { 1700.0, 0.8, 0.05, 1e-4 };
    ch.fdc0 = -120.0;
    ch.fdc1 = 3.0;
    const BurstChirp chirp = ch.sampled(Ss);

    const DerampedBurst whole = deramp_burst(raw, chirp);
    DerampedBurst band;
    deramp_burst_lines(raw, chirp, 37, 95, band);
    EXPECT_EQ(band.firstLine, 37);
    EXPECT_EQ(band.lines(), Ls);
    double worst = 0;
    for (int l = 0; l < Ls; ++l)
        for (int s = 0; s < Ss; ++s) {
            const std::complex<double> want = c16(raw(l, s)) * std::polar(1.0, ch.phase(l, s));
            worst = std::max(worst, std::abs(std::complex<double>(whole.samples(l, s)) - want));
            if (l >= 37 && l < 95)
                worst = std::max(worst, std::abs(std::complex<double>(band.samples(l - 37, s)) - want));
        }
    // The rotations are carried in float32 over 16 lines: a few millionths of the values
    // (up to ~2800 here), far below the int16 samples' own rounding of 0.5.
    EXPECT_LT(worst, 2e-2);

    // Primary lines 2..5 reach secondary lines 40.3 .. 90.8: the taps read 37 .. 94.
    matrix<real4> yl(8, 6), xl(8, 6);
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 6; ++j) {
            yl(i, j) = i >= 2 && i <= 5 ? static_cast<float>(40.3 + (i - 2) * 16.0 + j * 0.5 + (i == 5 ? 2.5 - j * 0.5 : 0)) : 0.0f;
            xl(i, j) = static_cast<float>(4.2 + 4.1 * j);
        }
    int first = -1, end = -1;
    secondary_lines_reached(yl, xl, 0, 8, 8, Ls, Ss, first, end);
    EXPECT_EQ(first, 37);
    EXPECT_EQ(end, 95);
    secondary_lines_reached(yl, xl, 6, 8, 8, Ls, Ss, first, end);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(end, 0);

    matrix<complr4> fromWhole, fromBand(8, 6);
    interpolate_burst(table8(), whole, yl, xl, fromWhole);
    interpolate_burst_lines(table8(), band, yl, xl, fromBand, 0, 8);
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 6; ++j) {
            if (i < 2 || i > 5) {
                ASSERT_EQ(fromBand(i, j), complr4(0, 0));
            }
            ASSERT_LT(std::abs(fromBand(i, j) - fromWhole(i, j)), 2e-3f * (1 + std::abs(fromWhole(i, j)))) << i << " " << j;
        }
    EXPECT_THROW(deramp_burst_lines(raw, chirp, 100, Ls + 1, band), ProcError);
}

// The pair pipeline's form: bands of primary lines in one loop each, the lines a band
// reaches deramped one loop ahead in units of lines and samples, stretches of pixels
// interpolated and rotated by reramp and geometric phase at once. It must give the
// whole burst's interpolation times exp(i phase), write exactly 0 where no kernel
// fits (whatever the output held before), and report every pixel once.
TEST(BurstResample, BandsInOneLoopGiveTheWholeBurstRotatedByThePhase)
{
    // Wider than one deramp strip and one interpolation stretch.
    const int Ls = 60, Ss = 4300, L = 23, S = 4400;
    const matrix<compli16> raw = random_burst(Ls, Ss, 21);
    std::mt19937 rng(22);
    std::uniform_real_distribution<float> ph(-3.1f, 3.1f);
    Chirp ch { 1700.0, 0.01, 0.06, 1e-6 };
    ch.fdc0 = -80.0;
    ch.fdc1 = 0.02;
    const BurstChirp chirp = ch.sampled(Ss);
    // The first two lines and the last fall outside the burst's usable lines, the last
    // ~50 pixels outside its usable samples.
    matrix<real4> yl(L, S), xl(L, S), phase(L, S);
    for (int i = 0; i < L; ++i)
        for (int j = 0; j < S; ++j) {
            yl(i, j) = static_cast<float>(-2.0 + 2.7 * i + 3e-4 * j);
            xl(i, j) = static_cast<float>(1.3 + 0.9871 * j + 0.05 * i);
            phase(i, j) = ph(rng);
        }
    const SincTable table = table8();
    matrix<complr4> whole;
    interpolate_burst(table, deramp_burst(raw, chirp), yl, xl, whole);

    matrix<complr4> out(L, S);
    out.fill(complr4(7, 7));
    const BandResampler resampler(table, raw, chirp);
    DerampedBurst bands[2];
    std::vector<int> reported(static_cast<size_t>(L) * S, 0);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> started, done;
    BandHooks hooks;
    hooks.bandStart = [&](std::uint32_t r0, std::uint32_t r1) { started.emplace_back(r0, r1); };
    hooks.bandDone = [&](std::uint32_t r0, std::uint32_t r1) { done.emplace_back(r0, r1); };
    hooks.stretchDone = [&](std::uint32_t i, std::uint32_t j0, std::uint32_t j1) {
        for (std::uint32_t j = j0; j < j1; ++j) ++reported[static_cast<size_t>(i) * S + j];
    };
    resample_in_bands(resampler, yl, xl, &phase, out, 5, bands, hooks);

    const std::vector<std::pair<std::uint32_t, std::uint32_t>> bandRows { { 0, 5 }, { 5, 10 }, { 10, 15 },
        { 15, 20 }, { 20, 23 } };
    EXPECT_EQ(started, bandRows);
    EXPECT_EQ(done, bandRows);
    long covered = 0;
    for (int i = 0; i < L; ++i)
        for (int j = 0; j < S; ++j) {
            ASSERT_EQ(reported[static_cast<size_t>(i) * S + j], 1) << i << " " << j;
            const float y = yl(i, j), x = xl(i, j);
            if (!(y >= 3 && y < Ls - 4 && x >= 3 && x < Ss - 4)) {
                ASSERT_EQ(out(i, j), complr4(0, 0)) << i << " " << j;
                continue;
            }
            ++covered;
            const std::complex<double> want
                = std::complex<double>(whole(i, j)) * std::polar(1.0, static_cast<double>(phase(i, j)));
            ASSERT_LT(std::abs(std::complex<double>(out(i, j)) - want), 2e-3 * (1 + std::abs(want))) << i << " " << j;
        }
    EXPECT_GT(covered, long(L - 3) * (S - 60));
    EXPECT_LT(covered, long(L - 3) * (S - 40));

    matrix<real4> shortPhase(L - 1, S);
    EXPECT_THROW(resample_in_bands(resampler, yl, xl, &shortPhase, out, 5, bands), ProcError);
}

// The four-lane sine and cosine used by the reramp, against the C library, at
// quadrant edges, both signs and the phases of a burst's chirp (up to ~1e5 rad).
TEST(BurstResample, FourLaneSineAndCosineMatchTheLibrary)
{
    const double q = kPi / 4;
    const double phases[] = { 0.0, q, -q, 3 * q, -3 * q, 2 * q, -2 * q, 1e-9, 0.7, -2.9, 12345.678, -9876.54321,
        1.25e5 + 0.1, -3.3e5, 9.99e5, 7 * q + 1e-12 };
    for (size_t k = 0; k < std::size(phases); k += 4) {
        const coreg_detail::v4d x = { phases[k], phases[k + 1], phases[k + 2], phases[k + 3] };
        coreg_detail::v4d sn, cs;
        coreg_detail::sin_cos4(x, sn, cs);
        for (int v = 0; v < 4; ++v) {
            EXPECT_NEAR(sn[v], std::sin(x[v]), 2e-15 * (1 + std::fabs(x[v]) * 1e-6)) << x[v];
            EXPECT_NEAR(cs[v], std::cos(x[v]), 2e-15 * (1 + std::fabs(x[v]) * 1e-6)) << x[v];
        }
    }
}

// The usable band is 3 <= x < Ss - 4 and 3 <= y < Ls - 4 (float comparisons); other
// pixels keep what the output held.
TEST(BurstResample, OnlyPositionsInsideTheBandAreWritten)
{
    const int Ls = 16, Ss = 20;
    matrix<compli16> raw(Ls, Ss);
    raw.fill({ 100, 0 });
    BurstChirp chirp;
    chirp.azimuthTimeInterval_s = kDt;
    chirp.dopplerRate_Hz_s.assign(Ss, 1700.0);
    chirp.derampReference_s.assign(Ss, Ls * kDt / 2);
    const DerampedBurst d = deramp_burst(raw, chirp);

    const float below = std::nextafter(static_cast<float>(Ss - 4), 0.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float y, x;
        bool used;
    };
    const std::vector<Case> cases = {
        { 5, 3.0f, true },
        { 5, 2.999f, false },
        { 5, static_cast<float>(Ss - 4), false },
        { 5, below, true },
        { 3.0f, 7, true },
        { 2.999f, 7, false },
        { static_cast<float>(Ls - 4), 7, false },
        { std::nextafter(static_cast<float>(Ls - 4), 0.0f), 7, true },
        { 0, 0, false },
        { nan, 7, false },
        { 5, nan, false },
        { 5, -4.0f, false },
    };
    matrix<real4> yl(1, static_cast<std::uint32_t>(cases.size())), xl(1, yl.pixels());
    for (size_t k = 0; k < cases.size(); ++k) {
        yl(0, k) = cases[k].y;
        xl(0, k) = cases[k].x;
    }
    const complr4 untouched(-7.0f, -7.0f);
    matrix<complr4> out(1, yl.pixels());
    out.fill(untouched);
    interpolate_burst(table8(), d, yl, xl, out);
    for (size_t k = 0; k < cases.size(); ++k) {
        if (cases[k].used)
            EXPECT_NEAR(std::abs(out(0, k)), 100.0f, 1e-2f) << "case " << k;
        else
            EXPECT_EQ(out(0, k), untouched) << "case " << k;
    }
}

TEST(BurstResample, MismatchedInputsAndUnbuiltTableThrow)
{
    matrix<compli16> raw(16, 20);
    BurstChirp chirp;
    chirp.azimuthTimeInterval_s = kDt;
    chirp.dopplerRate_Hz_s.assign(19, 0.0);
    chirp.derampReference_s.assign(20, 0.0);
    EXPECT_THROW(deramp_burst(raw, chirp), ProcError);
    chirp.dopplerRate_Hz_s.assign(20, 0.0);
    const DerampedBurst d = deramp_burst(raw, chirp);
    matrix<real4> a(4, 5), b(4, 6);
    matrix<complr4> out;
    EXPECT_THROW(interpolate_burst(table8(), d, a, b, out), ProcError);
    SincTable unbuilt;
    unbuilt.setSize(8, 512);
    try {
        interpolate_burst(unbuilt, d, a, a, out);
        FAIL();
    } catch (const ProcError& e) {
        EXPECT_STREQ(e.what(), "please resample initilize first \n");
    }
}

// Two bursts stacked in one complex int16 GeoTIFF, as in a measurement file.
void write_cint16(const std::string& path, const matrix<compli16>& m)
{
    GDALAllRegister();
    GDALDriverH drv = GDALGetDriverByName("GTiff");
    ASSERT_NE(drv, nullptr);
    GDALDatasetH ds = GDALCreate(drv, path.c_str(), static_cast<int>(m.pixels()), static_cast<int>(m.lines()), 1,
                                 GDT_CInt16, nullptr);
    ASSERT_NE(ds, nullptr);
    const CPLErr err = GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Write, 0, 0, static_cast<int>(m.pixels()),
                                    static_cast<int>(m.lines()), const_cast<compli16*>(m.data()),
                                    static_cast<int>(m.pixels()), static_cast<int>(m.lines()), GDT_CInt16, 0, 0);
    ASSERT_EQ(err, CE_None);
    GDALClose(ds);
}

// The whole step on a measurement file: fewer than 500 covered positions returns
// false without touching the file (which does not even exist); with 500 the chosen
// burst of the stack is read and resampled.
TEST(BurstResample, ReadsTheChosenBurstOnlyWhenTheBurstsOverlap)
{
    const int Ls = 24, Ss = 40, bursts = 2;
    SubswathRecord sw;
    sw.linesPerBurst = Ls;
    sw.samplesPerBurst = Ss;
    sw.azimuthTimeInterval = kDt;
    sw.burstCount = bursts;
    sw.numberOfLines = Ls * bursts;
    sw.numberOfSamples = Ss;
    sw.dopplerRate = ListArray<double>::create(bursts, Ss, 1700.0);
    sw.derampReference = ListArray<double>::create(bursts, Ss, Ls * kDt / 2);
    sw.dopplerCentroid = ListArray<double>::create(bursts, Ss, -120.0);

    matrix<compli16> stack(Ls * bursts, Ss);
    for (int l = 0; l < Ls * bursts; ++l)
        for (int s = 0; s < Ss; ++s) stack(l, s) = { static_cast<int16>(l * 100 + s), static_cast<int16>(-s) };
    testsupport::TempDir dir;
    const std::string tif = dir / "measurement.tiff";
    write_cint16(tif, stack);

    const SincTable table = table8();
    matrix<real4> yl(25, 20), xl(25, 20);
    for (std::uint32_t k = 0; k < 499; ++k) {
        yl.data()[k] = static_cast<float>(4 + k % 16);
        xl.data()[k] = static_cast<float>(5 + k % 30);
    }
    matrix<complr4> out(25, 20);
    EXPECT_FALSE(resample_burst(table, sw, 1, dir / "missing.tiff", yl, xl, out));
    for (const complr4& v : out) ASSERT_EQ(v, complr4(0, 0));

    yl.data()[499] = 4;
    xl.data()[499] = 5;
    try {
        resample_burst(table, sw, 1, dir / "missing.tiff", yl, xl, out);
        FAIL() << "missing raster accepted";
    } catch (const ProcError& e) {
        EXPECT_EQ(std::string(e.what()), "can not open image file: " + (dir / "missing.tiff") + " \n");
    }
    ASSERT_TRUE(resample_burst(table, sw, 1, tif, yl, xl, out));
    for (std::uint32_t k = 0; k < 500; ++k) {
        const int l = static_cast<int>(yl.data()[k]), s = static_cast<int>(xl.data()[k]);
        const std::complex<double> want = c16(stack(Ls + l, s));
        const std::complex<double> got(out.data()[k].real(), out.data()[k].imag());
        ASSERT_LT(std::abs(got - want), 1e-3 * (1 + std::abs(want))) << k;
    }
    EXPECT_THROW(resample_burst(table, sw, 2, tif, yl, xl, out), ProcError);
}

} // namespace
