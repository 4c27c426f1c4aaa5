/*
 * Mosaics one interferogram pair from its burst rasters into a multilooked interferogram and a
 * coherence raster. mosaic_pair chooses the path. When one date is the primary, each burst's own
 * dint1.tif and coh.tif of the other date are multilooked, with the phase negated when the primary
 * is second. Otherwise both dates' bursts are matched by name, multiplied sample by sample and
 * their coherence estimated anew. Either way each subswath's selected bursts are placed in the
 * grid, optionally ramp-corrected by ESD, and multilooked block by block into PairRasters, whose
 * files are committed together at finish.
 */
#include "interferogram/stitch.h"

#include <algorithm>
#include <cmath>
#include <future>

#include "coreg/fast_sincos.h"
#include "coreg/huge_pages.h"
#include "foundation/external_ui.h"
#include "foundation/files.h"
#include "foundation/gdal_image.h"
#include "foundation/pending_files.h"
#include "foundation/proc_error.h"
#include "foundation/window_stats.h"
#include "interferogram/burst_folders.h"
#include "interferogram/burst_placement.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;
// Overlap estimates with fewer valid cells give way to the subswath's median.
constexpr int kMinOverlapPoints = 350;

// The ESD state of one date's subswath: whether its correction applies, and the
// overlap estimates it is taken from.
struct EsdState {
    bool applies = false;
    // Read from offset.txt; it stands for any overlap whose own estimate is missing, too thin or
    // NaN.
    double median = 0;
    // Per-overlap estimates from alloffset.txt, with counts holding their valid-cell numbers in
    // the same order.
    std::vector<double> values;
    std::vector<int> counts;
    std::vector<int> numbers; // selected burst numbers, ascending
};

// Returns a state that does not apply when ESD is off or the median is exactly 0. Only an applying
// state reads alloffset.txt and the kept bursts' numbers.
EsdState read_esd(const std::string& subswathFolder, const std::vector<BurstFolder>& kept, bool esd)
{
    EsdState e;
    if (!esd) return e;
    const float median = read_single_value(subswathFolder + "/offset.txt");
    // A NaN median is an estimate that failed: it is never applied.
    if (median == 0.0f || !std::isfinite(median)) return e;
    e.applies = true;
    e.median = median;
    read_offset_list(subswathFolder + "/alloffset.txt", e.values, e.counts);
    // The kept bursts' numbers, in kept's order, go with the estimates to burst_overlap_offsets to
    // pick each burst's upper and lower offsets.
    for (const BurstFolder& f : kept) e.numbers.push_back(f.number);
    return e;
}

// The phase ramp of one burst's ESD correction: exp(-i theta) per line and sample.
struct EsdRamp {
    bool on = false;
    // Offsets for the lines before the middle line (upper) and from it on (lower).
    double upper = 0, lower = 0;
    matrix<real8> kt; // Doppler rate per range sample, Hz/s
    int half = 0;     // L / 2
    double dt = 0;

    // theta = off x (line - half) x kt x dt^2 x 2 pi, zero at the middle line and linear away from
    // it. For example, off 0.001, 100 lines past half, kt 2000 Hz/s and dt 0.002 s give about
    // 0.0050 rad. line and sample are burst coordinates, and sample must be below samplesPerBurst.
    complr4 factor(int line, int sample) const
    {
        const double off = line < half ? upper : lower;
        const double theta = off * ((line - half) * kt[0][sample] * dt * kTwoPi) * dt;
        // Once per burst sample: the inline sin/cos pair (2e-16 from the library's).
        double sn, cs;
        coreg_detail::sin_cos(theta, sn, cs);
        // The factor has magnitude 1 up to float rounding, so amplitudes are kept and a zero
        // sample stays zero.
        return complr4(static_cast<float>(cs), static_cast<float>(-sn));
    }
};

// When the state applies, takes this burst's two offsets and reads one row of samplesPerBurst
// Doppler rates from DopplerRate.dat. It fixes the middle line at linesPerBurst / 2, so 1503 lines
// give half 751.
EsdRamp esd_ramp(const EsdState& state, const BurstFolder& burst, const BurstMosaicEntry& entry)
{
    EsdRamp r;
    if (!state.applies) return r;
    r.on = true;
    burst_overlap_offsets(state.numbers, state.values, state.counts, state.median, kMinOverlapPoints, burst.number,
                          r.upper, r.lower);
    // An overlap whose estimate is NaN is never applied; the median stands for it.
    if (!std::isfinite(r.upper)) r.upper = state.median;
    if (!std::isfinite(r.lower)) r.lower = state.median;
    r.kt = matrix<real8>(1, static_cast<std::uint32_t>(entry.samplesPerBurst));
    const std::string path = burst.path + "/DopplerRate.dat";
    if (!read_binary_matrix(path, r.kt)) throw_proc_error("can not open file %s \n", path.c_str());
    r.half = entry.linesPerBurst / 2;
    r.dt = entry.azimuthTimeInterval;
    return r;
}

// Index of the first set flag, or flags.size() when none is set.
int first_flag(const std::vector<bool>& flags)
{
    return static_cast<int>(std::find(flags.begin(), flags.end(), true) - flags.begin());
}

// Index of the last set flag, or -1 when none is set.
int last_flag(const std::vector<bool>& flags)
{
    for (int k = static_cast<int>(flags.size()) - 1; k >= 0; --k)
        if (flags[static_cast<std::size_t>(k)]) return k;
    return -1;
}

// The two output rasters of a pair.
struct PairRasters {
    // Both rasters are created through the pending set and reach their paths only through finish.
    PendingFiles files;
    GdalImage dint, coh;
    int rows = 0, cols = 0;

    PairRasters(const BurstParams& mosaic, int multiAz, int multiRg, const std::string& dintPath,
                const std::string& cohPath)
    {
        if (multiAz < 1 || multiRg < 1)
            throw_proc_error("look factors must be at least 1: %d %d \n", multiAz, multiRg);
        // Partial cells are dropped: 1503 lines at multiAz 4 give 375 rows, leaving the last 3
        // lines outside every cell.
        rows = mosaic.lines / multiAz;
        cols = mosaic.samples / multiRg;
        if (rows < 1 || cols < 1)
            throw_proc_error("a mosaic of %d x %d samples holds no cell of %d x %d \n", mosaic.lines, mosaic.samples,
                             multiAz, multiRg);
        dint.create(files.add(dintPath), kGdalCFloat32, cols, rows);
        coh.create(files.add(cohPath), kGdalFloat32, cols, rows);
    }
    void finish(const SetCommit& commit)
    {
        // The rasters are closed before their files are committed or handed over with the commit.
        dint.close();
        coh.close();
        commit_or_hand_over(files, commit);
    }
};

// Multilooks one placed block and writes it. sample(l, m, Z, C) adds burst sample
// (l, m) (block-relative) to the complex sum Z and the coherence sum C and returns
// whether it holds data. Samples without data (0: invalid borders, positions the
// resampling could not fill) take no part: a cell's coherence is the mean over the
// samples with data, 0 when it has none.
template <class Sample>
void write_block(PairRasters& out, const BurstPlacement& b, int multiAz, int multiRg, double sign, Sample sample)
{
    // rows and cols count multilooked cells of the placement; cell (r, c) sums the multiAz x
    // multiRg block samples starting at (r x multiAz, c x multiRg).
    const int rows = b.rows(), cols = b.cols();
    matrix<complr4> dint(static_cast<std::uint32_t>(rows), static_cast<std::uint32_t>(cols));
    matrix<real4> coh(static_cast<std::uint32_t>(rows), static_cast<std::uint32_t>(cols));
#pragma omp parallel for schedule(static)
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            double zr = 0, zi = 0, C = 0;
            int withData = 0;
            for (int l = r * multiAz; l < (r + 1) * multiAz; ++l)
                for (int m = c * multiRg; m < (c + 1) * multiRg; ++m) withData += sample(l, m, zr, zi, C);
            // For example, 2 x 5 looks with 4 data samples whose coherences sum to 2.4 give g =
            // 0.6; g is capped at 1 and a NaN gives 0.
            double g = withData > 0 ? std::min(1.0, C / withData) : 0.0;
            if (std::isnan(g)) g = 0;
            // Only the phase of the complex sum is kept, scaled to magnitude g, and sign -1
            // mirrors it; a cell without data gets atan2(0, 0) = 0 and g = 0, so it is written as
            // 0.
            double phi = std::atan2(zi, zr) * sign;
            if (std::isnan(phi)) phi = 0;
            dint[static_cast<std::uint32_t>(r)][c] =
                complr4(static_cast<float>(g * std::cos(phi)), static_cast<float>(g * std::sin(phi)));
            coh[static_cast<std::uint32_t>(r)][c] = static_cast<float>(g);
        }
    // Blocks are written at their mosaic offsets, so a later burst's block overwrites any cells it
    // shares with an earlier one.
    out.dint.writeBlock(b.col0, b.row0, cols, rows, dint);
    out.coh.writeBlock(b.col0, b.row0, cols, rows, coh);
}

// Burst numbers are 1-based flag positions, so entries start at the first set flag: with flags {F,
// T, T, F}, burst 2 is entry 0 and lastIndex - firstIndex is 1. A placement that does not fit the
// looks or holds no cell is rejected.
BurstPlacement placed(const BurstParams& mosaic, const MosaicEntries& entries, const std::vector<bool>& flags, int s,
                      int number, int first, int last, int multiAz, int multiRg)
{
    const int firstIndex = first_flag(flags), lastIndex = last_flag(flags);
    const BurstPlacement b = place_burst(mosaic, entries, s, number - (firstIndex + 1), lastIndex - firstIndex, first,
                                         last, multiAz, multiRg);
    if (!b.fits(multiAz, multiRg) || b.rows() < 1 || b.cols() < 1) throw ProcError("wrong parameter after multilook \n");
    return b;
}

// One burst's interferogram and coherence samples inside its placement.
struct BurstSamples {
    matrix<complr4> z;
    matrix<real4> coh;
};

// Reads only the placement window, samples samp0 .. samp1 - 1 and lines line0 .. line1 - 1, of
// both rasters into matrices of exactly that size.
BurstSamples read_burst(const std::string& burstPath, const BurstPlacement& b)
{
    const int w = b.samp1 - b.samp0, h = b.line1 - b.line0;
    BurstSamples r;
    r.z = matrix<complr4>(static_cast<std::uint32_t>(h), static_cast<std::uint32_t>(w));
    r.coh = matrix<real4>(static_cast<std::uint32_t>(h), static_cast<std::uint32_t>(w));
    coreg_detail::advise_huge_pages(r.z);
    coreg_detail::advise_huge_pages(r.coh);
    GdalImage zi, ci;
    {
        // Each burst raster is read once: straight into the matrix, not strip by strip
        // through GDAL's block cache (GDAL takes this at open).
        const GdalDirectReads direct;
        zi.openRead(burstPath + "/dint1.tif");
        ci.openRead(burstPath + "/coh.tif");
    }
    zi.readBlock(b.samp0, b.line0, w, h, r.z);
    ci.readBlock(b.samp0, b.line0, w, h, r.coh);
    return r;
}

// Same numbering as placed: the entry index is the number minus (first set flag + 1).
const BurstMosaicEntry& entry_of(const MosaicEntries& entries, const std::vector<bool>& flags, int s, int number)
{
    return entries[static_cast<std::size_t>(s)][static_cast<std::size_t>(number - (first_flag(flags) + 1))];
}

// Subswath folders count from 1, so s = 0 gives <burstDir>/<date>/subswath1.
std::string subswath_folder(const std::string& burstDir, int date, int s)
{
    return burstDir + "/" + std::to_string(date) + "/subswath" + std::to_string(s + 1);
}

} // namespace

// Each burst's own dint1.tif and coh.tif of the other date are placed, ramp-corrected and
// multilooked directly.
void mosaic_primary_pair(int otherDate, bool primaryIsSecond, const BurstParams& mosaic,
                         const BurstSelection& selection, const MosaicEntries& entries, int first, int last,
                         const std::string& burstDir, int multiAz, int multiRg, bool esd, const std::string& dintPath,
                         const std::string& cohPath, ExternalUI* ui, const SettledCommitLog& log,
                         const SetCommit& commit)
{
    PairRasters out(mosaic, multiAz, multiRg, dintPath, cohPath);
    // With the primary as the second date the phase is negated, giving the conjugate
    // interferogram.
    const double sign = primaryIsSecond ? -1.0 : 1.0;
    for (int s = first; s <= last; ++s) {
        if (ui) emit ui->appendShowText(QString::asprintf("    process subswath : %d of %d ", s + 1, last + 1));
        const std::vector<bool>& flags = selection.subswath(s);
        const std::string folder = subswath_folder(burstDir, otherDate, s);
        const std::vector<BurstFolder> kept = selected_burst_folders(folder, flags, log);
        // A subswath without any selected burst folder fails the whole pair.
        if (kept.empty()) throw_proc_error("    No burst found in path : %s \n", folder.c_str());
        const EsdState state = read_esd(folder, kept, esd);
        // The next burst's samples are read while this one is multilooked.
        std::future<BurstSamples> next;
        for (std::size_t u = 0; u < kept.size(); ++u) {
            if (ui)
                emit ui->appendShowText(
                    QString::asprintf("      process burst   : %d of %d", static_cast<int>(u + 1), static_cast<int>(kept.size())));
            const BurstFolder& burst = kept[u];
            const BurstPlacement b = placed(mosaic, entries, flags, s, burst.number, first, last, multiAz, multiRg);
            const EsdRamp ramp = esd_ramp(state, burst, entry_of(entries, flags, s, burst.number));
            // The first burst is read here; later ones come from the read started one turn
            // earlier, and a failure in that read is rethrown by get.
            const BurstSamples cur = next.valid() ? next.get() : read_burst(burst.path, b);
            // The read-ahead starts only after cur is taken, so at most two bursts' samples are
            // held at once.
            if (u + 1 < kept.size()) {
                try {
                    const BurstPlacement nb =
                        placed(mosaic, entries, flags, s, kept[u + 1].number, first, last, multiAz, multiRg);
                    next = std::async(std::launch::async, read_burst, kept[u + 1].path, nb);
                } catch (const ProcError&) {
                    // Not read ahead: the placement fails again, and is reported, in
                    // that burst's own turn.
                }
            }
            const matrix<complr4>& z = cur.z;
            const matrix<real4>& coh = cur.coh;
            write_block(out, b, multiAz, multiRg, sign, [&](int l, int m, double& zr, double& zim, double& C) {
                complr4 v = z[static_cast<std::uint32_t>(l)][m];
                // Zero samples count as no data and are tested before the ramp. The ramp's
                // position is in burst coordinates: the placement origin plus the block offset.
                if (v == complr4(0.0f, 0.0f)) return false;
                if (ramp.on) v *= ramp.factor(b.line0 + l, b.samp0 + m);
                zr += v.real();
                zim += v.imag();
                C += coh[static_cast<std::uint32_t>(l)][m];
                return true;
            });
        }
    }
    out.finish(commit);
}

// Matches both dates' bursts by file name and forms each sample as date2's value times the
// conjugate of date1's. Its coherence comes from compute_coherence over the full burst rasters.
void mosaic_secondary_pair(int date1, int date2, const BurstParams& mosaic, const BurstSelection& selection,
                           const MosaicEntries& entries, int first, int last, const std::string& burstDir,
                           int multiAz, int multiRg, bool esd, const std::string& dintPath,
                           const std::string& cohPath, ExternalUI* ui, const SettledCommitLog& log,
                           const SetCommit& commit)
{
    PairRasters out(mosaic, multiAz, multiRg, dintPath, cohPath);
    for (int s = first; s <= last; ++s) {
        if (ui) emit ui->appendShowText(QString::asprintf("    process subswath : %d of %d ", s + 1, last + 1));
        const std::vector<bool>& flags = selection.subswath(s);
        const std::string folder1 = subswath_folder(burstDir, date1, s), folder2 = subswath_folder(burstDir, date2, s);
        const std::vector<BurstFolder> kept1 = selected_burst_folders(folder1, flags, log);
        const std::vector<BurstFolder> kept2 = selected_burst_folders(folder2, flags, log);
        if (kept1.empty()) throw_proc_error("    No burst found in path : %s \n", folder1.c_str());
        if (kept2.empty()) throw_proc_error("    No burst found in path : %s \n", folder2.c_str());
        std::vector<std::string> paths1, paths2;
        for (const BurstFolder& f : kept1) paths1.push_back(f.path);
        for (const BurstFolder& f : kept2) paths2.push_back(f.path);
        std::vector<int> idx1, idx2;
        // idx1[u] and idx2[u] are the positions in kept1 and kept2 of the u-th matched burst;
        // having no match at all fails the pair.
        match_by_file_name(paths1, paths2, idx1, idx2);
        if (idx1.empty())
            throw_proc_error("  No same burst found for subswath %d of interferometry %d and %d \n", s + 1, date1, date2);
        // The ESD state is read per date; each burst gets its own ramp and Doppler rates, but both
        // use the placement entry of burst1's number.
        const EsdState state1 = read_esd(folder1, kept1, esd), state2 = read_esd(folder2, kept2, esd);
        for (std::size_t u = 0; u < idx1.size(); ++u) {
            if (ui)
                emit ui->appendShowText(
                    QString::asprintf("      process burst   : %d of %d", static_cast<int>(u + 1), static_cast<int>(idx1.size())));
            const BurstFolder& burst1 = kept1[static_cast<std::size_t>(idx1[u])];
            const BurstFolder& burst2 = kept2[static_cast<std::size_t>(idx2[u])];
            const BurstPlacement b = placed(mosaic, entries, flags, s, burst1.number, first, last, multiAz, multiRg);
            const BurstMosaicEntry& entry = entry_of(entries, flags, s, burst1.number);
            const EsdRamp ramp1 = esd_ramp(state1, burst1, entry), ramp2 = esd_ramp(state2, burst2, entry);
            GdalImage i1, i2;
            {
                const GdalDirectReads direct;
                i1.openRead(burst1.path + "/dint1.tif");
                i2.openRead(burst2.path + "/dint1.tif");
            }
            // Whole rasters are read, not just the placement, and the check below keeps the
            // placement inside date1's raster.
            matrix<complr4> z1(static_cast<std::uint32_t>(i1.height()), static_cast<std::uint32_t>(i1.width()));
            matrix<complr4> z2(static_cast<std::uint32_t>(i2.height()), static_cast<std::uint32_t>(i2.width()));
            coreg_detail::advise_huge_pages(z1);
            coreg_detail::advise_huge_pages(z2);
            i1.readBlock(0, 0, i1.width(), i1.height(), z1);
            i2.readBlock(0, 0, i2.width(), i2.height(), z2);
            if (b.line1 > static_cast<int>(z1.lines()) || b.samp1 > static_cast<int>(z1.pixels()))
                throw ProcError("wrong parameter after multilook \n");
            matrix<complr4> gamma(z1.lines(), z1.pixels());
            coreg_detail::advise_huge_pages(gamma);
            // gamma has date1's shape and is computed from the two rasters before any ramp is
            // applied.
            compute_coherence(z2, z1, gamma, 6, 23);
            write_block(out, b, multiAz, multiRg, 1.0, [&](int l, int m, double& zr, double& zim, double& C) {
                const int line = b.line0 + l, sample = b.samp0 + m;
                complr4 a = z2[static_cast<std::uint32_t>(line)][sample];
                complr4 c = z1[static_cast<std::uint32_t>(line)][sample];
                // The ramps are applied before the zero test, and having magnitude 1 they leave
                // zeros at zero; the coherence sum takes gamma's magnitude.
                if (ramp2.on) a *= ramp2.factor(line, sample);
                if (ramp1.on) c *= ramp1.factor(line, sample);
                if (a == complr4(0.0f, 0.0f) || c == complr4(0.0f, 0.0f)) return false;
                const complr4 v = a * std::conj(c);
                zr += v.real();
                zim += v.imag();
                C += std::abs(gamma[static_cast<std::uint32_t>(line)][sample]);
                return true;
            });
        }
    }
    out.finish(commit);
}

void mosaic_pair(const IntfPair& pair, int primaryDate, const BurstParams& mosaic, const BurstSelection& selection,
                 const MosaicEntries& entries, int first, int last, const std::string& burstDir, int multiAz,
                 int multiRg, bool esd, const std::string& dintPath, const std::string& cohPath, ExternalUI* ui,
                 const SettledCommitLog& log, const SetCommit& commit)
{
    // A pair with the primary first keeps its phase, one with the primary second is negated, and a
    // pair without the primary combines both dates' bursts.
    if (pair.date1 == primaryDate)
        mosaic_primary_pair(pair.date2, false, mosaic, selection, entries, first, last, burstDir, multiAz, multiRg,
                            esd, dintPath, cohPath, ui, log, commit);
    else if (pair.date2 == primaryDate)
        mosaic_primary_pair(pair.date1, true, mosaic, selection, entries, first, last, burstDir, multiAz, multiRg,
                            esd, dintPath, cohPath, ui, log, commit);
    else
        mosaic_secondary_pair(pair.date1, pair.date2, mosaic, selection, entries, first, last, burstDir, multiAz,
                              multiRg, esd, dintPath, cohPath, ui, log, commit);
}
