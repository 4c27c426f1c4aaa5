#include "coreg/burst_resample.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <cstring>

#include "coreg/fast_sincos.h"
#include "coreg/huge_pages.h"
#include "coreg/interp_kernel.h"
#include "foundation/gdal_image.h"
#include "foundation/proc_error.h"
#include "s1/records.h"

namespace {

using coreg_detail::sin_cos;

constexpr double kPi = 3.141592653589793;

// Per range sample kt, tref and fdc, with the step to the next sample, so that the
// reramp phase at a fractional sample interpolates them linearly.
struct ChirpSamples {
    struct Entry {
        double kt, tref, fdc, dkt, dtref, dfdc;
    };
    std::vector<Entry> e;
    explicit ChirpSamples(const BurstChirp& chirp)
    {
        const size_t n = chirp.dopplerRate_Hz_s.size();
        e.resize(n);
        auto fdc = [&](size_t s) { return chirp.dopplerCentroid_Hz.empty() ? 0.0 : chirp.dopplerCentroid_Hz[s]; };
        for (size_t s = 0; s < n; ++s) {
            const size_t t = s + 1 < n ? s + 1 : s;
            e[s] = { chirp.dopplerRate_Hz_s[s], chirp.derampReference_s[s], fdc(s),
                chirp.dopplerRate_Hz_s[t] - chirp.dopplerRate_Hz_s[s],
                chirp.derampReference_s[t] - chirp.derampReference_s[s], fdc(t) - fdc(s) };
        }
    }
};

void check_chirp(const BurstChirp& chirp, std::uint32_t samples)
{
    if (chirp.dopplerRate_Hz_s.size() != samples || chirp.derampReference_s.size() != samples
        || (!chirp.dopplerCentroid_Hz.empty() && chirp.dopplerCentroid_Hz.size() != samples))
        throw_proc_error("burst chirp has %zu Doppler rates, %zu reference times and %zu Doppler centroids for %u "
                         "samples \n",
            chirp.dopplerRate_Hz_s.size(), chirp.derampReference_s.size(), chirp.dopplerCentroid_Hz.size(), samples);
}

// phi at azimuth time eta (s from the burst's first line).
inline double chirp_phase(double kt, double tref, double fdc, double eta)
{
    const double d = eta - tref;
    return -kPi * d * (kt * d + 2.0 * fdc);
}

} // namespace

double BurstChirp::phase_rad(double line, int sample) const
{
    return chirp_phase(dopplerRate_Hz_s[sample], derampReference_s[sample],
        dopplerCentroid_Hz.empty() ? 0.0 : dopplerCentroid_Hz[sample], line * azimuthTimeInterval_s);
}

std::uint64_t count_covered(const matrix<real4>& secondaryLine)
{
    const long lines = secondaryLine.lines();
    const std::uint32_t pixels = secondaryLine.pixels();
    std::uint64_t n = 0;
#pragma omp parallel for schedule(static) reduction(+ : n)
    for (long i = 0; i < lines; ++i) {
        const real4* row = secondaryLine[static_cast<std::uint32_t>(i)];
        for (std::uint32_t j = 0; j < pixels; ++j) n += row[j] != 0.0f;
    }
    return n;
}

namespace {

// Lines of a deramp block: the chirp is evaluated exactly at a block's first line and
// carried to the next lines by complex rotations (below), so the error of the
// recurrence never grows past a block's length.
constexpr int kDerampBlockLines = 16;

// The deramp of lines l0 .. l1 - 1. phi is quadratic in the line, so with
//     e(l) = exp(i phi(l)),  r(l) = exp(i (phi(l + 1) - phi(l))),  q = exp(-2 pi i kt dt^2)
// e(l + 1) = e(l) r(l) and r(l + 1) = r(l) q: two complex products per sample and
// line, in double precision and vectorised across the samples, instead of a sine and a
// cosine. e, r and q are evaluated directly at l0 (the phase differences analytically,
// not as differences of phases of ~1e4 rad). Every block starts from its own exact
// values, so the result does not depend on how blocks are spread over threads.
template <int Unused>
inline __attribute__((always_inline)) void deramp_lines(const matrix<compli16>& burst, const BurstChirp& ch,
    const double* qr, const double* qi, double* er, double* ei, double* rr, double* ri, matrix<complr4>& out, int l0,
    int l1, int outRow)
{
    const std::uint32_t samples = burst.pixels();
    const double dt = ch.azimuthTimeInterval_s;
    const bool centroid = !ch.dopplerCentroid_Hz.empty();
    for (std::uint32_t s = 0; s < samples; ++s) {
        const double kt = ch.dopplerRate_Hz_s[s], fdc = centroid ? ch.dopplerCentroid_Hz[s] : 0.0;
        const double d = l0 * dt - ch.derampReference_s[s];
        sin_cos(chirp_phase(kt, ch.derampReference_s[s], fdc, l0 * dt), ei[s], er[s]);
        sin_cos(-kPi * kt * (2.0 * d * dt + dt * dt) - 2.0 * kPi * fdc * dt, ri[s], rr[s]);
    }
    for (int l = l0; l < l1; ++l) {
        const int16* in = reinterpret_cast<const int16*>(burst[static_cast<std::uint32_t>(l)]);
        float* dst = reinterpret_cast<float*>(out[static_cast<std::uint32_t>(outRow + l - l0)]);
        const int n = static_cast<int>(samples);
#pragma omp simd
        for (int s = 0; s < n; ++s) {
            const double re = in[2 * s], im = in[2 * s + 1];
            const double cr = er[s], ci = ei[s], dr = rr[s], di = ri[s];
            dst[2 * s] = static_cast<float>(re * cr - im * ci);
            dst[2 * s + 1] = static_cast<float>(re * ci + im * cr);
            er[s] = cr * dr - ci * di;
            ei[s] = cr * di + ci * dr;
            rr[s] = dr * qr[s] - di * qi[s];
            ri[s] = dr * qi[s] + di * qr[s];
        }
    }
}

using DerampLinesFunction = void (*)(const matrix<compli16>&, const BurstChirp&, const double*, const double*,
    double*, double*, double*, double*, matrix<complr4>&, int, int, int);

void deramp_lines_baseline(const matrix<compli16>& burst, const BurstChirp& ch, const double* qr, const double* qi,
    double* er, double* ei, double* rr, double* ri, matrix<complr4>& out, int l0, int l1, int outRow)
{
    deramp_lines<0>(burst, ch, qr, qi, er, ei, rr, ri, out, l0, l1, outRow);
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2,fma"))) void deramp_lines_avx2(const matrix<compli16>& burst, const BurstChirp& ch,
    const double* qr, const double* qi, double* er, double* ei, double* rr, double* ri, matrix<complr4>& out, int l0,
    int l1, int outRow)
{
    deramp_lines<0>(burst, ch, qr, qi, er, ei, rr, ri, out, l0, l1, outRow);
}
#endif

DerampLinesFunction deramp_lines_function()
{
#if defined(__x86_64__) && defined(__GNUC__)
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return deramp_lines_avx2;
#endif
    return deramp_lines_baseline;
}

} // namespace

namespace {

// Deramps lines first .. end - 1 of `burst` into rows 0 .. of `out` (blocks of
// kDerampBlockLines from `first`, in parallel).
void deramp_into(const matrix<compli16>& burst, const BurstChirp& ch, int first, int end, matrix<complr4>& out)
{
    const std::uint32_t samples = burst.pixels();
    if (end <= first || samples == 0) return;
    // The line-to-line rotation of r, the same for every block.
    std::vector<double> qr(samples), qi(samples);
    const double dt = ch.azimuthTimeInterval_s;
    for (std::uint32_t s = 0; s < samples; ++s)
        sin_cos(-2.0 * kPi * ch.dopplerRate_Hz_s[s] * dt * dt, qi[s], qr[s]);
    static const DerampLinesFunction derampLines = deramp_lines_function();
    const int blocks = (end - first + kDerampBlockLines - 1) / kDerampBlockLines;
#pragma omp parallel
    {
        // Kept by the thread between calls: the pair pipeline deramps band after band,
        // and a fresh block of this size per band and thread is mapped and faulted in
        // anew each time.
        thread_local std::vector<double> state;
        if (state.size() < 4 * static_cast<size_t>(samples)) state.resize(4 * static_cast<size_t>(samples));
        double* er = state.data();
        double* ei = er + samples;
        double* rr = ei + samples;
        double* ri = rr + samples;
#pragma omp for schedule(static)
        for (int b = 0; b < blocks; ++b) {
            const int l0 = first + b * kDerampBlockLines;
            derampLines(burst, ch, qr.data(), qi.data(), er, ei, rr, ri, out, l0,
                std::min(end, l0 + kDerampBlockLines), l0 - first);
        }
    }
}

} // namespace

DerampedBurst deramp_burst(const matrix<compli16>& burst, BurstChirp chirp)
{
    check_chirp(chirp, burst.pixels());
    DerampedBurst out;
    out.samples.resize(burst.lines(), burst.pixels());
    coreg_detail::advise_huge_pages(out.samples);
    out.chirp = std::move(chirp);
    deramp_into(burst, out.chirp, 0, static_cast<int>(burst.lines()), out.samples);
    return out;
}

void deramp_burst_lines(const matrix<compli16>& burst, const BurstChirp& chirp, int first, int end,
    DerampedBurst& band)
{
    check_chirp(chirp, burst.pixels());
    if (first < 0 || end < first || end > static_cast<int>(burst.lines()))
        throw_proc_error("lines %d .. %d are outside the burst of %u lines \n", first, end, burst.lines());
    const auto rows = static_cast<std::uint32_t>(end - first);
    if (band.samples.lines() < rows || band.samples.pixels() != burst.pixels())
        band.samples.resize(std::max(rows, 1u), burst.pixels());
    band.chirp = chirp;
    band.firstLine = first;
    band.burstLines = static_cast<int>(burst.lines());
    deramp_into(burst, band.chirp, first, end, band.samples);
}

void secondary_lines_reached(const matrix<real4>& secondaryLine, const matrix<real4>& secondaryPixel,
    std::uint32_t firstLine, std::uint32_t endLine, int taps, int Ls, int Ss, int& first, int& end)
{
    const int half = taps / 2 - 1;
    const float xLo = static_cast<float>(half), xHi = static_cast<float>(Ss - taps + 1 + half);
    const float yLo = static_cast<float>(half), yHi = static_cast<float>(Ls - taps + 1 + half);
    int lo = std::numeric_limits<int>::max(), hi = std::numeric_limits<int>::min();
    const long i0 = firstLine, i1 = std::min(endLine, secondaryLine.lines());
#pragma omp parallel for schedule(static) reduction(min : lo) reduction(max : hi)
    for (long i = i0; i < i1; ++i) {
        const real4* yl = secondaryLine[static_cast<std::uint32_t>(i)];
        const real4* xl = secondaryPixel[static_cast<std::uint32_t>(i)];
        for (std::uint32_t j = 0; j < secondaryLine.pixels(); ++j) {
            const float y = yl[j], x = xl[j];
            if (!(x >= xLo && x < xHi && y >= yLo && y < yHi)) continue;
            const int y0 = static_cast<int>(y);
            lo = std::min(lo, y0);
            hi = std::max(hi, y0);
        }
    }
    if (lo > hi) {
        first = end = 0;
        return;
    }
    first = lo - half;
    end = hi - half + taps;
}

namespace {

using v8f = float __attribute__((vector_size(32)));
using v8i = int __attribute__((vector_size(32)));
using coreg_detail::sin_cos4;
using coreg_detail::v4d;

// Per-thread work of one primary line: the interpolated (still deramped) values of the
// written pixels, their reramp phases and their pixel indices, padded to a multiple of
// four.
struct LineScratch {
    std::vector<double> zr, zi, phase;
    std::vector<std::uint32_t> at;
    // At least `pixels` + 4 entries each; grows only (kept between calls, see below).
    void reserve(std::uint32_t pixels)
    {
        if (at.size() >= pixels + 4u) return;
        zr.resize(pixels + 4u);
        zi.resize(pixels + 4u);
        phase.resize(pixels + 4u);
        at.resize(pixels + 4u);
    }
};

// Interpolation of one primary line. Taps is the table's tap count when known at
// compile time (8, the production table), 0 for any other count.
//
// First pass, pixel by pixel: the 8 x 8 sum in float32 (the deramped samples are
// float32 and their int16 source has 4-5 significant digits; a float sum of 64 terms
// keeps 6), and the reramp phase at (y, x) in double (it reaches 1e4 rad). Second
// pass, four pixels at a time: the sine and cosine of the phases and the reramp.
template <int Taps>
inline __attribute__((always_inline)) void interpolate_line(const SincTable& table, const DerampedBurst& burst,
    const ChirpSamples& chirp, const real4* yLine, const real4* xLine, complr4* out,
    std::uint32_t pixels, LineScratch& ls)
{
    const int taps = Taps > 0 ? Taps : table.taps();
    const int half = taps / 2 - 1;
    const int Ls = burst.lines();
    const int Ss = static_cast<int>(burst.samples.pixels());
    const int rowOffset = burst.firstLine;
    const std::ptrdiff_t rowStride = 2 * static_cast<std::ptrdiff_t>(Ss);
    // Usable band: every tap inside the burst. For even tap counts this is
    // half <= x < Ss - half - 1 (3 <= x < Ss - 4 for 8 taps).
    const float xLo = static_cast<float>(half), xHi = static_cast<float>(Ss - taps + 1 + half);
    const float yLo = static_cast<float>(half), yHi = static_cast<float>(Ls - taps + 1 + half);
    const float scale = static_cast<float>(table.positions() - 1);
    const double dt = burst.chirp.azimuthTimeInterval_s;

    int n = 0;
    for (std::uint32_t j = 0; j < pixels; ++j) {
        const float y = yLine[j], x = xLine[j];
        if (!(x >= xLo && x < xHi && y >= yLo && y < yHi)) continue;
        const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
        const float* wp = table.row(static_cast<int>(static_cast<double>((x - x0) * scale) + 0.5));
        const float* wl = table.row(static_cast<int>(static_cast<double>((y - y0) * scale) + 0.5));
        const int xs = x0 - half, ys = y0 - half - rowOffset;

        float zr = 0, zi = 0;
        if constexpr (Taps == 8) {
            // A row of 8 complex samples is two 8-float vectors (re im re im ...): the
            // line-weighted sum of the 8 rows first, then the pixel weights, each
            // duplicated for the real and imaginary parts.
            v8f w;
            std::memcpy(&w, wp, sizeof w);
            const v8f wlo = __builtin_shuffle(w, v8i { 0, 0, 1, 1, 2, 2, 3, 3 });
            const v8f whi = __builtin_shuffle(w, v8i { 4, 4, 5, 5, 6, 6, 7, 7 });
            v8f alo = {}, ahi = {};
            // The block is contiguous: row ys + m starts rowStride floats after row ys.
            const float* top = reinterpret_cast<const float*>(burst.samples[static_cast<std::uint32_t>(ys)] + xs);
#pragma GCC unroll 8
            for (int m = 0; m < 8; ++m) {
                const float* src = top + m * rowStride;
                v8f lo, hi;
                std::memcpy(&lo, src, sizeof lo);
                std::memcpy(&hi, src + 8, sizeof hi);
                alo += wl[m] * lo;
                ahi += wl[m] * hi;
            }
            const v8f t = alo * wlo + ahi * whi;
            zr = (t[0] + t[2]) + (t[4] + t[6]);
            zi = (t[1] + t[3]) + (t[5] + t[7]);
        } else {
            for (int m = 0; m < taps; ++m) {
                const complr4* src = burst.samples[static_cast<std::uint32_t>(ys + m)] + xs;
                float rr = 0, ri = 0;
                for (int k = 0; k < taps; ++k) {
                    rr += wp[k] * src[k].real();
                    ri += wp[k] * src[k].imag();
                }
                zr += wl[m] * rr;
                zi += wl[m] * ri;
            }
        }
        // Reramp phase at the interpolated position (y, x) itself.
        const ChirpSamples::Entry& ce = chirp.e[x0];
        const double fx = x - x0;
        ls.phase[n] = chirp_phase(
            ce.kt + fx * ce.dkt, ce.tref + fx * ce.dtref, ce.fdc + fx * ce.dfdc, static_cast<double>(y) * dt);
        ls.zr[n] = zr;
        ls.zi[n] = zi;
        ls.at[n] = j;
        ++n;
    }
    // Reramp: Z * exp(-i phase), four pixels at a time (the padding lanes compute
    // values that are not stored).
    for (int k = n; k < ((n + 3) & ~3); ++k) ls.phase[k] = ls.zr[k] = ls.zi[k] = 0;
    for (int k = 0; k < n; k += 4) {
        v4d ph, zr, zi, sn, cs;
        std::memcpy(&ph, &ls.phase[k], sizeof ph);
        std::memcpy(&zr, &ls.zr[k], sizeof zr);
        std::memcpy(&zi, &ls.zi[k], sizeof zi);
        sin_cos4(ph, sn, cs);
        for (int v = 0; v < 4; ++v)
            if (!(std::fabs(ph[v]) < 1e6)) sin_cos(ph[v], sn[v], cs[v]);
        const v4d re = zr * cs + zi * sn, im = zi * cs - zr * sn;
        for (int v = 0; v < 4 && k + v < n; ++v)
            out[ls.at[k + v]] = complr4(static_cast<float>(re[v]), static_cast<float>(im[v]));
    }
}

// The 8-tap line, compiled twice: for the x86-64 baseline (SSE2) and for AVX2 with
// FMA, chosen at run time. The body is the same.
using LineFunction = void (*)(const SincTable&, const DerampedBurst&, const ChirpSamples&, const real4*,
    const real4*, complr4*, std::uint32_t, LineScratch&);

void interpolate_line8_baseline(const SincTable& table, const DerampedBurst& burst, const ChirpSamples& chirp,
    const real4* yLine, const real4* xLine, complr4* out, std::uint32_t pixels, LineScratch& ls)
{
    interpolate_line<8>(table, burst, chirp, yLine, xLine, out, pixels, ls);
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2,fma"))) void interpolate_line8_avx2(const SincTable& table, const DerampedBurst& burst,
    const ChirpSamples& chirp, const real4* yLine, const real4* xLine, complr4* out,
    std::uint32_t pixels, LineScratch& ls)
{
    interpolate_line<8>(table, burst, chirp, yLine, xLine, out, pixels, ls);
}
#endif

LineFunction line8_function()
{
#if defined(__x86_64__) && defined(__GNUC__)
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return interpolate_line8_avx2;
#endif
    return interpolate_line8_baseline;
}

void interpolate_line_any(const SincTable& table, const DerampedBurst& burst, const ChirpSamples& chirp,
    const real4* yLine, const real4* xLine, complr4* out, std::uint32_t pixels, LineScratch& ls)
{
    interpolate_line<0>(table, burst, chirp, yLine, xLine, out, pixels, ls);
}

} // namespace

void interpolate_burst_lines(const SincTable& sincTable, const DerampedBurst& burst,
    const matrix<real4>& secondaryLine, const matrix<real4>& secondaryPixel, matrix<complr4>& resampled,
    std::uint32_t firstLine, std::uint32_t endLine, const std::function<void(std::uint32_t line)>& lineDone)
{
    if (!sincTable.built() || sincTable.taps() < 2) throw ProcError("please resample initilize first \n");
    if (secondaryLine.lines() != secondaryPixel.lines() || secondaryLine.pixels() != secondaryPixel.pixels())
        throw_proc_error("secondary line (%u x %u) and pixel (%u x %u) coordinates differ in size \n",
            secondaryLine.lines(), secondaryLine.pixels(), secondaryPixel.lines(), secondaryPixel.pixels());
    if (resampled.lines() != secondaryLine.lines() || resampled.pixels() != secondaryLine.pixels())
        throw_proc_error("resampled burst (%u x %u) and coordinates (%u x %u) differ in size \n", resampled.lines(),
            resampled.pixels(), secondaryLine.lines(), secondaryLine.pixels());
    if (firstLine > endLine || endLine > secondaryLine.lines())
        throw_proc_error("lines %u .. %u are outside the primary grid of %u lines \n", firstLine, endLine,
            secondaryLine.lines());
    check_chirp(burst.chirp, burst.samples.pixels());

    const ChirpSamples chirp(burst.chirp);
    const std::uint32_t pixels = secondaryLine.pixels();
    static const LineFunction line8 = line8_function();
    const LineFunction line = sincTable.taps() == 8 ? line8 : interpolate_line_any;
    const long first = firstLine, end = endLine;
#pragma omp parallel
    {
        // Kept by the thread between calls (the pair pipeline calls once per band of
        // lines): fresh blocks per call and thread would be mapped and faulted in anew.
        thread_local LineScratch scratch;
        scratch.reserve(pixels);
#pragma omp for schedule(dynamic, 2)
        for (long i = first; i < end; ++i) {
            const auto r = static_cast<std::uint32_t>(i);
            line(sincTable, burst, chirp, secondaryLine[r], secondaryPixel[r], resampled[r], pixels, scratch);
            if (lineDone) lineDone(r);
        }
    }
}

void interpolate_burst(const SincTable& sincTable, const DerampedBurst& burst, const matrix<real4>& secondaryLine,
    const matrix<real4>& secondaryPixel, matrix<complr4>& resampled)
{
    if (!sincTable.built() || sincTable.taps() < 2) throw ProcError("please resample initilize first \n");
    if (secondaryLine.lines() != secondaryPixel.lines() || secondaryLine.pixels() != secondaryPixel.pixels())
        throw_proc_error("secondary line (%u x %u) and pixel (%u x %u) coordinates differ in size \n",
            secondaryLine.lines(), secondaryLine.pixels(), secondaryPixel.lines(), secondaryPixel.pixels());
    check_chirp(burst.chirp, burst.samples.pixels());
    resampled.resize(secondaryLine.lines(), secondaryLine.pixels());
    interpolate_burst_lines(sincTable, burst, secondaryLine, secondaryPixel, resampled, 0, secondaryLine.lines());
}

bool resample_burst(const SincTable& sincTable, const SubswathRecord& secondarySubswath, int secondaryBurst,
    const std::string& secondarySlcPath, const matrix<real4>& secondaryLine, const matrix<real4>& secondaryPixel,
    matrix<complr4>& resampled)
{
    if (count_covered(secondaryLine) < kMinCoveredPositions) return false;

    const SubswathRecord& sw = secondarySubswath;
    if (secondaryBurst < 0 || static_cast<size_t>(secondaryBurst) >= sw.dopplerRate.size()
        || static_cast<size_t>(secondaryBurst) >= sw.derampReference.size()
        || static_cast<size_t>(secondaryBurst) >= sw.dopplerCentroid.size())
        throw_proc_error("no Doppler rate, deramp reference or Doppler centroid for burst %d \n", secondaryBurst);
    if (sw.linesPerBurst < 1 || sw.samplesPerBurst < 1)
        throw_proc_error("burst size %d x %d is not valid \n", sw.linesPerBurst, sw.samplesPerBurst);

    BurstChirp chirp;
    chirp.dopplerRate_Hz_s = sw.dopplerRate[secondaryBurst];
    chirp.derampReference_s = sw.derampReference[secondaryBurst];
    chirp.dopplerCentroid_Hz = sw.dopplerCentroid[secondaryBurst];
    chirp.azimuthTimeInterval_s = sw.azimuthTimeInterval;

    DerampedBurst deramped;
    {
        matrix<compli16> raw(sw.linesPerBurst, sw.samplesPerBurst);
        GdalImage image;
        image.openRead(secondarySlcPath);
        image.readBlock(0, secondaryBurst * sw.linesPerBurst, sw.samplesPerBurst, sw.linesPerBurst, raw);
        image.close();
        deramped = deramp_burst(raw, std::move(chirp));
    } // the int16 burst is freed here
    interpolate_burst(sincTable, deramped, secondaryLine, secondaryPixel, resampled);
    return true;
}
