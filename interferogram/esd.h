#pragma once
// Azimuth misregistration of the secondary dates by enhanced spectral diversity (ESD).
//
// In TOPS bursts the Doppler centroid sweeps along the burst, so a residual azimuth
// misregistration dt of a date adds the phase 2 pi f_DC dt to its burst interferograms.
// Where two consecutive bursts overlap, the same ground is seen with Doppler centroids
// that differ by about kt * (burst repeat): the double difference of the two burst
// interferograms there carries 2 pi (fA - fB) dt, which gives dt. The estimate of each
// overlap is refined by a grid search that flattens the double-difference phase.
//
// Results, per secondary date and subswath, in the subswath folder of Coregan's burst
// products (<output_dir>/BurstInterferogram/<date>/subswath<n>):
//   alloffset.txt  one line "%.4f  %d" per overlap of two selected bursts whose folder
//                  numbers differ by 1: the offset in lines of the burst grid (positive
//                  when the date's annotated times are late) and the number of 6 x 23
//                  multilooked cells whose coherence passed 0.3;
//   offset.txt     "%.4f ": the median of the overlap offsets (0 without overlaps).
#include <string>
#include <vector>

#include "foundation/matrix.h"
#include "interferogram/burst_folders.h"
#include "interferogram/mosaic_geometry.h"
#include "s1/records.h"

class ExternalUI;

// One overlap's estimate.
struct EsdOverlap {
    double offsetLines = 0; // azimuth offset in lines of the first burst's grid
    int validCells = 0;     // multilooked cells with coherence >= 0.3 in both bursts
};

// The overlap of burst A (its last n lines, from line a0) with burst B (its lines 1 .. n,
// line k + 1 of B seeing the ground of line a0 + k of A): zA, zB the burst
// interferograms and cA, cB the coherence there (n x W each),
// ktA, ktB the Doppler-centroid rates (Hz/s, at least W values), dtA, dtB the line
// intervals (s). Throws ProcError when the shapes differ or n < 6 or W < 23 (no cell).
EsdOverlap esd_overlap_offset(const matrix<complr4>& zA, const matrix<complr4>& zB, const matrix<real4>& cA,
                              const matrix<real4>& cB, const matrix<real8>& ktA, const matrix<real8>& ktB, int a0,
                              double dtA, double dtB);

// Estimates the overlaps of the selected bursts of one date and subswath and writes
// alloffset.txt and offset.txt into `subswathFolder`. `flags` is the subswath's burst
// selection, `entries` its mosaic entries, `firstNumber` the folder number of its
// first selected burst. An overlap of no line (or one too small for a cell) is written
// as "0.0000  0" and left out of the median. Throws ProcError on unreadable products,
// bursts that do not follow each other, and folders that are not burst folders of the
// selection. The folders read are settled first (selected_burst_folders), their lines to
// `log`.
void estimate_esd_offset(const std::string& subswathFolder, const std::vector<bool>& flags,
                         const std::vector<BurstMosaicEntry>& entries, int firstNumber,
                         const SettledCommitLog& log = {});

// Runs estimate_esd_offset for every date of outputIntfList_dir/IntfList.txt that has
// burst products under outputDir/BurstInterferogram (in order of first appearance), for
// each subswath with a selected burst; reports "estimate azimuth error for slave
// interferogram %d of %d. " per date. Throws " can not read intferometry dates from file
// %s ,\n please check intf_list_path" for an unreadable pair list and an error when the
// selection selects no burst.
void estimate_esd_offsets(const std::vector<SceneRecord>& products, const std::string& outputDir,
                          const std::string& intfListDir, const BurstSelection& selection, ExternalUI* ui,
                          const SettledCommitLog& log = {});
