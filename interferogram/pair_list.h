#pragma once
// The pair list: which interferogram pairs Tessellan processes, their perpendicular
// baselines for the pair table, and the list file "IntfList.txt" that the run, the ESD
// step, the mean maps and the unwrapping read.
#include <string>
#include <vector>

#include "foundation/intf_pair.h"

class ExternalUI;

// Writes one line "date1 date2" + CR LF per pair to `path`, replacing the file whole and
// on the disk, never through a link (write_hidden_file: its hidden mark is cleared
// before and set after). Throws " %s ,\nOpen failed!" when the file cannot be written or
// put in place; the earlier list then stays as it was.
void write_intf_list(const std::string& path, const std::vector<IntfPair>& pairs);

// Reads the pair list file: whitespace-separated dates in pairs, each pair's first date
// before its second. Throws " can not read intferometry dates from file %s ,\n please
// check intf_list_path" when the file cannot be read or is not such a list.
std::vector<IntfPair> read_intf_list(const std::string& path);

// Fills the window's pair table: clearTableWidget, then one row [date1, date2, "%.2f"
// baseline, absolute days between the dates] per pair.
void show_pair_table(ExternalUI* ui, const std::vector<IntfPair>& pairs, const std::vector<float>& baselines);

// Who builds the pair list: Tessellan writes IntfList.txt for its run; Vartrance only
// fills its table (it saves the table itself) and refuses a burst-interferogram folder
// without date folders by name ("No folder found in: <folder>").
enum class PairListUse { Tessellan, Vartrance };

// Chooses the pairs (dates Coregan processed within datethrs1..datethrs2 days when
// useDatethrs is nonzero, else the pairs of the file intf_list_path), computes their
// perpendicular baselines against the primary date of masterdata_dir, writes
// outputIntfList_dir/IntfList.txt (Tessellan only) and fills the window's pair table (clearTableWidget,
// then one row [date1, date2, "%.2f" baseline, days] per pair). Sub-folders of
// outputIntfList_dir named "<date1>-<date2>" mark their pair's row green, or add a
// green row with "-" as baseline when the pair is not in the list. The burst folders read
// for the baselines are settled first, each commit rolled back shown (and, for Tessellan,
// logged in output_dir/mosaic_log.txt, its run log). Settings come from the parameter
// store; failures throw.
void build_intf_list(ExternalUI* ui, PairListUse use = PairListUse::Tessellan);
