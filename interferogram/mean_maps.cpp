/*
 * Builds the two mean maps on the multilooked mosaic grid. The mean amplitude walks the selected
 * bursts of subswaths first..last in order and places each one in the mosaic. It reads each listed
 * date's dint1.tif and the primary's measurement raster over that placement, takes each raster's
 * mean amplitude per cell box, and writes the mean of those means. The next burst's rasters are
 * read on another thread while the current one is averaged. The mean coherence averages the
 * coh_multi.tif of each pair folder, and each folder is settled through the commit log first. Both
 * check the look factors first and hand their output to commit_or_hand_over only after the raster
 * is closed.
 */
#include "interferogram/mean_maps.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <utility>

#include "coreg/huge_pages.h"
#include "foundation/external_ui.h"
#include "foundation/files.h"
#include "foundation/gdal_image.h"
#include "foundation/pending_files.h"
#include "foundation/proc_error.h"
#include "interferogram/burst_folders.h"
#include "interferogram/burst_placement.h"
#include "s1/safe_reader.h"

namespace {

// The date pairs of intfListDir/IntfList.txt, checked.
std::vector<int> read_pair_list(const std::string& intfListDir)
{
    const std::string path = intfListDir + "/IntfList.txt";
    std::vector<int> dates;
    try {
        // A read failure, a failed check or any exception ends in the same ProcError below.
        if (read_int_list(path, dates) && check_pair_list(dates)) return dates;
    } catch (const std::exception&) {
    }
    throw ProcError(strfmt(" can not read intferometry dates from file %s ,\n please check intf_list_path", path.c_str()));
}

void check_looks(const BurstParams& mosaic, int multiAz, int multiRg)
{
    if (multiAz < 1 || multiRg < 1) throw_proc_error("look factors must be at least 1: %d %d \n", multiAz, multiRg);
    // Integer division: a mosaic of 5 lines with multiAz 10 gives 0 rows, so there would be no
    // output raster to create.
    if (mosaic.lines / multiAz < 1 || mosaic.samples / multiRg < 1)
        throw_proc_error("a mosaic of %d x %d samples holds no cell of %d x %d \n", mosaic.lines, mosaic.samples,
                         multiAz, multiRg);
}

int first_flag(const std::vector<bool>& flags)
{
    // With no flag set this returns flags.size(), while last_flag returns -1; callers test
    // last_flag for the empty case.
    return static_cast<int>(std::find(flags.begin(), flags.end(), true) - flags.begin());
}

int last_flag(const std::vector<bool>& flags)
{
    for (int k = static_cast<int>(flags.size()) - 1; k >= 0; --k)
        if (flags[static_cast<std::size_t>(k)]) return k;
    return -1;
}

// |z| in single precision.
inline float amplitude(complr4 z) { return std::sqrt(z.real() * z.real() + z.imag() * z.imag()); }
inline float amplitude(compli16 z)
{
    const float re = z.re, im = z.im;
    return std::sqrt(re * re + im * im);
}

// Adds to acc (rows x cols of the block) the mean of |z| over each cell's Ma x Mr box
// of z (the block's (line1 - line0) x (samp1 - samp0) samples).
template <class Sample>
void add_box_means(matrix<real4>& acc, const matrix<Sample>& z, int multiAz, int multiRg)
{
    const int rows = static_cast<int>(acc.lines()), cols = static_cast<int>(acc.pixels());
    // Each cell's sum is taken in double and scaled by 1/(Ma x Mr): with Ma 4 and Mr 1, the
    // amplitudes 1, 2, 3 and 6 add 3 to the cell. z must hold at least rows x Ma lines and cols x
    // Mr samples.
    const double inv = 1.0 / (static_cast<double>(multiAz) * multiRg);
#pragma omp parallel for schedule(static)
    // Rows are split across OpenMP threads, and each thread writes only its own rows of acc.
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            double sum = 0;
            for (int l = r * multiAz; l < (r + 1) * multiAz; ++l) {
                const Sample* line = z[static_cast<std::uint32_t>(l)] + static_cast<std::size_t>(c) * multiRg;
                for (int m = 0; m < multiRg; ++m) sum += amplitude(line[m]);
            }
            acc[static_cast<std::uint32_t>(r)][c] += static_cast<float>(sum * inv);
        }
}

// Product and burst within it of a subswath's global burst index.
bool product_burst(const std::vector<SceneRecord>& products, int s, int global, std::size_t& product, int& burst)
{
    // Subtracts each product's burst count of subswath s until the index falls inside one: with
    // counts 9 and 10, global 12 gives product 1, burst 3. A negative index, or one past all
    // products, returns false.
    for (product = 0; product < products.size(); ++product) {
        const int count = products[product].subswaths[static_cast<std::size_t>(s)].burstCount;
        if (global < count) {
            burst = global;
            return global >= 0;
        }
        global -= count;
    }
    return false;
}

// One burst of the mean amplitude: its placement, the rasters that hold it (each
// date's interferogram, the primary's measurement raster from line slcLine0) and,
// once read, their samples inside the placement.
struct AmplitudeBurst {
    BurstPlacement place;
    std::vector<std::string> datePaths;
    std::string slcPath;
    const SubswathRecord* slcSubswath = nullptr;
    // First line to read in the primary's measurement raster: the burst's offset within its
    // product plus the placement's first line.
    int slcLine0 = 0;
    // One matrix per entry of datePaths, in the same order.
    std::vector<matrix<complr4>> dates;
    matrix<compli16> slc;
};

// Reads the placed samples of every raster of the burst, each straight into its
// matrix (not strip by strip through GDAL's block cache).
AmplitudeBurst read_amplitude_burst(AmplitudeBurst a)
{
    // The burst is taken and returned by value, so the read-ahead thread works on its own copy.
    const BurstPlacement& b = a.place;
    const int w = b.samp1 - b.samp0, h = b.line1 - b.line0;
    for (const std::string& path : a.datePaths) {
        GdalImage img;
        {
            // The GdalDirectReads guard spans only the open call; readBlock runs after it has
            // ended.
            const GdalDirectReads direct;
            img.openRead(path);
        }
        matrix<complr4> z(static_cast<std::uint32_t>(h), static_cast<std::uint32_t>(w));
        coreg_detail::advise_huge_pages(z);
        img.readBlock(b.samp0, b.line0, w, h, z);
        a.dates.push_back(std::move(z));
    }
    GdalImage slc;
    {
        const GdalDirectReads direct;
        open_measurement(slc, a.slcPath, *a.slcSubswath);
    }
    a.slc = matrix<compli16>(static_cast<std::uint32_t>(h), static_cast<std::uint32_t>(w));
    coreg_detail::advise_huge_pages(a.slc);
    // The measurement raster is read from slcLine0, while each dint1.tif, which comes from one
    // burst folder, is read from line0.
    slc.readBlock(b.samp0, a.slcLine0, w, h, a.slc);
    return a;
}

} // namespace

void compute_mean_amplitude(const BurstParams& mosaic, const BurstSelection& selection, const MosaicEntries& entries,
                            const std::vector<SceneRecord>& products, int first, int last, int multiAz, int multiRg,
                            const std::string& burstDir, const std::string& intfListDir, const std::string& outPath,
                            ExternalUI* ui, const SettledCommitLog& log, const SetCommit& commit)
{
    check_looks(mosaic, multiAz, multiRg);
    std::vector<std::string> folders;
    list_folder_paths(burstDir, folders);
    const std::vector<int> pairs = read_pair_list(intfListDir);
    // Dates of the list with a burst folder, each once, in order of first appearance.
    std::vector<std::string> dateFolders;
    // A date listed twice, or one without a burst folder, adds nothing here, so the mean then
    // holds fewer rasters.
    for (int date : pairs) {
        const std::string folder = burstDir + "/" + std::to_string(date);
        if (std::find(folders.begin(), folders.end(), folder) != folders.end() &&
            std::find(dateFolders.begin(), dateFolders.end(), folder) == dateFolders.end())
            dateFolders.push_back(folder);
    }
    if (dateFolders.empty()) throw_proc_error("No intf fold in path %s \n", burstDir.c_str());

    // The output grid holds the mosaic's whole cells: 1000 x 2000 samples with looks of 4 x 2 give
    // 250 rows of 1000 columns.
    const int cols = mosaic.samples / multiRg, rows = mosaic.lines / multiAz;
    PendingFiles files;
    GdalImage out;
    out.create(files.add(outPath), kGdalFloat32, cols, rows);

    // The bursts in processing order, each planned (and its errors thrown) in its turn.
    struct Turn {
        int s, k;
    };
    std::vector<Turn> turns;
    // A subswath with no selected burst gets one turn with k = -1, so its error is thrown only
    // when the loop reaches it, after the earlier bursts are written.
    for (int s = first; s <= last; ++s) {
        const std::vector<bool>& flags = selection.subswath(s);
        const int firstIndex = first_flag(flags), lastIndex = last_flag(flags);
        if (lastIndex < 0) turns.push_back({s, -1}); // reported in its turn
        // k counts from the first selected burst: flags set at indices 2..4 give k = 0, 1, 2.
        for (int k = 0; k <= lastIndex - firstIndex; ++k) turns.push_back({s, k});
    }
    const auto plan = [&](const Turn& t) {
        const int s = t.s, k = t.k;
        const std::vector<bool>& flags = selection.subswath(s);
        const int firstIndex = first_flag(flags), lastIndex = last_flag(flags);
        // Burst folder numbers are 1-based: the burst at flag index firstIndex + k is folder
        // number firstIndex + 1 + k.
        const int firstNumber = firstIndex + 1;
        if (static_cast<std::size_t>(s) >= products.front().measurementFiles.size())
            throw_proc_error("the primary product has no measurement raster of subswath %d \n", s + 1);
        AmplitudeBurst a;
        a.place = place_burst(mosaic, entries, s, k, lastIndex - firstIndex, first, last, multiAz, multiRg);
        if (!a.place.fits(multiAz, multiRg) || a.place.rows() < 1 || a.place.cols() < 1)
            throw ProcError("wrong parameter after multilook!\nswathid: " + std::to_string(s) +
                            ", burstid: " + std::to_string(k));
        for (const std::string& date : dateFolders) {
            const std::string subswath = date + "/subswath" + std::to_string(s + 1);
            // Each date contributes at most the first matching folder. A date whose subswath lacks
            // this burst contributes nothing, and the divisor for this burst shrinks with it.
            for (const BurstFolder& f : selected_burst_folders(subswath, flags, log))
                if (f.number == k + firstNumber) {
                    a.datePaths.push_back(f.path + "/dint1.tif");
                    break;
                }
        }
        std::size_t product = 0;
        int burst = 0;
        // The burst's index within the subswath, counted across all primary products, is mapped to
        // one product and a burst within it.
        if (!product_burst(products, s, firstNumber - 1 + k, product, burst))
            throw_proc_error("burst %d of subswath %d lies beyond the primary products \n", firstNumber + k, s + 1);
        const SceneRecord& scene = products[product];
        if (static_cast<std::size_t>(s) >= scene.measurementFiles.size())
            throw_proc_error("the primary product has no measurement raster of subswath %d \n", s + 1);
        a.slcPath = scene.measurementFiles[static_cast<std::size_t>(s)];
        a.slcSubswath = &scene.subswaths[static_cast<std::size_t>(s)];
        a.slcLine0 = burst * scene.subswaths[static_cast<std::size_t>(s)].linesPerBurst + a.place.line0;
        return a;
    };

    // The next burst's rasters are read while this one is averaged.
    std::future<AmplitudeBurst> next;
    for (std::size_t u = 0; u < turns.size(); ++u) {
        const Turn& t = turns[u];
        if (t.k < 0) throw_proc_error("subswath %d has no selected burst \n", t.s + 1);
        if (ui) emit ui->appendShowText(QString::asprintf("    calculating   swath: %d  burst: %d", t.s + 1, t.k + 1));
        // A read started in the previous turn is taken here, and its exceptions surface at get().
        // On the first turn, or after a failed plan, the burst is planned and read now.
        AmplitudeBurst a = next.valid() ? next.get() : read_amplitude_burst(plan(t));
        if (u + 1 < turns.size()) {
            try {
                // plan is evaluated on this thread as the argument; only read_amplitude_burst runs
                // on the async thread.
                next = std::async(std::launch::async, read_amplitude_burst, plan(turns[u + 1]));
            } catch (const ProcError&) {
                // Not read ahead: the plan fails again, and is reported, in that
                // burst's own turn.
            }
        }
        const BurstPlacement& b = a.place;
        matrix<real4> acc(static_cast<std::uint32_t>(b.rows()), static_cast<std::uint32_t>(b.cols()));
        for (const matrix<complr4>& z : a.dates) add_box_means(acc, z, multiAz, multiRg);
        add_box_means(acc, a.slc, multiAz, multiRg);
        // The divisor counts the date rasters plus the primary's: three date rasters found give 4.
        const float divisor = static_cast<float>(a.dates.size() + 1);
        for (real4& v : acc) v /= divisor;
        out.writeBlock(b.col0, b.row0, b.cols(), b.rows(), acc);
    }
    out.close();
    commit_or_hand_over(files, commit);
}

void compute_mean_coherence(const BurstParams& mosaic, int multiAz, int multiRg, const std::string& intfListDir,
                            const std::string& outPath, const SettledCommitLog& log, const SetCommit& commit)
{
    check_looks(mosaic, multiAz, multiRg);
    const std::vector<int> pairs = read_pair_list(intfListDir);
    std::vector<std::string> folders;
    // Consecutive list entries form a pair, and an unpaired last entry is dropped.
    for (std::size_t p = 0; p + 1 < pairs.size(); p += 2)
        folders.push_back(std::to_string(pairs[p]) + "-" + std::to_string(pairs[p + 1]));
    compute_mean_coherence(mosaic, multiAz, multiRg, intfListDir, folders, outPath, log, commit);
}

void compute_mean_coherence(const BurstParams& mosaic, int multiAz, int multiRg, const std::string& intfListDir,
                            const std::vector<std::string>& pairFolders, const std::string& outPath,
                            const SettledCommitLog& log, const SetCommit& commit)
{
    check_looks(mosaic, multiAz, multiRg);
    if (pairFolders.empty()) throw ProcError("no interferogram pair for the mean coherence \n");
    const int cols = mosaic.samples / multiRg, rows = mosaic.lines / multiAz;
    PendingFiles files;
    GdalImage out;
    out.create(files.add(outPath), kGdalFloat32, cols, rows);
    matrix<real4> sum(static_cast<std::uint32_t>(rows), static_cast<std::uint32_t>(cols));
    matrix<real4> coh(static_cast<std::uint32_t>(rows), static_cast<std::uint32_t>(cols));
    for (const std::string& folder : pairFolders) {
        // Commits cut short in the pair folder are rolled back before its coherence is read.
        settle_folder(intfListDir + "/" + folder, log);
        GdalImage img;
        img.openRead(intfListDir + "/" + folder + "/coh_multi.tif");
        // Each pair's coh_multi.tif is read over the whole cols x rows grid into one buffer and
        // then added to sum.
        img.readBlock(0, 0, cols, rows, coh);
        for (std::uint32_t k = 0; k < sum.size(); ++k) sum.data()[k] += coh.data()[k];
    }
    const float count = static_cast<float>(pairFolders.size());
    // Every folder counts in the divisor, so a folder whose coherence cannot be read throws before
    // this point rather than lowering the mean.
    for (real4& v : sum) v /= count;
    out.writeBlock(0, 0, cols, rows, sum);
    out.close();
    commit_or_hand_over(files, commit);
}
