#pragma once
// Vartrance's pair table: the interferogram pairs it could export, with their
// perpendicular baselines.
class ExternalUI;

// Builds the pair list as the interferogram program does (dates Coregan processed within
// datethrs1..datethrs2 days when useDatethrs is nonzero, else the pairs of intf_list_path),
// computes each pair's perpendicular baseline and fills the window's pair table through
// the hub: clearTableWidget, one row [date1, date2, "%.2f" baseline, days] per pair, and
// green (0, 255, 0, 60) for the rows whose pair folder exists in outputIntfList_dir (a
// green row with "-" as baseline for a pair folder that is not in the list). Writes no
// file. The burst folders whose metadata give the baselines are settled as they are
// read, each rollback said in the log. Settings come from the parameter store; every
// failure throws ProcError, among them "No folder found in: <folder>" when
// output_dir/BurstInterferogram holds no date folder in the time-window mode.
void load_intf_pairs(ExternalUI* ui);
