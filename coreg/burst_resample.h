#pragma once
// Resampling of a secondary TOPS burst onto the grid of a primary burst.
//
// For every primary pixel the caller gives the secondary line and pixel coordinate
// (0 where the pixel is not covered). The secondary burst is deramped and demodulated,
// i.e. multiplied by exp(i phi) with the azimuth chirp of its Doppler-centroid sweep
// and its data Doppler centroid
//     phi(l, s) = -pi * kt[s] * (l * dt - tref[s])^2 - 2 pi * fdc[s] * (l * dt - tref[s])   [rad]
// (l: line within the burst, dt: azimuthTimeInterval [s], kt: Doppler-centroid rate
// [Hz/s], tref: deramp reference time [s from the burst's first line], fdc: data
// Doppler centroid [Hz]). That puts every range sample's azimuth spectrum at zero
// frequency, where the sinc kernel's pass band is; with the quadratic term alone a
// centroid of 150 Hz pushes the 330 Hz wide spectrum past half the PRF and the
// interpolation folds part of it. The deramped samples are interpolated with the 2-D
// separable sinc of a SincTable and reramped with phi evaluated at the interpolated
// position itself (kt, tref and fdc interpolated linearly between the two range
// samples around it), Z * exp(-i phi(y, x)), so the result keeps the secondary's own
// Doppler sweep and centroid at the new positions. (Reramping with the kernel-weighted
// sum of the neighbours' phases instead would add pi kt dt^2 times the kernel's second
// moment, a few hundredths of a radian.)
//
// Samples are complex float32, and so are the kernel's sums (the int16 samples carry
// 4-5 significant digits, a float sum of 64 terms keeps 6); phases are double.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/matrix.h"

class SincTable;
struct SubswathRecord;

// Fewer covered primary positions than this: the bursts do not overlap.
constexpr std::uint64_t kMinCoveredPositions = 500;

// Fractional positions of the resampling's SincTable. The table rounds every fraction
// to the nearest position, so it misplaces samples by up to 0.5 / (positions - 1)
// line: 6e-5 line here, below the 1e-4 line that TOPS azimuth coregistration must
// reach (512 positions would cost 1e-3 line, the whole budget).
constexpr int kResampleTableTaps = 8;
constexpr int kResampleTablePositions = 8192;

// The azimuth chirp of one burst: one Doppler-centroid rate, one deramp reference
// time and one data Doppler centroid per range sample. An empty centroid list means
// a centroid of 0 (quadratic deramp only).
struct BurstChirp {
    std::vector<double> dopplerRate_Hz_s;
    std::vector<double> derampReference_s;
    std::vector<double> dopplerCentroid_Hz;
    double azimuthTimeInterval_s = 0;

    // phi(line, sample) above, radians, at a (fractional) line and a whole sample.
    double phase_rad(double line, int sample) const;
};

// A secondary burst multiplied by exp(i phi) sample by sample, with its chirp (the
// phases are evaluated from the chirp where needed rather than stored). Move-only:
// a real burst holds 300 MB.
struct DerampedBurst {
    matrix<complr4> samples; // Ls x Ss, or the band of burst lines firstLine .. (below)
    BurstChirp chirp;
    // A band of the burst: samples row r holds burst line firstLine + r, and the burst
    // has burstLines lines (-1: samples.lines()). Only the rows a band's primary lines
    // reach (secondary_lines_reached) are valid.
    int firstLine = 0;
    int burstLines = -1;
    int lines() const { return burstLines < 0 ? static_cast<int>(samples.lines()) : burstLines; }

    DerampedBurst() = default;
    DerampedBurst(const DerampedBurst&) = delete;
    DerampedBurst& operator=(const DerampedBurst&) = delete;
    DerampedBurst(DerampedBurst&&) noexcept = default;
    DerampedBurst& operator=(DerampedBurst&&) noexcept = default;
};

// Number of entries of `secondaryLine` that differ from 0.
std::uint64_t count_covered(const matrix<real4>& secondaryLine);

// The samples of a burst that hold data (burst-local, inclusive): the annotation's valid
// lines, and the samples valid on every one of them. Outside it the raster holds zeros.
struct BurstValidWindow {
    int firstLine = 0, lastLine = -1;
    int firstSample = 0, lastSample = -1;
};

// The valid window of burst `burst` (0-based) of `subswath` from its valid-sample lists
// (the whole burst for a record without lists). Throws ProcError for a burst outside the
// record, or without a list or a valid line.
BurstValidWindow burst_valid_window(const SubswathRecord& subswath, int burst);

// Sets to 0 (not covered) the secondary coordinates of every primary pixel whose
// interpolation kernel of `taps` taps (see interpolate_burst) reads a sample outside
// `valid`: its value would mix the data with the zeros of the burst's invalid border.
// Both grids have the same shape (else ProcError).
void restrict_to_kernel_support(matrix<real4>& secondaryLine, matrix<real4>& secondaryPixel,
                                const BurstValidWindow& valid, int taps);

// Deramps and demodulates `burst` (Ls x Ss complex int16). The chirp must have Ss
// rates and reference times and 0 or Ss centroids (else throws ProcError).
DerampedBurst deramp_burst(const matrix<compli16>& burst, BurstChirp chirp);

// Deramps lines first .. end - 1 of `burst` (as deramp_burst, with the same values up
// to the rounding of its recurrence) into `band`: band.samples gets at least end - first
// rows (kept when large enough, so a caller reuses one band for a whole burst),
// firstLine = first, burstLines = burst.lines(). Throws ProcError when the chirp does not
// fit the burst or the lines lie outside it.
void deramp_burst_lines(const matrix<compli16>& burst, const BurstChirp& chirp, int first, int end,
                        DerampedBurst& band);

// The secondary lines first .. end - 1 that the interpolation of primary lines
// firstLine .. endLine - 1 reads (the taps of every pixel inside the usable band of a
// burst of Ls x Ss samples, see interpolate_burst); first = end = 0 when none is.
void secondary_lines_reached(const matrix<real4>& secondaryLine, const matrix<real4>& secondaryPixel,
                             std::uint32_t firstLine, std::uint32_t endLine, int taps, int Ls, int Ss, int& first,
                             int& end);

// secondary_lines_reached for every band of `bandLines` primary lines (band k: lines
// k * bandLines .. (k + 1) * bandLines - 1, the last one shorter), in one pass over the
// coordinates: entry k holds first and end of band k.
std::vector<std::pair<int, int>> secondary_lines_reached_by_bands(const matrix<real4>& secondaryLine,
                                                                  const matrix<real4>& secondaryPixel, int bandLines,
                                                                  int taps, int Ls, int Ss);

// The resampling of one secondary burst cut into work units, so that a caller runs
// the deramp of the lines one band of primary lines reaches and the interpolation of
// another band in one parallel loop (no fork and join per step): the deramp in blocks
// of lines and samples (deramp_unit), the interpolation in stretches of primary lines
// (line). Keeps the per-sample tables of the burst's chirp. The table, the burst and
// the chirp must outlive it.
class BandResampler {
public:
    // Throws ProcError "please resample initilize first \n" when the table is not
    // built, and deramp_burst's error when the chirp does not fit the burst.
    BandResampler(const SincTable& table, const matrix<compli16>& burst, const BurstChirp& chirp);
    // It keeps references: temporaries would dangle.
    BandResampler(SincTable&&, const matrix<compli16>&, const BurstChirp&) = delete;
    BandResampler(const SincTable&, matrix<compli16>&&, const BurstChirp&) = delete;
    BandResampler(const SincTable&, const matrix<compli16>&, BurstChirp&&) = delete;

    // Makes `band` the band of burst lines first .. end - 1 (its buffer kept when large
    // enough; nothing deramped yet) and returns the number of its deramp units. Throws
    // ProcError when the lines lie outside the burst.
    int prepare(int first, int end, DerampedBurst& band) const;
    // Deramps unit `unit` (0 .. prepare's count - 1) of the band prepared for first ..
    // end - 1. Distinct units may run concurrently; the values are those of
    // deramp_burst_lines, whatever the order.
    void deramp_unit(int first, int end, int unit, DerampedBurst& band) const;
    // Pixels j0 .. j1 - 1 of one primary line with secondary coordinates y, x, from a
    // band holding every line they reach: inside the usable band (see
    // interpolate_burst) the interpolated value reramped and rotated by exp(i
    // addPhase[j]) in one rotation (addPhase null: reramp only), 0 elsewhere. Writes
    // every pixel of the stretch. Safe to call concurrently.
    void line(const DerampedBurst& band, const real4* y, const real4* x, const real4* addPhase, complr4* out,
              std::uint32_t j0, std::uint32_t j1) const;

    const SincTable& table() const { return table_; }
    const matrix<compli16>& burst() const { return burst_; }

private:
    const SincTable& table_;
    const matrix<compli16>& burst_;
    const BurstChirp& chirp_;
    std::vector<double> q_;      // the deramp's line-to-line rotation, re and im per sample
    std::vector<double> reramp_; // kt, tref, fdc and their steps to the next sample, 6 per sample
};

// What resample_in_bands calls besides its own work. `bandStart(r0, r1)` and
// `bandDone(r0, r1)` run on the calling thread before and after the parallel loop of
// band r0 .. r1 - 1 and may throw; `stretchDone(i, j0, j1)` runs right after pixels j0
// .. j1 - 1 of line i are written, on the thread that wrote them, inside the loop (it
// must not throw), to work on them while they are still in the cache.
struct BandHooks {
    std::function<void(std::uint32_t r0, std::uint32_t r1)> bandStart, bandDone;
    std::function<void(std::uint32_t i, std::uint32_t j0, std::uint32_t j1)> stretchDone;
};

// Seconds of resample_in_bands: the deramp's share (the first band's deramp, plus the
// thread-seconds of the deramp units inside the later loops over the team size) and the
// whole, without the time of bandStart and bandDone.
struct BandTimes {
    double deramp_s = 0, total_s = 0;
};

// Resamples every primary line into `resampled` (L x S, the coordinates' shape, else
// ProcError), writing every pixel (BandResampler::line; addPhase, when given, L x S
// too), band of `bandLines` lines after band: each band in ONE parallel loop that
// interpolates the band from the lines deramped the loop before and deramps the lines
// the next band reaches. `bands` are the two band buffers (kept by the caller across
// bursts: fresh ones would be faulted in anew). The values do not depend on the number
// of threads.
BandTimes resample_in_bands(const BandResampler& resampler, const matrix<real4>& secondaryLine,
                            const matrix<real4>& secondaryPixel, const matrix<real4>* addPhase,
                            matrix<complr4>& resampled, int bandLines, DerampedBurst (&bands)[2],
                            const BandHooks& hooks = {});

// Interpolates the deramped burst at the secondary coordinates and reramps.
// `secondaryLine` and `secondaryPixel` have the same shape L x S (else ProcError);
// `resampled` is resized (zeroed) to L x S when its shape differs, else kept.
// With half = taps/2 - 1 a pixel (i, j) is written only when
//     half <= x < Ss - half - 1   and   half <= y < Ls - half - 1
// (x = secondaryPixel, y = secondaryLine, compared in float32; for 8 taps 3 <= x <
// Ss - 4); other pixels keep their value. The kernel row is the nearest tabulated
// fraction of each axis; the reramp phase is phi at (y, x) itself. Throws ProcError
// "please resample initilize first \n" when the table is not built. Parallel over the primary lines (OpenMP).
void interpolate_burst(const SincTable& sincTable, const DerampedBurst& burst,
                       const matrix<real4>& secondaryLine, const matrix<real4>& secondaryPixel,
                       matrix<complr4>& resampled);

// interpolate_burst for the primary lines firstLine .. endLine - 1 only, with the
// same values; `resampled` must already have the coordinates' shape L x S (else
// ProcError, as for a line range outside 0 .. L). `lineDone(i)`, when given, is called
// right after line i is written, on the thread that wrote it (inside the parallel
// region: it must not throw), to work on the line while it is still in cache.
void interpolate_burst_lines(const SincTable& sincTable, const DerampedBurst& burst,
                             const matrix<real4>& secondaryLine, const matrix<real4>& secondaryPixel,
                             matrix<complr4>& resampled, std::uint32_t firstLine, std::uint32_t endLine,
                             const std::function<void(std::uint32_t line)>& lineDone = {});

// The whole step for burst `secondaryBurst` (0-based) of a secondary subswath whose
// Doppler arrays (dopplerRate, derampReference, dopplerCentroid) are filled: returns false without
// reading anything when fewer than kMinCoveredPositions entries of secondaryLine are
// non-zero; otherwise reads the burst (complex int16, rows secondaryBurst * Ls ..
// + Ls - 1 of secondarySlcPath), deramps, interpolates and reramps into `resampled`
// and returns true. Throws ProcError "can not open image file: %s \n" when the raster
// cannot be opened, and the errors of the steps above.
bool resample_burst(const SincTable& sincTable, const SubswathRecord& secondarySubswath,
                    int secondaryBurst, const std::string& secondarySlcPath,
                    const matrix<real4>& secondaryLine, const matrix<real4>& secondaryPixel,
                    matrix<complr4>& resampled);
