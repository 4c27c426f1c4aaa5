#pragma once
// Phase unwrapping of one interferogram pair by the external unwrapper program
// `snaphu` (beside the running executable), started as its own process.
//
// Files of a pair (R = outputIntfList_dir of the parameter store, P = "<date1>-<date2>"):
//   R/P/dint_filter.tif   filtered phase; its size gives width W and height H
//   R/P/coh_multi.tif     coherence
//   R/P/mask.bin          coherence mask (write_coherence_mask), not given to the unwrapper
//   R/P/snaphu.log        the unwrapper's log, left in place
//   R/P/unwrap_pha.tif    the result: float32 GeoTIFF, W x H, no georeferencing
//   R/.Temp/P/            the pair's work folder (R/.Temp is hidden): raw float32 copies
//                         dint_filter.in and coh_multi.in, the output dint_filter.out
#include <string>
#include <vector>

class ExternalUI;

// What the window's mask choice asks for.
enum class UnwrapMaskMode : int {
    InitialisationOnly = 0, // the unwrapper's initial solution ("-i"); no mask written
    Threshold = 1,          // mask.bin written from the coherence threshold
    MaskFile = 2,           // mask.bin written only when the pair has none yet
};

// Path of the unwrapper program: "snaphu" in the folder of the running executable.
std::string snaphu_program_path();

// The unwrapper's argument vector (program first): "-d", "-i" (mode 0 only), the
// phase file, the width, the three float-format settings, "-c" coherence file, "-o"
// output file, "-v", "-l" log file.
std::vector<std::string> snaphu_arguments(const std::string& program, int maskMode, const std::string& phasePath,
                                          int width, const std::string& cohPath, const std::string& outPath,
                                          const std::string& logPath);

// Unwraps the pair `pairName`. Returns true when the unwrapper exited with status 0 and
// left exactly 4 x W x H bytes, which are then written as unwrap_pha.tif; false, with
// no new unwrap_pha.tif, when the pair folder is missing, the pair already has its
// result ("exist      <pair>": an unwrap_pha.tif that reads to its last block, see
// raster_is_whole), or the unwrapper cannot be started, fails or leaves a wrong-sized
// output. A result that is not whole (cut short or emptied by a crash) is unwrapped
// again: "broken     <pair>: unwrap_pha.tif: <reason>, unwrapped again". The pair folder
// is settled before it is read (settle_folder), each commit rolled back reported. The work
// files and the pair's work folder are removed in every case. Reports through `ui`
// (may be null); raster errors are thrown. `program` replaces snaphu_program_path()
// (tests).
bool snaphu_unwrap(const std::string& pairName, double cohThreshold, int maskMode, ExternalUI* ui,
                   const std::string& program = "");

// Writes the W x H bytes of maskPath: 1 where the coherence of band 1 of cohPath is
// >= threshold or not a number, else 0. The file is written under its temporary name
// and replaces the earlier one whole, on the disk (PendingFiles). Throws
// std::runtime_error with the text "binary file create  error !" when the file cannot
// be created, and ProcError naming it when a write fails or it cannot be put in place
// (the earlier mask then stays as it was).
void write_coherence_mask(const std::string& cohPath, const std::string& maskPath, double threshold);
