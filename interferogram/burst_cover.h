#pragma once
// The primary date's bursts and which of them take part in processing: footprints for
// the map, the burst selection that Coregan's burst-selection file gives, and the burst
// cover file "burstcover.txt" in which a run records its final selection for the
// stacking, unwrapping and export steps.
//
// Map ids and selection indexes run over the bursts of one subswath of all products of
// the date (products in acquisition order), IW1 first, then IW2, then IW3.
#include <mutex>
#include <string>
#include <vector>

#include "foundation/burst_geo.h"
#include "s1/records.h"

class ExternalUI;

// The burst selection Tessellan's tasks share: filled by load_master_bursts, read by the
// processing run. Every access takes the lock; readers get a copy.
class SharedBurstSelection {
public:
    BurstSelection get() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return selection_;
    }
    void set(BurstSelection selection)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        selection_ = std::move(selection);
    }
    void clear() { set(BurstSelection()); }

private:
    mutable std::mutex mutex_;
    BurstSelection selection_;
};

// Appends one footprint per burst: subswath by subswath (IW1..IW3), scene by scene,
// burst by burst; the id is the number of records appended before it. Corners are the
// geolocation-grid positions of (first line, near range), (first line, far range),
// (last line, far range), (last line, near range).
void burst_footprints(const std::vector<SceneRecord>& scenes, std::vector<burst_geo>& out);

// Lowest and highest subswath index (0..2) with a selected burst. Returns false and
// leaves both outputs untouched when no burst is selected.
bool first_last_subswath(int& first, int& last, const BurstSelection& selection);

// Writes the three lines "n f1 f2 ... fn " (flags 0/1, each followed by a blank),
// IW1..IW3, with CR LF, replacing the file whole and on the disk (replace_file_contents:
// a link of that name is replaced, never written through). Returns false (printing "can
// not create burstcoverpath : %s \n") when the file cannot be written or put in place;
// the earlier file then stays as it was.
bool write_burst_cover(const std::string& path, const BurstSelection& selection);

// Appends the flags of a burst-cover file to the three lists of `selection` (count,
// then count flags, three times; nonzero = selected). Reading stops at the end of the
// data, whatever a count promises. Throws "can not open burstcoverpath : %s \n" when
// the file cannot be opened, and an error naming the file when it holds no burst at all.
// Returns true.
bool read_burst_cover(const std::string& path, BurstSelection& selection);

// Reads the primary products of `masterdata_dir`, sends all burst footprints to the map
// (one addPolygin), reads `output_dir`/SystemOutputAoi.txt into `selection` and colours
// each selected burst (changePolyginColor). When the file cannot be opened the log pane
// gets its path + "--Open failed!" and the IW1 list stays empty, which throws the message
// asking to re-run Coregan. Parameters come from the parameter store.
void load_master_bursts(ExternalUI* ui, SharedBurstSelection& selection);
