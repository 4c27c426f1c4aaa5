#pragma once
// Coregan's processing without a window.
//
// run_coregistration is the whole run: it reads every input from the parameter store,
// checks the folders, loads the primary products with their orbits and writes their
// frame metadata files, selects the primary bursts from the area of interest (the
// polygon drawn on the map, else the AOI file, else every burst) and records the choice
// in SystemOutputAoi.txt, prepares the elevation model (cut-out dem90.tif, optional
// geoid correction, optional DEM-to-SAR offsets, optional burst radar coding) and hands
// everything to the secondary loop (coreg/secondary_loop.h).
//
// load_baseline_list fills the window's date table from the project's baseline file
// and draws the footprints of every primary burst on the map, in map-id order.
//
// Everything both show goes through the report hub (ui may be null); they run on a
// pool worker (load_baseline_list also on the GUI thread).
//
// Parameter-store keys read by the run: output_dir, processing_dir, masterdata_dir,
// processed_dir, preciseOrbitDir, dempath, useAOIFileFlag, kmlpath, outputllhFlag,
// geoidDEMFlag, DENSAROffsetFlag (the flags count as set when their atoi is not 0).
// load_baseline_list reads masterdata_dir, processing_dir and preciseOrbitDir.

class ExternalUI;

// Mode 0 reprocesses every burst pair, mode 1 skips the pairs of the done-list; mode 1
// with no product folder left in processing_dir (a finished run moved them all) says so
// through the hub and returns before anything is read or written. Throws
// ProcError (and lets every error of the called steps pass) on failure: a folder
// setting that is empty or names no folder, an AOI file that cannot be read, an AOI
// that overlaps no primary burst (before the DEM is cut), a burst-selection file that
// cannot be written. Whatever was written before a failure stays.
void run_coregistration(int mode, ExternalUI* ui);

// Clears the date table, sends one row (date, baseline text) per date of
// masterdata_dir/SystemOutputBasep.txt (the first line of a date wins), or the file's
// path with "--Open failed! Please use Holdmere software first" to the log when it
// cannot be opened, then the footprints of all primary bursts (IW1 of every product
// first, then IW2, then IW3). Throws the folder checks' messages before anything is
// sent, and the product readers' errors.
void load_baseline_list(ExternalUI* ui);
