#pragma once
// What the PS display and the StaMPS export share: the interferogram pairs to export,
// their secondary dates, the primary date with its mosaic geometry and merged orbit, the
// DEM, the folders the data was prepared from and the look factors.
//
// Pair names are the lines of IntfListFormatConvert.txt (written by Vartrance's window
// from its pair table): two yyyymmdd dates joined by one character, the first date at
// characters 0-7, the second at 9-16. They name the pair folders of the interferogram
// chain in outputIntfList_dir.
#include <string>
#include <vector>

#include "foundation/burst_params.h"
#include "foundation/dem_source.h"
#include "foundation/matrix.h"
#include "foundation/orbit.h"
#include "foundation/polygon.h"
#include "s1/records.h"

class ExternalUI;

struct PsExportState {
    std::vector<std::string> pairNames;      // accepted pairs, in file order
    std::vector<std::string> secondaryDates; // dates of the pairs other than the primary, first appearance order
    std::string primaryDate;                 // yyyymmdd
    BurstParams primaryParams;               // mosaic of the processed primary bursts
    OrbitStateVectors primaryStateVectors;   // merged primary orbit
    std::string demPath;                     // the radar coding's DEM (run_dems): output_dir/dem90.tif or dem90_geoid.tif
    DemSource geocodingDem;                  // the geocoding's (run_dems): the grid of the geocoded mean maps
    std::string outputDir;                   // output_dir when the data was prepared
    std::string outputIntfListDir;           // outputIntfList_dir when the data was prepared
    int multiAz = 0;
    int multiRg = 0;

    // Fills every field from the parameter store (output_dir, outputIntfList_dir,
    // masterdata_dir, preciseOrbitDir, multi_az, multi_rg), the primary products, the burst
    // cover and the pair folders, then settles the folders the display and the export read
    // next (settle_input_folders), each rollback said in ui's log. Everything is computed
    // first; the fields are replaced only when all succeeded, so a failure leaves the
    // previous contents. Throws ProcError:
    //  - "Please select the corresponding path of \"<key>\"" for an empty masterdata_dir or
    //    preciseOrbitDir (a missing one is created), and the check_path errors for
    //    output_dir and outputIntfList_dir, which must exist;
    //  - "wrong multilook parameter \n" when a look factor is not a positive integer;
    //  - "dem file don't be created in interf process :<path> \n" without output_dir/dem90.tif;
    //  - run_dems's errors (the DEM follows the coregistration's geoid correction, and
    //    the log pane says which file it is);
    //  - "can not open burstcoverpath : <path> \n" without outputIntfList_dir/burstcover.txt,
    //    and an error naming it when it selects no burst;
    //  - "no valid interfermetry pairs to process \n " when no pair is accepted;
    //  - the errors of scan_s1_images and read_intf_list_convert.
    void prepare_master_geometry(ExternalUI* ui = nullptr);

    // Writes the StaMPS input set of the candidates into outputStampsDir (see
    // stamps_export.cpp for the files). A candidate is a pixel of the multilooked grid whose
    // mean coherence is above cohThreshold, whose position is known (the radar-coded DEM
    // covers it) and, when psPolygonGeo has 3 or more vertices, whose longitude and latitude
    // lie inside it (even-odd rule, ring closed implicitly). Reads pairNames,
    // secondaryDates, primaryDate, primaryParams, primaryStateVectors, outputDir,
    // outputIntfListDir and the look factors; outputStampsDir must hold the radar-coded DEM
    // files (radar_code_dem). The files replace an earlier set as one: a failed export
    // leaves the earlier set as it was, and one cut short by a kill or a power cut is
    // rolled back by the next export, which says so in the log first, as it settles the
    // folders of the other programs it reads (settle_input_folders). Throws ProcError on
    // every failure.
    void export_stamps(const std::string& outputStampsDir, float cohThreshold,
                       const std::vector<GeoPoint>& psPolygonGeo, ExternalUI* ui) const;

    // Settles (settle_folder, each rollback said in ui's log) every folder of the other
    // programs whose files the PS display and the export read: the result folder
    // outputIntfListDir (the interferogram program's mean maps) and the folder of each pair
    // of pairNames (its pair products); the burst folders whose metadata give the dates'
    // geometry are settled as they are read (read_date_geometry). Both steps call it
    // before they read any of them. Throws "not a pair of two dates: \"<name>\" \n"
    // for a pair name that is not one, before any folder is touched, and settle_folder's
    // errors.
    void settle_input_folders(ExternalUI* ui) const;
};

// Appends the lines of the text file that are not empty (line ends LF or CR LF). False when
// the file cannot be opened. Throws "There is no interference in the above table.\nClick
// button \"Data Paths\" first." when it opens but holds no such line.
bool check_intf_table(const std::string& path, std::vector<std::string>& linesOut);

// True when `name` is a pair name: 17 characters, two 8-digit dates joined by one
// character that is not a path separator.
bool is_pair_name(const std::string& name);

// The pairs of outputIntfListDir/IntfListFormatConvert.txt that can be exported, appended
// to pairsOut in file order: lines that are pair names (others are dropped: they never name
// a pair folder), whose folder outputIntfListDir/<name> exists, and whose two dates are the
// primary date or dates with every selected burst folder of subswaths first..last under
// burstInterferogramDir/<date> (check_subswath_folders). datesOut gets the dates of the
// accepted pairs other than the primary date, each once, in order of first appearance.
// A missing list file gives no pair.
void read_intf_list_convert(std::vector<std::string>& pairsOut, std::vector<std::string>& datesOut,
                            const std::string& primaryDate, const std::string& burstInterferogramDir,
                            const std::string& outputIntfListDir, int firstSubswath, int lastSubswath,
                            const BurstSelection& selection);

// True when, for every subswath s of first..last (0-based) and every burst i flagged in
// subswath s of the selection, dateFolder/subswath<s+1> holds a burst folder numbered
// i + 1. Throws "burst interferogram fold doesn't exist : %s \n" when dateFolder does not
// exist.
bool check_subswath_folders(const std::string& dateFolder, int firstSubswath, int lastSubswath,
                            const BurstSelection& selection);

// Appends the number of every burst folder ("burst<number>_...") of subswathFolder, in
// name order; other sub-folders are skipped.
void list_burst_numbers(const std::string& subswathFolder, std::vector<int>& numbersOut);

// Reads grid.lines() x grid.pixels() little-endian float32 values, row after row, into
// grid. Throws "for binary read, data.lines()<=0 \n" for an empty grid, "can not open
// binary file :%s\n" when the file cannot be opened, and an error naming the file when it
// holds fewer values (grid unchanged).
void read_binary_float(const std::string& path, matrix<real4>& grid);

