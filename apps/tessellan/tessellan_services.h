#pragma once
// The processing calls of Tessellan's tasks, as replaceable functions: the window takes
// them as a parameter, so that tests run the window with processing of their own.
#include <functional>
#include <string>

class ExternalUI;
class SharedBurstSelection;

struct TessellanServices {
    // Refuses an empty path with "Please select the corresponding path of \"<key>\"";
    // creates a missing folder (one level).
    std::function<void(const std::string& key, const std::string& path)> require_folder;
    // Builds the pair list from the parameter store, writes IntfList.txt and fills the
    // pair table through the hub.
    std::function<void(ExternalUI*)> build_intf_list;
    // Reads the primary bursts, draws them and fills the burst selection.
    std::function<void(ExternalUI*, SharedBurstSelection&)> load_master_bursts;
    // The whole interferogram run: mode 0 reprocesses every pair, 1 continues.
    std::function<void(int mode, ExternalUI*, SharedBurstSelection&)> run_interferogram_processing;
};

// The interferogram chain's functions.
TessellanServices default_tessellan_services();
