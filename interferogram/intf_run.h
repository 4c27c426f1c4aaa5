#pragma once
// Tessellan's processing run, after the pair list exists: the area of interest and the
// bursts to use, the primary date's products and merged orbit, the ESD azimuth offsets,
// the mosaic geometry and its radar-coded elevation files, then per pair the stitched
// and multilooked interferogram and coherence, the filtered phase and the geocoded
// results, and last the mean amplitude and mean coherence maps.
//
// Settings come from the parameter store (output_dir D, outputIntfList_dir R,
// masterdata_dir, preciseOrbitDir, dempath, geoidDEMFlag (run_dems), multi_az, multi_rg, blockSize, Alpha, the
// aoi_* flags and paths, intf_flag, amp_flag, meanAMP_flag, meanCoh_flag,
// geocode_flag). Files written in R: burstcover.txt, the mosaic geometry files
// (outlat.dat, outlon.dat, outdem.dat, incAngle.dat, aziAngle.dat), one folder
// "<date1>-<date2>" per pair (dint_multi.tif, coh_multi.tif, dint_filter.tif,
// dint_geocode.tif, coh_geocode.tif with their PNG and KML), the mean maps
// (meanAMP_multi.tif, meanAMP_geocode.tif, meanCOH_multi.tif, meanCOH_geocode.tif) and
// the done-list ProcessedInterferograms.txt: one line "<date1> <date2>" + CR LF per
// pair whose products are complete. The run log is D/mosaic_log.txt.
#include <string>
#include <vector>

#include "foundation/burst_params.h"
#include "foundation/dem_source.h"
#include "foundation/orbit.h"
#include "interferogram/mosaic_geometry.h"
#include "s1/records.h"

class ExternalUI;
class SharedBurstSelection;

// The primary date's geometry as the chain works with it: the products (read with the
// Tessellan reader, Doppler model computed), their state vectors, the vectors merged on
// the 10 s grid (merge_state_vectors) with the orbit fitted to them (automatic
// polynomial degree), and the mosaic of the selected bursts of subswaths first..last.
struct PrimaryGeometry {
    std::vector<SceneRecord> scenes;
    std::vector<OrbitStateVectors> stateVectors; // per product, from the orbit folder
    OrbitStateVectors mergedVectors;
    Orbit orbit;
    BurstParams mosaic;
    MosaicEntries entries;
};

// Loads `products` (SAFE folders of the primary date, in list_s1_products order) with
// their orbits from `orbitDir` and builds the geometry above. Throws the readers' errors,
// the mosaic geometry's, and "can not fit the merged orbit: <reason>".
PrimaryGeometry load_primary_geometry(const std::vector<std::string>& products, const std::string& orbitDir,
                                      const BurstSelection& selection, int first, int last, ExternalUI* ui);

// The elevation models of the programs that follow the coregistration (Tessellan's
// radar coding and geocodings, the PS export's radar coding), by one rule: with the
// geoid correction, heights above the ellipsoid (the radar geometry needs them); without
// it, the DEM as it is. Coregan made the burst products with the cut DEM D/dem90.tif, or
// with D/dem90_geoid.tif when its geoid correction ran. The radar coding of the primary
// reads that same file. Geocoding writes onto the grid of the user's DEM (dempath: its
// posting and extent), its heights corrected to the ellipsoid as they are read when the
// correction ran.
struct RunDems {
    std::string radarCoding;
    DemSource geocoding;
    // Lines for the run log: which DEM each step uses, and a corrected DEM left out.
    std::string log;
};

// From the parameter store (output_dir, dempath, geoidDEMFlag: set when its atoi is not 0).
// A program started on its own has no geoidDEMFlag and follows what the coregistration
// left: the correction ran when D/dem90_geoid.tif belongs to the current D/dem90.tif
// (geoid_dem_state); a dem90_geoid.tif of an earlier cut is not used, and the log says so.
// Throws ProcError "the geoid-corrected DEM %s does not exist (geoidDEMFlag is set): run
// the coregistration with the geoid correction first \n" when the flag is set and the file
// is missing, "the geoid-corrected DEM %s was made from an earlier DEM cut than %s
// (geoidDEMFlag is set): run the coregistration with the geoid correction first \n" when
// it is stale, and the geoid model's errors.
RunDems run_dems();

// The done-list of the pairs whose products are complete.
inline const char* processed_pairs_file_name() { return "ProcessedInterferograms.txt"; }

// Mode 0 reprocesses every pair (the done-list is replaced by an empty one, on the disk,
// first); mode 1 continues and skips the pairs the done-list holds whose products are
// whole ("  Existing interferometry pair : i of n"): dint_multi.tif, coh_multi.tif and
// dint_filter.tif read to their last block, and with geocode_flag dint_geocode and
// coh_geocode with their pictures and KML (geocoded_files_are_whole). A listed pair whose
// products are not whole is processed again: "  Incomplete interferometry pair : i of n
// (<file>: <reason>), processed again", its line taken off the done-list (the list
// replaced whole, on the disk) before its first product is replaced. A pair's line is
// added to the done-list only after its products are on the disk; a line that cannot be
// written ends the run with "Warning: The processed interference pair could not be
// written to the file: \"ProcessedInterferograms.txt\"" and the reason, naming the file.
// Every folder read is settled first: the commits a kill or a power cut cut short in
// Coregan's burst folders and in the pair folders are rolled back before they are read,
// a line each ("A commit cut short in <folder> was rolled back; ...") in the run log and
// the pane. `primarySelection` is the burst selection read
// from Coregan's burst-selection file (load_master_bursts); the run uses its bursts
// within the area of interest (the polygon drawn on the map, asked through the hub, or
// the area-of-interest file the flags choose; without one, every burst). Every failure
// throws and ends the run, a done-list that cannot be opened included; a pair whose
// processing fails is not listed as done.
void run_interferogram_processing(int mode, ExternalUI* ui, const SharedBurstSelection& primarySelection);

// Throws the memory guard's message when one complex multilooked mosaic of
// (lines / multiAz) x (samples / multiRg) cells of 8 bytes exceeds 2048 x 2^20 bytes.
void check_mosaic_memory(int lines, int samples, int multiAz, int multiRg);
