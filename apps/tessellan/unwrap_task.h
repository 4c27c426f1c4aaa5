#pragma once
// Unwrapping of the listed interferogram pairs: the pieces of the window's "Unwrap" and
// "Stacking" actions that need no widget.
//
// The window reads the pair list and matches it against its pair table, builds the
// primary geometry once, and commits one unwrapTask per pair to its pool; each task
// runs the unwrapper on its pair (snaphu_unwrap), geocodes the unwrapped phase, and
// counts itself. The task that counts last removes the unwrapper's work folder .Temp and
// reports the totals. One unwrap or stacking run at a time: PairRunState refuses a
// second while one is active.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "apps/tessellan/run_control.h"
#include "foundation/burst_params.h"
#include "foundation/dem_source.h"
#include "foundation/orbit.h"
#include "interferogram/intf_run.h"
#include "s1/records.h"

class ExternalUI;

// The pair names "<date1>-<date2>" of intfDir/IntfList.txt, in file order. Throws
// "can not open list file %s \n" when it cannot be opened, the texts of read_int_list
// and check_pair_list, and " can not read intferometry dates from file %s ,\n please
// check intf_list_path" when they report failure.
std::vector<std::string> listed_pair_names(const std::string& intfDir);

// The names (first cell, "-", second cell) of the table rows that are listed, in table
// order; a row whose pair is not listed is left out, a pair in two rows comes twice.
std::vector<std::string> pair_work_list(const std::vector<PairRow>& rows, const std::vector<std::string>& listed);

// The geometry the geocoding of a result needs: the burst cover, its first and last
// subswath with a selected burst, and the primary products with their merged orbit and
// the mosaic.
struct MosaicGeometry {
    BurstSelection selection;
    int firstSubswath = 0;
    int lastSubswath = 0;
    PrimaryGeometry primary;
};

// Reads outputIntfDir/burstcover.txt and the primary products of masterdataDir (slices
// in order of their start time) with their orbits from preciseOrbitDir, and builds the
// geometry (load_primary_geometry). multiAz and multiRg are the store's texts. Throws
// the burst cover's errors, "burstcover.txt selects no burst: <path> \n", "can not find
// S1 image in diractory : %s \n", "wrong multilook parameter \n" when their product is
// below 1, and the readers' errors.
MosaicGeometry prepareMosaicGeometry(const std::string& outputIntfDir, const std::string& masterdataDir,
                                     const std::string& preciseOrbitDir, const std::string& multiAz,
                                     const std::string& multiRg);

// What an unwrap or stacking run of the window shares with its tasks.
class PairRunState {
public:
    // Starts a run: false when one is active (nothing changes), else resets both
    // counters and marks a run active.
    bool begin();
    // Ends the active run (the last task, or a run that committed nothing).
    void end();
    bool active() const;

    // Counts one finished pair (and one unwrapped when `unwrapped`); returns the
    // counters after it. Only the call that brings `finished` to `total` gets
    // last == true.
    struct Count {
        int finished = 0;
        int unwrapped = 0;
        bool last = false;
    };
    // `whileLocked` runs under the lock with the new counts, so the reports of the
    // tasks reach the window in the order of their counts.
    template <class F>
    Count count(bool unwrapped, int total, F whileLocked)
    {
        std::lock_guard<std::mutex> lock(pairCountMutex_);
        if (unwrapped) ++unwrappedPairs_;
        ++finishedPairs_;
        const Count c{finishedPairs_, unwrappedPairs_, finishedPairs_ == total};
        whileLocked(c);
        if (c.last) active_ = false;
        return c;
    }

private:
    mutable std::mutex pairCountMutex_;
    int finishedPairs_ = 0;
    int unwrappedPairs_ = 0;
    bool active_ = false;
};

// What each unwrapTask takes with it.
struct UnwrapJob {
    std::string pairName;
    double cohThreshold = 0;
    int maskMode = 0;  // the window's mask choice: 0 initialise only, 1 threshold, 2 mask file
    std::shared_ptr<ExternalUI> hub;
    std::shared_ptr<PairRunState> state;
    BurstParams mosaic;
    Orbit orbit;
    std::string outputIntfDir;
    int multiAz = 1;
    int multiRg = 1;
    DemSource dem;  // the geocoding's (run_dems)
    int totalPairs = 0;
    std::string unwrapper;  // empty: the unwrapper beside the program
};

// One pair on a pool worker: the pair folder settled (settle_folder, each commit rolled
// back reported), snaphu_unwrap, and on success the geocoding of
// unwrap_pha.tif to unwrap_pha_geocode.tif with its overlay. A whole unwrap_pha.tif an
// earlier run left without a whole geocoded copy (missing, cut short or emptied: see
// geocoded_files_are_whole) is geocoded again, reported as "incomplete <pair>: <file>:
// <reason>, geocoded again". The pair counts as unwrapped once both are there. An error is
// reported ("Prompt") and the pair counts as failed, so that the next run tries it again;
// the task always counts itself. The last one removes outputIntfDir/.Temp when it is
// empty and reports "<U> interferograms unwrapped!\n<F - U> other interferograms failed
// or already exist!".
void unwrapTask(const UnwrapJob& job);

// Counts the job's pair as finished (`unwrapped`: its unwrapping succeeded) with the
// progress report, and after the last pair of the run the clean-up and the totals.
// unwrapTask calls it; the window calls it for the pairs it could not commit.
void count_unwrapped_pair(const UnwrapJob& job, bool unwrapped);
