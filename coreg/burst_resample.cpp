#include "coreg/burst_resample.h"

#include <algorithm>
#include <chrono>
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
#include "s1/safe_reader.h"

#include <omp.h>

namespace {

using coreg_detail::sin_cos;

constexpr double kPi = 3.141592653589793;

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

BurstValidWindow burst_valid_window(const SubswathRecord& subswath, int burst)
{
    if (burst < 0 || burst >= subswath.burstCount) throw_proc_error("burst %d outside 1..%d \n", burst + 1,
                                                                     subswath.burstCount);
    if (!subswath.firstValidSampleLists || !subswath.lastValidSampleLists) {
        // A record made without the annotation's lists: the whole burst holds data.
        BurstValidWindow whole;
        whole.lastLine = subswath.linesPerBurst - 1;
        whole.lastSample = subswath.samplesPerBurst - 1;
        return whole;
    }
    if (static_cast<std::size_t>(burst) >= subswath.firstValidSampleLists.size() ||
        static_cast<std::size_t>(burst) >= subswath.lastValidSampleLists.size())
        throw_proc_error("burst %d has no valid-sample list \n", burst + 1);
    const std::vector<int>& first = subswath.firstValidSampleLists[static_cast<std::size_t>(burst)];
    const std::vector<int>& last = subswath.lastValidSampleLists[static_cast<std::size_t>(burst)];
    BurstValidWindow w;
    w.firstSample = std::numeric_limits<int>::min();
    w.lastSample = std::numeric_limits<int>::max();
    w.firstLine = -1;
    for (std::size_t line = 0; line < first.size() && line < last.size(); ++line) {
        if (first[line] < 0 || last[line] < 0) continue;
        if (w.firstLine < 0) w.firstLine = static_cast<int>(line);
        w.lastLine = static_cast<int>(line);
        w.firstSample = std::max(w.firstSample, first[line]);
        w.lastSample = std::min(w.lastSample, last[line]);
    }
    if (w.firstLine < 0) throw_proc_error("burst %d has no valid line \n", burst + 1);
    return w;
}

void restrict_to_kernel_support(matrix<real4>& secondaryLine, matrix<real4>& secondaryPixel,
                                const BurstValidWindow& valid, int taps)
{
    if (secondaryLine.lines() != secondaryPixel.lines() || secondaryLine.pixels() != secondaryPixel.pixels())
        throw ProcError("the secondary line and pixel grids differ in size \n");
    // The usable band of interpolate_burst with the valid window in place of the whole
    // burst: taps x0 - half .. x0 - half + taps - 1 around x0 = floor(x).
    const int half = taps / 2 - 1;
    const float xLo = static_cast<float>(valid.firstSample + half);
    const float xHi = static_cast<float>(valid.lastSample - taps + 2 + half);
    const float yLo = static_cast<float>(valid.firstLine + half);
    const float yHi = static_cast<float>(valid.lastLine - taps + 2 + half);
    const long lines = secondaryLine.lines();
    const std::uint32_t pixels = secondaryLine.pixels();
#pragma omp parallel for schedule(static)
    for (long i = 0; i < lines; ++i) {
        real4* y = secondaryLine[static_cast<std::uint32_t>(i)];
        real4* x = secondaryPixel[static_cast<std::uint32_t>(i)];
        for (std::uint32_t j = 0; j < pixels; ++j)
            if (!(x[j] >= xLo && x[j] < xHi && y[j] >= yLo && y[j] < yHi)) y[j] = x[j] = 0.0f;
    }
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

// Lines and samples of a deramp unit: the chirp is evaluated exactly at a unit's first
// line and carried to the next lines by complex rotations (below), so the error of the
// recurrence never grows past a unit's length. Units cut a band into pieces small
// enough to spread over the threads and keep a unit's state in the cache.
constexpr int kDerampBlockLines = 16;
constexpr int kDerampStripSamples = 2048;

int deramp_strips(std::uint32_t samples)
{
    return static_cast<int>((samples + kDerampStripSamples - 1) / kDerampStripSamples);
}

int deramp_units(int first, int end, std::uint32_t samples)
{
    if (end <= first || samples == 0) return 0;
    return (end - first + kDerampBlockLines - 1) / kDerampBlockLines * deramp_strips(samples);
}

// The per-sample rotation from one line's r to the next: q = exp(-2 pi i kt dt^2), re
// and im interleaved.
std::vector<double> deramp_rotation(const BurstChirp& ch)
{
    const size_t n = ch.dopplerRate_Hz_s.size();
    std::vector<double> q(2 * n);
    const double dt = ch.azimuthTimeInterval_s;
    for (size_t s = 0; s < n; ++s) sin_cos(-2.0 * kPi * ch.dopplerRate_Hz_s[s] * dt * dt, q[2 * s + 1], q[2 * s]);
    return q;
}

// The deramp of lines l0 .. l1 - 1, samples s0 .. s1 - 1. phi is quadratic in the
// line, so with
//     e(l) = exp(i phi(l)),  r(l) = exp(i (phi(l + 1) - phi(l))),  q = exp(-2 pi i kt dt^2)
// e(l + 1) = e(l) r(l) and r(l + 1) = r(l) q: two complex products per sample and
// line, vectorised across the samples, instead of a sine and a cosine. e and r are
// evaluated directly at l0 in double precision (the phase differences analytically, not
// as differences of phases of ~1e4 rad) and carried in float32 over the unit's 16 lines
// (an error of ~1e-6 rad, against the 3e-4 of the int16 samples). Every unit starts
// from its own exact values, so the result does not depend on how units are spread
// over threads. er .. ri: double scratch for the seeds; f: float state, 4 x n.
inline __attribute__((always_inline)) void deramp_lines(const matrix<compli16>& burst, const BurstChirp& ch,
    const double* q, double* er, double* ei, double* rr, double* ri, float* f, matrix<complr4>& out, int l0,
    int l1, int outRow, int s0, int s1)
{
    const double dt = ch.azimuthTimeInterval_s;
    const double* fdcs = ch.dopplerCentroid_Hz.empty() ? nullptr : ch.dopplerCentroid_Hz.data();
    const double* kts = ch.dopplerRate_Hz_s.data();
    const double* trefs = ch.derampReference_s.data();
    const int n = s1 - s0;
    // The phases of e and r at l0 first (into ei and ri), then their sines and cosines
    // eight at a time.
#pragma omp simd
    for (int k = 0; k < n; ++k) {
        const int s = s0 + k;
        const double kt = kts[s], fdc = fdcs ? fdcs[s] : 0.0;
        const double d = l0 * dt - trefs[s];
        ei[k] = chirp_phase(kt, trefs[s], fdc, l0 * dt);
        ri[k] = -kPi * kt * (2.0 * d * dt + dt * dt) - 2.0 * kPi * fdc * dt;
    }
    // The phases in `p` replaced by their sines, their cosines into `c`.
    const auto sinCos = [n](double* p, double* c) {
        int k = 0;
        for (; k + 8 <= n; k += 8) {
            coreg_detail::v8d x, sn, cs;
            std::memcpy(&x, p + k, sizeof x);
            coreg_detail::sin_cos8(x, sn, cs);
            for (int v = 0; v < 8; ++v)
                if (!(std::fabs(x[v]) < 1e6)) {
                    // Vector elements are not lvalues for every compiler: go through scalars.
                    double s1, c1;
                    sin_cos(x[v], s1, c1);
                    sn[v] = s1;
                    cs[v] = c1;
                }
            std::memcpy(p + k, &sn, sizeof sn);
            std::memcpy(c + k, &cs, sizeof cs);
        }
        for (; k < n; ++k) sin_cos(p[k], p[k], c[k]);
    };
    sinCos(ei, er);
    sinCos(ri, rr);
    float *fer = f, *fei = f + n, *frr = f + 2 * n, *fri = f + 3 * n;
    const double* qs = q + 2 * s0;
    float* fq = reinterpret_cast<float*>(ei); // ei is free now: q of the strip as float
#pragma omp simd
    for (int k = 0; k < n; ++k) {
        fer[k] = static_cast<float>(er[k]);
        fei[k] = static_cast<float>(ei[k]);
        frr[k] = static_cast<float>(rr[k]);
        fri[k] = static_cast<float>(ri[k]);
    }
    for (int k = 0; k < 2 * n; ++k) fq[k] = static_cast<float>(qs[k]);
    for (int l = l0; l < l1; ++l) {
        const int16* in = reinterpret_cast<const int16*>(burst[static_cast<std::uint32_t>(l)] + s0);
        float* dst = reinterpret_cast<float*>(out[static_cast<std::uint32_t>(outRow + l - l0)] + s0);
#pragma omp simd
        for (int k = 0; k < n; ++k) {
            const float re = in[2 * k], im = in[2 * k + 1];
            const float cr = fer[k], ci = fei[k], dr = frr[k], di = fri[k];
            const float qr = fq[2 * k], qi = fq[2 * k + 1];
            dst[2 * k] = re * cr - im * ci;
            dst[2 * k + 1] = re * ci + im * cr;
            fer[k] = cr * dr - ci * di;
            fei[k] = cr * di + ci * dr;
            frr[k] = dr * qr - di * qi;
            fri[k] = dr * qi + di * qr;
        }
    }
}

using DerampLinesFunction = void (*)(const matrix<compli16>&, const BurstChirp&, const double*, double*, double*,
    double*, double*, float*, matrix<complr4>&, int, int, int, int, int);

void deramp_lines_baseline(const matrix<compli16>& burst, const BurstChirp& ch, const double* q, double* er,
    double* ei, double* rr, double* ri, float* f, matrix<complr4>& out, int l0, int l1, int outRow, int s0, int s1)
{
    deramp_lines(burst, ch, q, er, ei, rr, ri, f, out, l0, l1, outRow, s0, s1);
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2,fma"))) void deramp_lines_avx2(const matrix<compli16>& burst, const BurstChirp& ch,
    const double* q, double* er, double* ei, double* rr, double* ri, float* f, matrix<complr4>& out, int l0, int l1,
    int outRow, int s0, int s1)
{
    deramp_lines(burst, ch, q, er, ei, rr, ri, f, out, l0, l1, outRow, s0, s1);
}

__attribute__((target("avx512f,avx512dq,avx512vl,avx512bw,avx2,fma"))) void deramp_lines_avx512(
    const matrix<compli16>& burst, const BurstChirp& ch, const double* q, double* er, double* ei, double* rr,
    double* ri, float* f, matrix<complr4>& out, int l0, int l1, int outRow, int s0, int s1)
{
    deramp_lines(burst, ch, q, er, ei, rr, ri, f, out, l0, l1, outRow, s0, s1);
}
#endif

DerampLinesFunction deramp_lines_function()
{
#if defined(__x86_64__) && defined(__GNUC__)
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl")
        && __builtin_cpu_supports("avx512bw"))
        return deramp_lines_avx512;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return deramp_lines_avx2;
#endif
    return deramp_lines_baseline;
}

// Unit `unit` of the deramp of lines first .. end - 1 into rows 0 .. of `out`: line
// block unit / strips (from `first`), sample strip unit % strips.
void deramp_one_unit(const matrix<compli16>& burst, const BurstChirp& ch, const double* q, int first, int end,
    int unit, matrix<complr4>& out)
{
    static const DerampLinesFunction derampLines = deramp_lines_function();
    const std::uint32_t samples = burst.pixels();
    const int strips = deramp_strips(samples);
    const int l0 = first + unit / strips * kDerampBlockLines, l1 = std::min(end, l0 + kDerampBlockLines);
    const int s0 = unit % strips * kDerampStripSamples;
    const int s1 = std::min(static_cast<int>(samples), s0 + kDerampStripSamples);
    // The recurrence's state, kept by the thread between units and calls.
    thread_local std::vector<double> seeds(4 * kDerampStripSamples);
    thread_local std::vector<float> state(4 * kDerampStripSamples);
    double* er = seeds.data();
    derampLines(burst, ch, q, er, er + kDerampStripSamples, er + 2 * kDerampStripSamples,
        er + 3 * kDerampStripSamples, state.data(), out, l0, l1, l0 - first, s0, s1);
}

// Deramps lines first .. end - 1 of `burst` into rows 0 .. of `out` (all units, in parallel).
void deramp_into(const matrix<compli16>& burst, const BurstChirp& ch, int first, int end, matrix<complr4>& out)
{
    const int units = deramp_units(first, end, burst.pixels());
    if (units == 0) return;
    const std::vector<double> q = deramp_rotation(ch);
#pragma omp parallel for schedule(dynamic)
    for (int u = 0; u < units; ++u) deramp_one_unit(burst, ch, q.data(), first, end, u, out);
}

// Sizes `band` for lines first .. end - 1 of a burst of `burst`'s shape.
void size_band(const matrix<compli16>& burst, int first, int end, DerampedBurst& band)
{
    if (first < 0 || end < first || end > static_cast<int>(burst.lines()))
        throw_proc_error("lines %d .. %d are outside the burst of %u lines \n", first, end, burst.lines());
    const auto rows = static_cast<std::uint32_t>(end - first);
    // Grown with a block of lines to spare: the reach of the bands of a burst (and of the
    // next pair's, the buffer being kept) differs by a line or two.
    if (band.samples.lines() < rows || band.samples.pixels() != burst.pixels()) {
        band.samples.resize(rows + kDerampBlockLines, burst.pixels());
        coreg_detail::advise_huge_pages(band.samples);
    }
    band.firstLine = first;
    band.burstLines = static_cast<int>(burst.lines());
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
    size_band(burst, first, end, band);
    band.chirp = chirp;
    deramp_into(burst, band.chirp, first, end, band.samples);
}

namespace {

// The lowest and highest integer line floor(y) over the pixels of primary line i that
// lie inside the usable band (lo > hi when none does).
inline void line_reach(const real4* yl, const real4* xl, std::uint32_t pixels, int taps, int Ls, int Ss, int& lo,
    int& hi)
{
    const int half = taps / 2 - 1;
    const float xLo = static_cast<float>(half), xHi = static_cast<float>(Ss - taps + 1 + half);
    const float yLo = static_cast<float>(half), yHi = static_cast<float>(Ls - taps + 1 + half);
    for (std::uint32_t j = 0; j < pixels; ++j) {
        const float y = yl[j], x = xl[j];
        if (!(x >= xLo && x < xHi && y >= yLo && y < yHi)) continue;
        const int y0 = static_cast<int>(y);
        lo = std::min(lo, y0);
        hi = std::max(hi, y0);
    }
}

// first and end of the lines the taps read, from the lowest and highest floor(y).
inline void reach_from(int lo, int hi, int taps, int& first, int& end)
{
    if (lo > hi) {
        first = end = 0;
        return;
    }
    const int half = taps / 2 - 1;
    first = lo - half;
    end = hi - half + taps;
}

} // namespace

void secondary_lines_reached(const matrix<real4>& secondaryLine, const matrix<real4>& secondaryPixel,
    std::uint32_t firstLine, std::uint32_t endLine, int taps, int Ls, int Ss, int& first, int& end)
{
    int lo = std::numeric_limits<int>::max(), hi = std::numeric_limits<int>::min();
    const long i0 = firstLine, i1 = std::min(endLine, secondaryLine.lines());
#pragma omp parallel for schedule(static) reduction(min : lo) reduction(max : hi)
    for (long i = i0; i < i1; ++i)
        line_reach(secondaryLine[static_cast<std::uint32_t>(i)], secondaryPixel[static_cast<std::uint32_t>(i)],
            secondaryLine.pixels(), taps, Ls, Ss, lo, hi);
    reach_from(lo, hi, taps, first, end);
}

std::vector<std::pair<int, int>> secondary_lines_reached_by_bands(const matrix<real4>& secondaryLine,
    const matrix<real4>& secondaryPixel, int bandLines, int taps, int Ls, int Ss)
{
    const long lines = secondaryLine.lines();
    if (bandLines < 1 || lines == 0) return {};
    std::vector<int> lo(static_cast<size_t>(lines)), hi(static_cast<size_t>(lines));
#pragma omp parallel for schedule(static)
    for (long i = 0; i < lines; ++i) {
        lo[i] = std::numeric_limits<int>::max();
        hi[i] = std::numeric_limits<int>::min();
        line_reach(secondaryLine[static_cast<std::uint32_t>(i)], secondaryPixel[static_cast<std::uint32_t>(i)],
            secondaryLine.pixels(), taps, Ls, Ss, lo[i], hi[i]);
    }
    std::vector<std::pair<int, int>> bands(static_cast<size_t>((lines + bandLines - 1) / bandLines));
    for (size_t k = 0; k < bands.size(); ++k) {
        int l = std::numeric_limits<int>::max(), h = std::numeric_limits<int>::min();
        for (long i = static_cast<long>(k) * bandLines; i < std::min(lines, static_cast<long>(k + 1) * bandLines); ++i) {
            l = std::min(l, lo[i]);
            h = std::max(h, hi[i]);
        }
        reach_from(l, h, taps, bands[k].first, bands[k].second);
    }
    return bands;
}

namespace {

using v2f = float __attribute__((vector_size(8)));
using v4f = float __attribute__((vector_size(16)));
using v8f = float __attribute__((vector_size(32)));
using v16f = float __attribute__((vector_size(64)));
using coreg_detail::sin_cos8;
using coreg_detail::v8d;

// kt, tref and fdc per range sample with the step to the next sample (6 doubles per
// sample), so that the reramp phase at a fractional sample interpolates them linearly.
std::vector<double> reramp_table(const BurstChirp& chirp)
{
    const size_t n = chirp.dopplerRate_Hz_s.size();
    std::vector<double> e(6 * n);
    auto fdc = [&](size_t s) { return chirp.dopplerCentroid_Hz.empty() ? 0.0 : chirp.dopplerCentroid_Hz[s]; };
    for (size_t s = 0; s < n; ++s) {
        const size_t t = s + 1 < n ? s + 1 : s;
        double* x = &e[6 * s];
        x[0] = chirp.dopplerRate_Hz_s[s];
        x[1] = chirp.derampReference_s[s];
        x[2] = fdc(s);
        x[3] = chirp.dopplerRate_Hz_s[t] - chirp.dopplerRate_Hz_s[s];
        x[4] = chirp.derampReference_s[t] - chirp.derampReference_s[s];
        x[5] = fdc(t) - fdc(s);
    }
    return e;
}

// Per-thread work of one stretch of a primary line: the interpolated (still deramped)
// values of the written pixels, their pixel indices and rotation phases, padded to a
// multiple of eight.
struct LineScratch {
    std::vector<float> zr, zi;
    std::vector<double> phase;
    std::vector<std::uint32_t> at;
    // At least `pixels` + 8 entries each; grows only (kept between calls: fresh blocks
    // per call and thread would be mapped and faulted in anew).
    void reserve(std::uint32_t pixels)
    {
        if (at.size() >= pixels + 8u) return;
        zr.resize(pixels + 8u);
        zi.resize(pixels + 8u);
        phase.resize(pixels + 8u);
        at.resize(pixels + 8u);
    }
};

// What the interpolation of a stretch reads.
struct SpanSource {
    const SincTable& table;
    const matrix<complr4>& samples; // deramped rows; row r holds burst line firstLine + r
    int firstLine;
    int burstLines;
    const double* reramp; // reramp_table
    double dt;
};

// Interpolation of pixels j0 .. j1 - 1 of one primary line. Taps is the table's tap
// count when known at compile time (8, the production table), 0 for any other count.
//
// First pass, pixel by pixel: the 8 x 8 sum in float32, and the rotation phase at (y,
// x) in double (the reramp phase reaches 1e4 rad). Second pass, eight pixels at a
// time: the sine and cosine of the phases and the rotation. Pixels outside the usable
// band are set to 0 when `zero` is true and left alone otherwise.
template <int Taps>
inline __attribute__((always_inline)) void interpolate_span(const SpanSource& src, const real4* yLine,
    const real4* xLine, const real4* addPhase, complr4* out, std::uint32_t j0, std::uint32_t j1, bool zero,
    LineScratch& ls)
{
    const SincTable& table = src.table;
    const int taps = Taps > 0 ? Taps : table.taps();
    const int half = taps / 2 - 1;
    const int Ls = src.burstLines;
    const int Ss = static_cast<int>(src.samples.pixels());
    const int rowOffset = src.firstLine;
    const std::ptrdiff_t rowStride = 2 * static_cast<std::ptrdiff_t>(Ss);
    // Usable band: every tap inside the burst. For even tap counts this is
    // half <= x < Ss - half - 1 (3 <= x < Ss - 4 for 8 taps).
    const float xLo = static_cast<float>(half), xHi = static_cast<float>(Ss - taps + 1 + half);
    const float yLo = static_cast<float>(half), yHi = static_cast<float>(Ls - taps + 1 + half);
    const float scale = static_cast<float>(table.positions() - 1);
    const double dt = src.dt;

    int n = 0;
    for (std::uint32_t j = j0; j < j1; ++j) {
        const float y = yLine[j], x = xLine[j];
        if (!(x >= xLo && x < xHi && y >= yLo && y < yHi)) {
            if (zero) out[j] = complr4(0.0f, 0.0f);
            continue;
        }
        const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
        const float* wp = table.row(static_cast<int>(static_cast<double>((x - x0) * scale) + 0.5));
        const float* wl = table.row(static_cast<int>(static_cast<double>((y - y0) * scale) + 0.5));
        const int xs = x0 - half, ys = y0 - half - rowOffset;

        float zr = 0, zi = 0;
        if constexpr (Taps == 8) {
            // A row of 8 complex samples is one 16-float vector (re im re im ...): the
            // line-weighted sum of the 8 rows, then the pixel weights duplicated for
            // the real and imaginary parts, then the sum of the even and of the odd
            // lanes by halving.
            v16f acc = {};
            // The block is contiguous: row ys + m starts rowStride floats after row ys.
            const float* top = reinterpret_cast<const float*>(src.samples[static_cast<std::uint32_t>(ys)] + xs);
#pragma GCC unroll 8
            for (int m = 0; m < 8; ++m) {
                v16f r;
                std::memcpy(&r, top + m * rowStride, sizeof r);
                acc += wl[m] * r;
            }
            v8f w;
            std::memcpy(&w, wp, sizeof w);
            const v16f wd = __builtin_shufflevector(w, w, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7);
            const v16f t = acc * wd;
            const v8f t8 = __builtin_shufflevector(t, t, 0, 1, 2, 3, 4, 5, 6, 7)
                + __builtin_shufflevector(t, t, 8, 9, 10, 11, 12, 13, 14, 15);
            const v4f t4 = __builtin_shufflevector(t8, t8, 0, 1, 2, 3) + __builtin_shufflevector(t8, t8, 4, 5, 6, 7);
            const v2f t2 = __builtin_shufflevector(t4, t4, 0, 1) + __builtin_shufflevector(t4, t4, 2, 3);
            zr = t2[0];
            zi = t2[1];
        } else {
            for (int m = 0; m < taps; ++m) {
                const complr4* row = src.samples[static_cast<std::uint32_t>(ys + m)] + xs;
                float rr = 0, ri = 0;
                for (int k = 0; k < taps; ++k) {
                    rr += wp[k] * row[k].real();
                    ri += wp[k] * row[k].imag();
                }
                zr += wl[m] * rr;
                zi += wl[m] * ri;
            }
        }
        ls.zr[n] = zr;
        ls.zi[n] = zi;
        ls.at[n] = j;
        ++n;
    }
    // Reramp phase at the interpolated position (y, x) itself, and the caller's rotation
    // added: one rotation by their difference. A loop of its own, so that it vectorises
    // (the chirp entries are gathered).
    const double* reramp = src.reramp;
    const std::uint32_t* at = ls.at.data();
    double* phase = ls.phase.data();
#pragma omp simd
    for (int k = 0; k < n; ++k) {
        const std::uint32_t j = at[k];
        const float x = xLine[j];
        const int x0 = static_cast<int>(x);
        const double* ce = reramp + 6 * x0;
        const double fx = x - static_cast<float>(x0);
        const double ramp = chirp_phase(
            ce[0] + fx * ce[3], ce[1] + fx * ce[4], ce[2] + fx * ce[5], static_cast<double>(yLine[j]) * dt);
        phase[k] = (addPhase ? static_cast<double>(addPhase[j]) : 0.0) - ramp;
    }
    // Rotation: Z * exp(i phase), eight pixels at a time (the padding lanes compute
    // values that are not stored); eight neighbouring pixels are stored as one vector.
    for (int k = n; k < ((n + 7) & ~7); ++k) {
        ls.phase[k] = 0;
        ls.zr[k] = ls.zi[k] = 0;
    }
    for (int k = 0; k < n; k += 8) {
        v8d ph, sn, cs;
        v8f zr8, zi8;
        std::memcpy(&ph, &ls.phase[k], sizeof ph);
        std::memcpy(&zr8, &ls.zr[k], sizeof zr8);
        std::memcpy(&zi8, &ls.zi[k], sizeof zi8);
        const v8d zr = __builtin_convertvector(zr8, v8d), zi = __builtin_convertvector(zi8, v8d);
        sin_cos8(ph, sn, cs);
        for (int v = 0; v < 8; ++v)
            if (!(std::fabs(ph[v]) < 1e6)) {
                double s1, c1;
                sin_cos(ph[v], s1, c1);
                sn[v] = s1;
                cs[v] = c1;
            }
        const v8f re = __builtin_convertvector(zr * cs - zi * sn, v8f);
        const v8f im = __builtin_convertvector(zi * cs + zr * sn, v8f);
        if (k + 8 <= n && ls.at[k + 7] == ls.at[k] + 7) {
            const v16f both = __builtin_shufflevector(re, im, 0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
            std::memcpy(static_cast<void*>(out + ls.at[k]), &both, sizeof both);
            continue;
        }
        const int m = std::min(8, n - k);
        for (int v = 0; v < m; ++v) out[ls.at[k + v]] = complr4(re[v], im[v]);
    }
}

// The stretch, compiled for the x86-64 baseline (SSE2), for AVX2 with FMA and for
// AVX-512, chosen at run time. The body is the same.
using SpanFunction = void (*)(const SpanSource&, const real4*, const real4*, const real4*, complr4*, std::uint32_t,
    std::uint32_t, bool, LineScratch&);

void span8_baseline(const SpanSource& src, const real4* y, const real4* x, const real4* addPhase, complr4* out,
    std::uint32_t j0, std::uint32_t j1, bool zero, LineScratch& ls)
{
    interpolate_span<8>(src, y, x, addPhase, out, j0, j1, zero, ls);
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2,fma"))) void span8_avx2(const SpanSource& src, const real4* y, const real4* x,
    const real4* addPhase, complr4* out, std::uint32_t j0, std::uint32_t j1, bool zero, LineScratch& ls)
{
    interpolate_span<8>(src, y, x, addPhase, out, j0, j1, zero, ls);
}

__attribute__((target("avx512f,avx512dq,avx512vl,avx2,fma"))) void span8_avx512(const SpanSource& src,
    const real4* y, const real4* x, const real4* addPhase, complr4* out, std::uint32_t j0, std::uint32_t j1,
    bool zero, LineScratch& ls)
{
    interpolate_span<8>(src, y, x, addPhase, out, j0, j1, zero, ls);
}
#endif

SpanFunction span8_function()
{
#if defined(__x86_64__) && defined(__GNUC__)
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl"))
        return span8_avx512;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return span8_avx2;
#endif
    return span8_baseline;
}

void span_any(const SpanSource& src, const real4* y, const real4* x, const real4* addPhase, complr4* out,
    std::uint32_t j0, std::uint32_t j1, bool zero, LineScratch& ls)
{
    interpolate_span<0>(src, y, x, addPhase, out, j0, j1, zero, ls);
}

SpanFunction span_function(const SincTable& table)
{
    static const SpanFunction span8 = span8_function();
    return table.taps() == 8 ? span8 : span_any;
}

void require_table(const SincTable& sincTable)
{
    if (!sincTable.built() || sincTable.taps() < 2) throw ProcError("please resample initilize first \n");
}

} // namespace

BandResampler::BandResampler(const SincTable& table, const matrix<compli16>& burst, const BurstChirp& chirp)
    : table_(table), burst_(burst), chirp_(chirp)
{
    require_table(table);
    check_chirp(chirp, burst.pixels());
    q_ = deramp_rotation(chirp);
    reramp_ = reramp_table(chirp);
}

int BandResampler::prepare(int first, int end, DerampedBurst& band) const
{
    size_band(burst_, first, end, band);
    return deramp_units(first, end, burst_.pixels());
}

void BandResampler::deramp_unit(int first, int end, int unit, DerampedBurst& band) const
{
    deramp_one_unit(burst_, chirp_, q_.data(), first, end, unit, band.samples);
}

void BandResampler::line(const DerampedBurst& band, const real4* y, const real4* x, const real4* addPhase,
    complr4* out, std::uint32_t j0, std::uint32_t j1) const
{
    thread_local LineScratch scratch;
    scratch.reserve(j1 - j0);
    const SpanSource src { table_, band.samples, band.firstLine, band.lines(), reramp_.data(),
        chirp_.azimuthTimeInterval_s };
    span_function(table_)(src, y, x, addPhase, out, j0, j1, true, scratch);
}

namespace {

// Lines and pixels of an interpolation unit of resample_in_bands: a few lines of a
// strip of pixels, so that the secondary rows the unit reads stay in the cache from one
// line to the next, and a band has enough units to spread evenly over the threads.
constexpr std::uint32_t kUnitLines = 4;
constexpr std::uint32_t kUnitPixels = 4096;

double seconds_between(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

} // namespace

BandTimes resample_in_bands(const BandResampler& resampler, const matrix<real4>& secondaryLine,
    const matrix<real4>& secondaryPixel, const matrix<real4>* addPhase, matrix<complr4>& resampled, int bandLines,
    DerampedBurst (&bands)[2], const BandHooks& hooks)
{
    const std::uint32_t L = secondaryLine.lines(), S = secondaryLine.pixels();
    if (secondaryPixel.lines() != L || secondaryPixel.pixels() != S || resampled.lines() != L
        || resampled.pixels() != S || (addPhase && (addPhase->lines() != L || addPhase->pixels() != S)))
        throw_proc_error("resampled burst (%u x %u), coordinates (%u x %u) and phase differ in size \n",
            resampled.lines(), resampled.pixels(), L, S);
    if (bandLines < 1) throw_proc_error("bands of %d lines \n", bandLines);
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    BandTimes times;
    const matrix<compli16>& burst = resampler.burst();
    const std::vector<std::pair<int, int>> reach = secondary_lines_reached_by_bands(secondaryLine, secondaryPixel,
        bandLines, resampler.table().taps(), static_cast<int>(burst.lines()), static_cast<int>(burst.pixels()));
    if (reach.empty()) return times;

    // The first band's lines alone; every later band's beside the band before.
    const int firstUnits = resampler.prepare(reach[0].first, reach[0].second, bands[0]);
#pragma omp parallel for schedule(dynamic)
    for (int u = 0; u < firstUnits; ++u) resampler.deramp_unit(reach[0].first, reach[0].second, u, bands[0]);
    times.deramp_s = seconds_between(start, clock::now());

    const std::uint32_t strips = (S + kUnitPixels - 1) / kUnitPixels;
    double hooks_s = 0; // time in bandStart and bandDone, not the resampling's
    for (size_t k = 0; k < reach.size(); ++k) {
        const auto r0 = static_cast<std::uint32_t>(k * bandLines);
        const std::uint32_t r1 = std::min(L, r0 + static_cast<std::uint32_t>(bandLines));
        if (hooks.bandStart) {
            const auto t0 = clock::now();
            hooks.bandStart(r0, r1);
            hooks_s += seconds_between(t0, clock::now());
        }
        const DerampedBurst& band = bands[k & 1];
        DerampedBurst& next = bands[(k + 1) & 1];
        const int nextFirst = k + 1 < reach.size() ? reach[k + 1].first : 0;
        const int nextEnd = k + 1 < reach.size() ? reach[k + 1].second : 0;
        const int derampUnits = k + 1 < reach.size() ? resampler.prepare(nextFirst, nextEnd, next) : 0;
        const int lineUnits = static_cast<int>((r1 - r0 + kUnitLines - 1) / kUnitLines * strips);
        double derampThread_s = 0;
        int team = 1;
        // The deramp units come first in the loop's order: the threads that finish them
        // join the interpolation.
#pragma omp parallel reduction(+ : derampThread_s)
        {
#pragma omp single nowait
            team = omp_get_num_threads();
#pragma omp for schedule(dynamic, 1)
            for (int u = 0; u < derampUnits + lineUnits; ++u) {
                if (u < derampUnits) {
                    const auto t0 = clock::now();
                    resampler.deramp_unit(nextFirst, nextEnd, u, next);
                    derampThread_s += seconds_between(t0, clock::now());
                    continue;
                }
                const auto v = static_cast<std::uint32_t>(u - derampUnits);
                const std::uint32_t i0 = r0 + v / strips * kUnitLines, i1 = std::min(r1, i0 + kUnitLines);
                const std::uint32_t j0 = v % strips * kUnitPixels, j1 = std::min(S, j0 + kUnitPixels);
                for (std::uint32_t i = i0; i < i1; ++i) {
                    resampler.line(band, secondaryLine[i], secondaryPixel[i], addPhase ? (*addPhase)[i] : nullptr,
                        resampled[i], j0, j1);
                    if (hooks.stretchDone) hooks.stretchDone(i, j0, j1);
                }
            }
        }
        times.deramp_s += derampThread_s / team;
        if (hooks.bandDone) {
            const auto t0 = clock::now();
            hooks.bandDone(r0, r1);
            hooks_s += seconds_between(t0, clock::now());
        }
    }
    times.total_s = seconds_between(start, clock::now()) - hooks_s;
    return times;
}

void interpolate_burst_lines(const SincTable& sincTable, const DerampedBurst& burst,
    const matrix<real4>& secondaryLine, const matrix<real4>& secondaryPixel, matrix<complr4>& resampled,
    std::uint32_t firstLine, std::uint32_t endLine, const std::function<void(std::uint32_t line)>& lineDone)
{
    require_table(sincTable);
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

    const std::vector<double> reramp = reramp_table(burst.chirp);
    const SpanSource src { sincTable, burst.samples, burst.firstLine, burst.lines(), reramp.data(),
        burst.chirp.azimuthTimeInterval_s };
    const std::uint32_t pixels = secondaryLine.pixels();
    const SpanFunction span = span_function(sincTable);
    const long first = firstLine, end = endLine;
#pragma omp parallel
    {
        thread_local LineScratch scratch;
        scratch.reserve(pixels);
#pragma omp for schedule(dynamic, 2)
        for (long i = first; i < end; ++i) {
            const auto r = static_cast<std::uint32_t>(i);
            span(src, secondaryLine[r], secondaryPixel[r], nullptr, resampled[r], 0, pixels, false, scratch);
            if (lineDone) lineDone(r);
        }
    }
}

void interpolate_burst(const SincTable& sincTable, const DerampedBurst& burst, const matrix<real4>& secondaryLine,
    const matrix<real4>& secondaryPixel, matrix<complr4>& resampled)
{
    require_table(sincTable);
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
        open_measurement(image, secondarySlcPath, sw);
        image.readBlock(0, secondaryBurst * sw.linesPerBurst, sw.samplesPerBurst, sw.linesPerBurst, raw);
        image.close();
        deramped = deramp_burst(raw, std::move(chirp));
    } // the int16 burst is freed here
    interpolate_burst(sincTable, deramped, secondaryLine, secondaryPixel, resampled);
    return true;
}
