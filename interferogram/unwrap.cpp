/*
 * Unwraps one pair's filtered phase with the external unwrapper. snaphu_unwrap finds the pair
 * folder under the parameter store's result folder and settles it. It skips the pair when a whole
 * unwrap_pha.tif is already there. Otherwise it copies phase and coherence to raw float files in a
 * hidden per-pair work folder, writes a coherence mask when the mode asks for one, runs the
 * program with the snaphu_arguments vector, and checks its end state and output size before
 * turning the raw output into unwrap_pha.tif. WorkFolder removes the work files on every way out,
 * including a throw.
 */
#include "interferogram/unwrap.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>

#include <QString>

#include "foundation/external_ui.h"
#include "foundation/files.h"
#include "foundation/gdal_image.h"
#include "foundation/param_store.h"
#include "foundation/pending_files.h"
#include "foundation/platform.h"
#include "foundation/proc_error.h"
#include "interferogram/burst_folders.h"

namespace {

// A null ui drops the text; otherwise it goes to the window through the appendShowText signal.
void show(ExternalUI* ui, const std::string& text)
{
    if (ui) emit ui->appendShowText(QString::fromStdString(text));
}

// Size of a file in bytes, -1 when it does not exist.
long long file_size(const std::string& path)
{
    struct stat st;
    // A failed stat gives -1, which snaphu_unwrap's size check never takes for a valid size and
    // reports as 0 bytes.
    if (::stat(path.c_str(), &st) != 0) return -1;
    return static_cast<long long>(st.st_size);
}

// A folder created when missing; another call creating it at the same time is fine.
void ensure_folder(const std::string& path)
{
    std::error_code ec;
    std::filesystem::create_directory(path, ec);
    // The error code from create_directory is not acted on by itself: a folder made by another
    // caller also counts, so only is_directory decides.
    if (!std::filesystem::is_directory(path))
        throw_proc_error("can not create folder %s: %s \n", path.c_str(), ec.message().c_str());
}

// Removes the pair's work files and work folder when it goes out of scope, whatever
// happened in between.
class WorkFolder {
public:
    explicit WorkFolder(std::string path) : path_(std::move(path)) {}
    // remove_all takes an error code so the destructor never throws; a folder it cannot remove is
    // left.
    ~WorkFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // Copies are deleted so only one object ever removes the folder.
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    std::string file(const std::string& name) const { return path_join(path_, name); }

private:
    std::string path_;
};

// The last line of a program's output, for the failure report.
std::string last_line(const std::string& output)
{
    std::string t = output;
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
    const size_t nl = t.find_last_of('\n');
    return nl == std::string::npos ? t : t.substr(nl + 1);
}

} // namespace

std::string snaphu_program_path() { return path_join(executable_dir(), "snaphu"); }

std::vector<std::string> snaphu_arguments(const std::string& program, int maskMode, const std::string& phasePath,
                                          int width, const std::string& cohPath, const std::string& outPath,
                                          const std::string& logPath)
{
    std::vector<std::string> argv{program, "-d"};
    // "-i" comes right after "-d" and before the positional phase file and width.
    if (maskMode == static_cast<int>(UnwrapMaskMode::InitialisationOnly)) argv.push_back("-i");
    const std::vector<std::string> rest{phasePath,
                                        std::to_string(width),
                                        "-C",
                                        "INFILEFORMAT  FLOAT_DATA",
                                        "-C",
                                        "CORRFILEFORMAT FLOAT_DATA",
                                        "-C",
                                        "OUTFILEFORMAT FLOAT_DATA",
                                        "-c",
                                        cohPath,
                                        "-o",
                                        outPath,
                                        "-v",
                                        "-l",
                                        logPath};
    argv.insert(argv.end(), rest.begin(), rest.end());
    return argv;
}

bool snaphu_unwrap(const std::string& pairName, double cohThreshold, int maskMode, ExternalUI* ui,
                   const std::string& program)
{
    const std::string resultDir = get_param("outputIntfList_dir");
    const std::string pairDir = path_join(resultDir, pairName);
    if (!file_exists(pairDir)) {
        show(ui, pairName + " Folder does not exist, skipped!");
        return false;
    }
    // The folder is settled before the result is checked, so the check sees the settled files.
    settle_folder(pairDir, settled_log_to(ui));
    // Only a whole result is kept: one cut short or emptied by a crash is made again.
    const std::string resultPath = path_join(pairDir, "unwrap_pha.tif");
    std::string why;
    if (raster_is_whole(resultPath, why)) {
        show(ui, "exist      " + pairName);
        return false;
    }
    // This is reached only when a file is there but not whole; why holds raster_is_whole's reason.
    if (file_exists(resultPath)) show(ui, "broken     " + pairName + ": unwrap_pha.tif: " + why + ", unwrapped again");

    const std::string tempDir = path_join(resultDir, ".Temp");
    ensure_folder(tempDir);
    set_hidden(tempDir);
    ensure_folder(path_join(tempDir, pairName));
    // The work object is created only once its folder exists. From here, every return and every
    // thrown error removes the folder.
    WorkFolder work(path_join(tempDir, pairName));

    const std::string phaseTif = path_join(pairDir, "dint_filter.tif");
    const std::string cohTif = path_join(pairDir, "coh_multi.tif");
    const std::string maskPath = path_join(pairDir, "mask.bin");
    const std::string phaseRaw = work.file("dint_filter.in");
    const std::string cohRaw = work.file("coh_multi.in");
    const std::string outRaw = work.file("dint_filter.out");

    // Sampled before any mask is written, so in MaskFile mode an existing mask is kept.
    const bool maskExisted = file_exists(maskPath);
    gtiff_to_raw(phaseTif, phaseRaw);
    gtiff_to_raw(cohTif, cohRaw);
    int width = 0, height = 0;
    {
        GdalImage phase;
        phase.openRead(phaseTif);
        // The width is the line length passed to the unwrapper; width and height also set the
        // expected output size and the result raster.
        phase.size(width, height);
    }

    show(ui, "unwrapping " + pairName);
    // Threshold mode always rewrites mask.bin, MaskFile mode only when it was missing, and
    // InitialisationOnly never writes one.
    if (maskMode == static_cast<int>(UnwrapMaskMode::Threshold) ||
        (maskMode == static_cast<int>(UnwrapMaskMode::MaskFile) && !maskExisted))
        write_coherence_mask(cohTif, maskPath, cohThreshold);

    // The unwrapper runs from its own folder, so that it finds what it keeps beside it.
    const std::string exe = program.empty() ? snaphu_program_path() : program;
    ProcessOptions options;
    options.working_dir = path_dirname(exe);
    std::string failure;
    try {
        const ProcessResult run = run_process(
            snaphu_arguments(exe, maskMode, phaseRaw, width, cohRaw, outRaw, path_join(pairDir, "snaphu.log")),
            options);
        // Four bytes per float32 sample: for W = 1000 and H = 500 the output must hold exactly
        // 2,000,000 bytes.
        const long long expected = 4LL * width * height;
        const long long written = file_size(outRaw);
        // A signal is reported before the exit status, and the exit status before the size, so
        // only the first cause shows.
        if (run.term_signal != 0)
            failure = strfmt("the unwrapper was ended by signal %d", run.term_signal);
        else if (run.exit_status != 0)
            failure = strfmt("the unwrapper failed with exit status %d: %s", run.exit_status,
                             last_line(run.output).c_str());
        else if (written != expected)
            failure = strfmt("the unwrapper's output holds %lld bytes, not %lld", written < 0 ? 0 : written,
                             expected);
    } catch (const ProcError& e) {
        // Errors thrown as ProcError while starting or running the program become a reported
        // failure. Other exceptions pass on, and the work folder is still removed.
        failure = e.what();
    }
    // On failure no unwrap_pha.tif is written, so any earlier file stays as it was.
    if (!failure.empty()) {
        show(ui, "defeat     " + pairName);
        show(ui, "  " + failure);
        return false;
    }
    raw_to_gtiff(outRaw, resultPath, width, height);
    show(ui, "sucessed   " + pairName);
    return true;
}

void write_coherence_mask(const std::string& cohPath, const std::string& maskPath, double threshold)
{
    GdalImage coh;
    coh.openRead(cohPath);
    const int width = coh.width(), height = coh.height();
    matrix<real4> values(height, width);
    coh.readBlock(0, 0, width, height, values);
    coh.close();

    std::vector<unsigned char> mask(static_cast<size_t>(width) * height, 0);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) {
            const float v = values[r][c];
            // NaN must be tested on its own, since threshold <= NaN is false. With threshold 0.3,
            // v = 0.3 gives 1 and v = 0.29 gives 0.
            mask[static_cast<size_t>(r) * width + c] = (std::isnan(v) || threshold <= v) ? 1 : 0;
        }

    // Written under a temporary name and put in place whole: a later run keeps a mask
    // file it finds (mask mode 2).
    PendingFiles files;
    const std::string tmp = files.add(maskPath);
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) throw std::runtime_error("binary file create  error !");
    const bool written = std::fwrite(mask.data(), 1, mask.size(), f) == mask.size();
    // fclose is checked too, since buffered bytes may first fail to reach the disk when the file
    // is closed.
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) throw_proc_error("can not write mask file %s \n", maskPath.c_str());
    // Only reached when every write succeeded, so a failed write never puts a partial mask in
    // place.
    files.commit();
}
