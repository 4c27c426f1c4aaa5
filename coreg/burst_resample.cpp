#include "coreg/burst_resample.h"

#include <cmath>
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

DerampedBurst deramp_burst(const matrix<compli16>& burst, BurstChirp chirp)
{
    check_chirp(chirp, burst.pixels());
    DerampedBurst out;
    out.samples.resize(burst.lines(), burst.pixels());
    coreg_detail::advise_huge_pages(out.samples);
    out.chirp = std::move(chirp);
    const BurstChirp& ch = out.chirp;
    const long lines = burst.lines();
    const std::uint32_t samples = burst.pixels();
#pragma omp parallel for schedule(static)
    for (long l = 0; l < lines; ++l) {
        const compli16* in = burst[static_cast<std::uint32_t>(l)];
        complr4* dst = out.samples[static_cast<std::uint32_t>(l)];
        const double eta = l * ch.azimuthTimeInterval_s;
        const bool centroid = !ch.dopplerCentroid_Hz.empty();
        for (std::uint32_t s = 0; s < samples; ++s) {
            const double phi = chirp_phase(
                ch.dopplerRate_Hz_s[s], ch.derampReference_s[s], centroid ? ch.dopplerCentroid_Hz[s] : 0.0, eta);
            double sn, cs;
            sin_cos(phi, sn, cs);
            const double re = in[s].re, im = in[s].im;
            dst[s] = complr4(static_cast<float>(re * cs - im * sn), static_cast<float>(re * sn + im * cs));
        }
    }
    return out;
}

namespace {

using v4f = float __attribute__((vector_size(16)));
using v4d = double __attribute__((vector_size(32)));

// Interpolation of one primary line. Taps is the table's tap count when known at
// compile time (8, the production table), 0 for any other count.
template <int Taps>
inline __attribute__((always_inline)) void interpolate_line(const SincTable& table, const DerampedBurst& burst,
    const ChirpSamples& chirp, const real4* yLine, const real4* xLine, complr4* out,
    std::uint32_t pixels)
{
    const int taps = Taps > 0 ? Taps : table.taps();
    const int half = taps / 2 - 1;
    const int Ls = static_cast<int>(burst.samples.lines());
    const int Ss = static_cast<int>(burst.samples.pixels());
    // Usable band: every tap inside the burst. For even tap counts this is
    // half <= x < Ss - half - 1 (3 <= x < Ss - 4 for 8 taps).
    const float xLo = static_cast<float>(half), xHi = static_cast<float>(Ss - taps + 1 + half);
    const float yLo = static_cast<float>(half), yHi = static_cast<float>(Ls - taps + 1 + half);
    const float scale = static_cast<float>(table.positions() - 1);
    const double dt = burst.chirp.azimuthTimeInterval_s;

    for (std::uint32_t j = 0; j < pixels; ++j) {
        const float y = yLine[j], x = xLine[j];
        if (!(x >= xLo && x < xHi && y >= yLo && y < yHi)) continue;
        const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
        const float* wp = table.row(static_cast<int>(static_cast<double>((x - x0) * scale) + 0.5));
        const float* wl = table.row(static_cast<int>(static_cast<double>((y - y0) * scale) + 0.5));
        const int xs = x0 - half, ys = y0 - half;

        double zr = 0, zi = 0;
        if constexpr (Taps == 8) {
            // Two complex samples per 4-wide double vector (re0 im0 re1 im1); the
            // compiler maps the vectors onto the instruction set of the caller.
            v4d w[4];
            for (int k = 0; k < 4; ++k) {
                const double w0 = wp[2 * k], w1 = wp[2 * k + 1];
                w[k] = v4d { w0, w0, w1, w1 };
            }
            v4d z = { 0, 0, 0, 0 };
            for (int m = 0; m < 8; ++m) {
                const float* src
                    = reinterpret_cast<const float*>(burst.samples[static_cast<std::uint32_t>(ys + m)] + xs);
                v4d r = { 0, 0, 0, 0 };
                for (int k = 0; k < 4; ++k) {
                    v4f pair;
                    std::memcpy(&pair, src + 4 * k, sizeof pair);
                    r += w[k] * __builtin_convertvector(pair, v4d);
                }
                z += static_cast<double>(wl[m]) * r;
            }
            zr = z[0] + z[2];
            zi = z[1] + z[3];
        } else {
            for (int m = 0; m < taps; ++m) {
                const complr4* src = burst.samples[static_cast<std::uint32_t>(ys + m)] + xs;
                double rr = 0, ri = 0;
                for (int n = 0; n < taps; ++n) {
                    rr += static_cast<double>(wp[n]) * src[n].real();
                    ri += static_cast<double>(wp[n]) * src[n].imag();
                }
                zr += wl[m] * rr;
                zi += wl[m] * ri;
            }
        }

        // Reramp phase at the interpolated position (y, x) itself.
        const ChirpSamples::Entry& ce = chirp.e[x0];
        const double fx = x - x0;
        const double phase = chirp_phase(
            ce.kt + fx * ce.dkt, ce.tref + fx * ce.dtref, ce.fdc + fx * ce.dfdc, static_cast<double>(y) * dt);
        double sn, cs;
        sin_cos(phase, sn, cs);
        // Reramp: Z * exp(-i phase).
        out[j] = complr4(static_cast<float>(zr * cs + zi * sn), static_cast<float>(zi * cs - zr * sn));
    }
}

// The 8-tap line, compiled twice: for the x86-64 baseline (SSE2) and for AVX2 with
// FMA, chosen at run time. The body is the same; the AVX2/FMA build runs ~1.5 times
// faster on one core.
using LineFunction = void (*)(
    const SincTable&, const DerampedBurst&, const ChirpSamples&, const real4*, const real4*, complr4*, std::uint32_t);

void interpolate_line8_baseline(const SincTable& table, const DerampedBurst& burst, const ChirpSamples& chirp,
    const real4* yLine, const real4* xLine, complr4* out, std::uint32_t pixels)
{
    interpolate_line<8>(table, burst, chirp, yLine, xLine, out, pixels);
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2,fma"))) void interpolate_line8_avx2(const SincTable& table, const DerampedBurst& burst,
    const ChirpSamples& chirp, const real4* yLine, const real4* xLine, complr4* out,
    std::uint32_t pixels)
{
    interpolate_line<8>(table, burst, chirp, yLine, xLine, out, pixels);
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
    const real4* yLine, const real4* xLine, complr4* out, std::uint32_t pixels)
{
    interpolate_line<0>(table, burst, chirp, yLine, xLine, out, pixels);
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
    if (burst.samples.empty()) return;

    const ChirpSamples chirp(burst.chirp);
    const std::uint32_t pixels = secondaryLine.pixels();
    static const LineFunction line8 = line8_function();
    const LineFunction line = sincTable.taps() == 8 ? line8 : interpolate_line_any;
    const long first = firstLine, end = endLine;
#pragma omp parallel for schedule(dynamic, 2)
    for (long i = first; i < end; ++i) {
        const auto r = static_cast<std::uint32_t>(i);
        line(sincTable, burst, chirp, secondaryLine[r], secondaryPixel[r], resampled[r], pixels);
        if (lineDone) lineDone(r);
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
