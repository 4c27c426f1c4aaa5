#pragma once
// The processing calls of Vartrance's tasks, as replaceable functions: the window takes
// them as a parameter, so that tests run the window with processing of their own.
#include <functional>
#include <string>

class ExternalUI;

struct VartranceServices {
    // Refuses an empty path with "Please select the corresponding path of \"<key>\"";
    // creates a missing folder (one level).
    std::function<void(const std::string& key, const std::string& path)> require_folder;
    // Builds the pair list from the parameter store and fills the pair table through the
    // hub; throws when there is no pair.
    std::function<void(ExternalUI*)> load_intf_pairs;
    // Draws the footprints of the primary bursts and colours the processed ones.
    std::function<void(ExternalUI*)> load_master_bursts;
};

// The processing library's functions.
VartranceServices default_vartrance_services();
