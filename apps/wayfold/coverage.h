#pragma once
// Wayfold's acquisition list: for each product of the zip folder, its footprint (from
// the preview "map-overlay.kml") and the radar geometry and orbit of its first
// annotation XML, read without unpacking the product; then the perpendicular
// baselines against a primary acquisition and the selection flags.
//
// The lists are index-aligned: entry k of each describes product k of the zip folder's
// product list. They are built aside by the coverage task and handed to the window
// whole (AcquisitionList), so a failed or running task never leaves them half built.
#include <string>
#include <vector>

#include "foundation/burst_params.h"
#include "foundation/orbit.h"
#include "interferogram/baselines.h"

class ExternalUI;

struct AreaScope {
    int index = 0;                           // position in the zip folder's product list
    std::string name;                        // file or folder name (".zip" or ".SAFE")
    std::vector<std::vector<double>> polygons;  // lon, lat values of the overlay's first coordinates line
};

// Selection flags of the baseline chart.
constexpr int kFlagPrimary = 1;
constexpr int kFlagSecondary = 0;
constexpr int kFlagExcluded = -1;

struct AcquisitionList {
    std::vector<AreaScope> areaScopes;
    std::vector<AcquisitionGeometry> acquisitionRecords;
    std::vector<int> flagMaster;
    std::vector<double> acquisitionTimes;  // seconds since 1970 (UTC of the name's time)
    std::vector<double> Bperp;             // metres against the primary
};

// Reads every product of `products` (names in the folder zipPath): a ".zip" gives up
// its annotation XMLs and overlay into tempDir ("<tempDir>/AnnotationXmls" and
// "<tempDir>/map-overlay.kml", emptied before each zip), a SAFE folder is read in place.
// Fills areaScopes, acquisitionRecords and flagMaster (1 for entry 0, else 0) of `out`.
// Reports "Calculating region... " progress through hub (may be null). Throws
// ProcError naming the product when its annotations or overlay are missing, and the
// readers' errors (an annotation that cannot be parsed, not three VV annotations).
void getAreaScopes(const std::string& zipPath, const std::vector<std::string>& products, const std::string& tempDir,
                   ExternalUI* hub, AcquisitionList& out);

// The lon, lat values of the first "<coordinates>" line of an overlay file. Throws
// "Cannot open file: <path> \n" when it cannot be opened.
std::vector<double> read_overlay_coordinates(const std::string& path);

// Deletes every file of the folder (not its sub-folders). Always true.
bool clearTempFolder(const std::string& folder);

// Baselines and times of every acquisition against acquisition `index`: fills Bperp
// and acquisitionTimes, one log line per acquisition ("<time> <bperp>"). Throws when an
// orbit cannot be fitted or the baseline solution fails.
void showBperp(AcquisitionList& list, int index, ExternalUI* hub);

// Makes acquisition idxMaster and every acquisition within 12 hours of it the primary
// (flag 1), former primaries outside that window secondaries, then recomputes the
// baselines against idxMaster. Throws the over-bound message when idxMaster is not an
// index of the list.
void setAsMaster(AcquisitionList& list, int idxMaster, ExternalUI* hub);

// Seconds since 1970 of a yyyyMMddThhmmss text (UTC), and the yyyyMMdd date of such a count.
double sensing_time_seconds(const std::string& sensingTime);
std::string date_of_seconds(double seconds);

// Writes "SystemOutputBasep.txt" in the primary folder from the list: one line per date
// of the acquisitions not excluded, in list order, with "%.2f" baselines. Throws
// ProcError when the file cannot be written.
void write_project_baseline_file(const std::string& primaryFolder, const AcquisitionList& list);

// The tab-separated export: "Num\tTime\t\tBperp", then per acquisition not excluded
// its 1-based position, date and "%.2f" baseline. Throws ProcError when it cannot be
// written.
void write_baseline_export(const std::string& path, const AcquisitionList& list);
