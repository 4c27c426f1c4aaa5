#pragma once
// Two summary rasters on the multilooked mosaic grid (samples / Mr columns x lines / Ma
// rows, one-band float32 GeoTIFF without georeferencing): the mean multilooked
// amplitude over the dates of the pair list and the primary date, and the mean of the
// pairs' multilooked coherence. Both are written under a temporary name and renamed
// when complete.
#include <string>
#include <vector>

#include "foundation/burst_params.h"
#include "foundation/pending_files.h"
#include "interferogram/burst_folders.h"
#include "interferogram/mosaic_geometry.h"
#include "s1/records.h"

class ExternalUI;

// Both mean maps are written under a temporary name and renamed when complete; with
// `commit`, the set is handed to it instead.
//
// Mean amplitude. For every burst from the first to the last selected one of each
// subswath first..last, placed as in the stitching: each date of the pair list whose
// folder burstDir/<date> exists and holds that (selected) burst adds the Ma x Mr box
// means of |z| of its "dint1.tif"; the primary date adds those of the burst in its
// product's measurement raster (products: the primary date's products in acquisition
// order); the sum is divided by the number of contributions. Cells no block covers
// hold 0. Throws " can not read intferometry dates from file %s ,\n please check
// intf_list_path" for a missing or bad intfListDir/IntfList.txt, "No intf fold in path
// %s \n" when no date of the list has a folder, "wrong parameter after
// multilook!\nswathid: %s, burstid: %s" for a block that does not fit the look factors,
// and the raster errors. The burst folders read are settled first
// (selected_burst_folders), their lines to `log`.
void compute_mean_amplitude(const BurstParams& mosaic, const BurstSelection& selection, const MosaicEntries& entries,
                            const std::vector<SceneRecord>& products, int first, int last, int multiAz, int multiRg,
                            const std::string& burstDir, const std::string& intfListDir, const std::string& outPath,
                            ExternalUI* ui, const SettledCommitLog& log = {}, const SetCommit& commit = {});

// Mean coherence: the sum of every listed pair's intfListDir/<d1>-<d2>/coh_multi.tif
// divided by the number of pairs. Throws the pair-list message above and the raster
// errors (every pair must have been processed). Each pair folder is settled before it is
// read (settle_folder), its lines to `log`.
void compute_mean_coherence(const BurstParams& mosaic, int multiAz, int multiRg, const std::string& intfListDir,
                            const std::string& outPath, const SettledCommitLog& log = {},
                            const SetCommit& commit = {});
// The same over the pair folders intfListDir/<name> of `pairFolders` (at least one).
void compute_mean_coherence(const BurstParams& mosaic, int multiAz, int multiRg, const std::string& intfListDir,
                            const std::vector<std::string>& pairFolders, const std::string& outPath,
                            const SettledCommitLog& log = {}, const SetCommit& commit = {});
