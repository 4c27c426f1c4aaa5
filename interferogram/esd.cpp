/*
 * Estimates, for each secondary date and subswath, a residual azimuth offset from the overlaps of
 * consecutive bursts. estimate_esd_offsets builds the mosaic geometry, picks the dates in the pair
 * list that have burst folders, and calls estimate_esd_offset for each date and subswath.
 * estimate_esd_offset walks adjacent selected bursts, locates each overlap from the mosaic
 * entries, and reads the two bursts' interferograms, coherences and Doppler rates there. It passes
 * them to esd_overlap_offset, then writes the per-overlap values and their median to two text
 * files in the subswath folder.
 */
#include "interferogram/esd.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "foundation/external_ui.h"
#include "foundation/files.h"
#include "foundation/gdal_image.h"
#include "foundation/proc_error.h"
#include "foundation/window_stats.h"
#include "interferogram/burst_cover.h"
#include "interferogram/burst_folders.h"
#include "interferogram/pair_list.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;
// The multilook cell is 6 lines by 23 samples; an overlap smaller than one cell gives no estimate,
// here and in estimate_esd_offset.
constexpr int kLookLines = 6;
constexpr int kLookSamples = 23;
constexpr float kMinCoherence = 0.3f;
// Grid search around the coarse estimate: 251 steps of 0.00027 line from -0.03402.
constexpr double kSearchStart = -0.03402;
constexpr double kSearchStep = 0.00027;
constexpr int kSearchSteps = 251;

// Reads the w x h window starting at column 0 and line y0 of the raster at path; the file is
// opened and closed on every call.
template <class T>
matrix<T> read_block(const std::string& path, int y0, int w, int h)
{
    matrix<T> m(static_cast<std::uint32_t>(h), static_cast<std::uint32_t>(w));
    GdalImage image;
    image.openRead(path);
    image.readBlock(0, y0, w, h, m);
    image.close();
    return m;
}

// Reads the burst's w Doppler-rate values, one per sample, as a single row; throws ProcError when
// the file can not be read.
matrix<real8> read_doppler_rate(const std::string& path, int w)
{
    matrix<real8> kt(1, static_cast<std::uint32_t>(w));
    if (!read_binary_matrix(path, kt)) throw ProcError(strfmt("can not open file %s \n", path.c_str()));
    return kt;
}

} // namespace

// Forms a coarse value from the phase of the summed double difference, then runs a 251-candidate
// grid search that keeps the candidate whose corrected sum lies closest to phase 0.
EsdOverlap esd_overlap_offset(const matrix<complr4>& zA, const matrix<complr4>& zB, const matrix<real4>& cA,
                              const matrix<real4>& cB, const matrix<real8>& ktA, const matrix<real8>& ktB, int a0,
                              double dtA, double dtB)
{
    const int n = static_cast<int>(zA.lines()), W = static_cast<int>(zA.pixels());
    auto same = [&](std::uint32_t l, std::uint32_t p) { return l == zA.lines() && p == zA.pixels(); };
    // The Doppler rates may hold more than W values; only the first W are used.
    if (!same(zB.lines(), zB.pixels()) || !same(cA.lines(), cA.pixels()) || !same(cB.lines(), cB.pixels()) ||
        ktA.size() < static_cast<std::size_t>(W) || ktB.size() < static_cast<std::size_t>(W))
        throw ProcError("ESD overlap blocks differ in size \n");
    if (n < kLookLines || W < kLookSamples)
        throw ProcError(strfmt("ESD overlap of %d x %d samples holds no %d x %d cell \n", n, W, kLookLines, kLookSamples));

    // Doppler-frequency difference of the two bursts at every overlap sample.
    matrix<real4> df(static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(W));
    const double* ka = ktA.data();
    const double* kb = ktB.data();
    double dfSum = 0;
    for (int k = 0; k < n; ++k) {
        double rowSum = 0;
        for (int m = 0; m < W; ++m) {
            // Each line's Doppler frequency is its time from its burst's first line times the
            // rate: A's line a0 + k lies a0 + k intervals in, and B's line k + 1 lies k + 1
            // intervals in, so v is fA - fB for the same ground.
            const float v = static_cast<float>((a0 + k) * dtA * ka[m] - (k + 1) * dtB * kb[m]);
            df[k][m] = v;
            rowSum += v;
        }
        dfSum += rowSum;
    }
    // The mean is taken over all n x W samples, coherent or not; a mean of 0 makes V not finite,
    // which estimate_esd_offset records as no estimate.
    const double fmean = dfSum / (static_cast<double>(n) * W);

    const matrix<complr4> ZA = multilook(zA, kLookLines, kLookSamples);
    const matrix<complr4> ZB = multilook(zB, kLookLines, kLookSamples);
    const matrix<real4> CA = multilook(cA, kLookLines, kLookSamples);
    const matrix<real4> CB = multilook(cB, kLookLines, kLookSamples);
    // Multilooking df alongside the data gives each cell its own mean frequency difference for the
    // search below.
    const matrix<real4> F = multilook(df, kLookLines, kLookSamples);

    // Valid cells: the double difference and its phase rate per line of offset.
    std::vector<std::complex<double>> dd;
    std::vector<double> rate;
    std::complex<double> S = 0;
    for (std::uint32_t i = 0; i < ZA.lines(); ++i)
        for (std::uint32_t j = 0; j < ZA.pixels(); ++j) {
            // A NaN coherence is not below the threshold and passes.
            if (CA[i][j] < kMinCoherence || CB[i][j] < kMinCoherence) continue;
            // A x conj(B) cancels the phase the two interferograms share and leaves the part set
            // by the Doppler difference and the offset.
            const std::complex<double> d = std::complex<double>(ZA[i][j]) * std::conj(std::complex<double>(ZB[i][j]));
            dd.push_back(d);
            // This is the phase per line of offset: 2 pi x frequency difference x line interval,
            // so an offset of c lines adds rate x c radians.
            rate.push_back(kTwoPi * F[i][j] * dtA);
            S += d;
        }

    EsdOverlap out;
    out.validCells = static_cast<int>(dd.size());
    // Dividing the summed phase by 2 pi fmean dtA gives lines; adding kSearchStart puts the coarse
    // value inside the grid instead of at its first candidate. Example: 0.1 rad with fmean 5 Hz
    // and dtA 0.002 s gives 0.1 / 0.0628 = 1.59 lines before the shift.
    const double V = std::atan2(S.imag(), S.real()) / (fmean * kTwoPi * dtA) + kSearchStart;
    // Each candidate's sum is formed by one thread in cell order: the result does not
    // depend on the thread count.
    std::vector<double> err(kSearchSteps);
#pragma omp parallel for schedule(static)
    for (int k = 0; k < kSearchSteps; ++k) {
        const double c = V + k * kSearchStep;
        std::complex<double> P = 0;
        // Rotating each cell by -rate x c removes the phase an offset of c lines would cause, so
        // the closer c is, the nearer P lies to phase 0.
        for (std::size_t q = 0; q < dd.size(); ++q) P += dd[q] * std::polar(1.0, -rate[q] * c);
        err[static_cast<std::size_t>(k)] = std::fabs(std::atan2(P.imag(), P.real()));
    }
    // Strict < keeps the lowest k among equal errors; an error of exactly pi is never taken, and
    // if every error is pi the first candidate stays.
    int best = 0;
    double bound = M_PI;
    for (int k = 0; k < kSearchSteps; ++k)
        if (err[static_cast<std::size_t>(k)] < bound) bound = err[static_cast<std::size_t>(k)], best = k;
    out.offsetLines = V + best * kSearchStep;
    return out;
}

// Pairs each selected burst with the next selected one; entries are indexed by folder number minus
// firstNumber, and every line written to alloffset.txt follows the order of the overlaps.
void estimate_esd_offset(const std::string& subswathFolder, const std::vector<bool>& flags,
                         const std::vector<BurstMosaicEntry>& entries, int firstNumber, const SettledCommitLog& log)
{
    const std::vector<BurstFolder> kept = selected_burst_folders(subswathFolder, flags, log);
    std::vector<double> values;
    std::vector<int> counts;
    std::vector<double> estimated; // overlaps that gave an offset: the median's input
    for (std::size_t k = 0; k + 1 < kept.size(); ++k) {
        const BurstFolder& A = kept[k];
        const BurstFolder& B = kept[k + 1];
        // A gap in the selection leaves no overlap, and such a pair writes no line at all.
        if (B.number - A.number > 1) continue;
        const long ia = A.number - firstNumber;
        if (ia < 0 || ia + 1 >= static_cast<long>(entries.size()))
            throw ProcError(strfmt("burst %d of %s lies outside the mosaic's bursts \n", A.number, subswathFolder.c_str()));
        const BurstMosaicEntry& eA = entries[static_cast<std::size_t>(ia)];
        const BurstMosaicEntry& eB = entries[static_cast<std::size_t>(ia) + 1];
        const int W = std::min(eA.samplesPerBurst, eB.samplesPerBurst);
        const double dtA = eA.azimuthTimeInterval, dtB = eB.azimuthTimeInterval;
        // The overlap in A's lines is A's last line time minus B's first line time, in A's
        // intervals, rounded. Example: A has 1500 lines and B starts 1400 A-intervals later, so n
        // = 1499 - 1400 = 99 and a0 = 1401.
        const long n = std::lround(((eA.linesPerBurst - 1) * dtA + eA.azimuthStart - eB.azimuthStart) / dtA);
        if (n < 0 || n > std::min(eA.linesPerBurst, eB.linesPerBurst))
            throw ProcError("   Please check whether master images are continuely adjacent");
        const int a0 = eA.linesPerBurst - static_cast<int>(n);
        const int lines = static_cast<int>(std::min<long>(n, eB.linesPerBurst - 1));
        if (lines < kLookLines || W < kLookSamples) {
            // Nothing to estimate: the line keeps the overlaps' order, its count of 0
            // lets the stitching use the median.
            values.push_back(0.0);
            counts.push_back(0);
            continue;
        }
        // Line a0 + k of A and line k + 1 of B see the same ground (B starts a0 - 1 lines
        // after A): the double difference pairs them, as the frequency difference does.
        // Pairing A's line with B's line k instead would mix in one line's change of the
        // interferometric phase (deformation, topography left over), a bias of its own.
        const matrix<complr4> zA = read_block<complr4>(A.path + "/dint1.tif", a0, W, lines);
        const matrix<complr4> zB = read_block<complr4>(B.path + "/dint1.tif", 1, W, lines);
        const matrix<real4> cA = read_block<real4>(A.path + "/coh.tif", a0, W, lines);
        const matrix<real4> cB = read_block<real4>(B.path + "/coh.tif", 1, W, lines);
        const matrix<real8> ktA = read_doppler_rate(A.path + "/DopplerRate.dat", W);
        const matrix<real8> ktB = read_doppler_rate(B.path + "/DopplerRate.dat", W);
        const EsdOverlap e = esd_overlap_offset(zA, zB, cA, cB, ktA, ktB, a0, dtA, dtB);
        // A result that is not finite is written with a count of 0 and stays out of the median.
        if (!std::isfinite(e.offsetLines)) {
            values.push_back(0.0);
            counts.push_back(0);
            continue;
        }
        values.push_back(e.offsetLines);
        counts.push_back(e.validCells);
        estimated.push_back(e.offsetLines);
    }
    // The median covers estimated overlaps only; without any, 0 is written.
    const double med = estimated.empty() ? 0.0 : median(estimated);
    write_offset_list(subswathFolder + "/alloffset.txt", values, counts);
    write_single_value(subswathFolder + "/offset.txt", static_cast<float>(med));
}

// The dates come from both ends of every pair that has a folder under BurstInterferogram, each
// date once and in order of first appearance; every subswath from first to last is processed for
// each date.
void estimate_esd_offsets(const std::vector<SceneRecord>& products, const std::string& outputDir,
                          const std::string& intfListDir, const BurstSelection& selection, ExternalUI* ui,
                          const SettledCommitLog& log)
{
    int first = -1, last = -1;
    if (!first_last_subswath(first, last, selection)) throw ProcError("no burst is selected for the ESD estimation \n");
    BurstParams mosaic;
    MosaicEntries entries;
    compute_mosaic_geometry(mosaic, products, first, last, selection, entries);
    int firstNumber[3] = {0, 0, 0};
    for (int s = first; s <= last; ++s) {
        const std::vector<bool>& flags = selection.subswath(s);
        // Gives the 1-based position of the subswath's first selected flag, since folder numbers
        // start at 1. Example: false, false, true gives 3. Indexing by s assumes subswaths 0 to 2.
        firstNumber[s] = static_cast<int>(std::find(flags.begin(), flags.end(), true) - flags.begin()) + 1;
    }

    const std::string burstDir = outputDir + "/BurstInterferogram";
    std::vector<std::string> dateFolders;
    list_folder_paths(burstDir, dateFolders);
    const std::vector<IntfPair> pairs = read_intf_list(intfListDir + "/IntfList.txt");
    std::vector<std::string> work;
    for (const IntfPair& p : pairs)
        for (int date : {p.date1, p.date2}) {
            const std::string folder = burstDir + "/" + std::to_string(date);
            // The test compares whole path strings, so the folder built here has to match the form
            // list_folder_paths returns.
            if (std::find(dateFolders.begin(), dateFolders.end(), folder) != dateFolders.end() &&
                std::find(work.begin(), work.end(), folder) == work.end())
                work.push_back(folder);
        }

    const int m = static_cast<int>(work.size());
    for (int t = 1; t <= m; ++t) {
        if (ui)
            emit ui->appendShowText(
                QString::fromStdString(strfmt("estimate azimuth error for slave interferogram %d of %d. ", t, m)));
        for (int s = first; s <= last; ++s)
            estimate_esd_offset(work[static_cast<std::size_t>(t - 1)] + "/subswath" + std::to_string(s + 1),
                                selection.subswath(s), entries[s], firstNumber[s], log);
    }
}
