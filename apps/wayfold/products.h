#pragma once
// The project's data folders as Wayfold sees them: the five folder keys of the
// parameter store, checked, and the Sentinel-1 products found in the zip, primary and
// secondary folders. A product is recognised by its file or folder name alone.
#include <string>
#include <vector>

// The five folders, as last read from the parameter store.
struct DataPaths {
    std::string zip;     // zippath
    std::string orbit;   // preciseOrbitDir
    std::string dem;     // DEMDir
    std::string master;  // masterdata_dir
    std::string slave;   // processing_dir
};

struct ProductLists {
    // Every product of the zip, primary and secondary folders, one per base name.
    std::vector<std::string> productNames;
    // The zip folder's SAFE folders, then its zips without a SAFE folder of the same base name.
    std::vector<std::string> zipPathProducts;
    // The SAFE folders of the primary folder.
    std::vector<std::string> primarySafeFolders;
};

// Reads the five keys; throws ProcError with the message of the first empty one
// (in the order zippath, preciseOrbitDir, DEMDir, masterdata_dir, processing_dir).
DataPaths checkDataPaths();

// Names of the folder's visible sub-folders matching the SAFE product pattern, in name
// order ignoring case. A missing folder gives an empty list.
std::vector<std::string> listSafeFolders(const std::string& folder);
// Names of the folder's readable "*.zip" files matching the zip product pattern, in
// name order. A missing folder gives an empty list.
std::vector<std::string> listZipFiles(const std::string& folder);

// The product lists of the given folders.
ProductLists collectProducts(const DataPaths& paths);

// The text before the first "." of a name.
std::string product_base_name(const std::string& name);
// Characters 17..24 (start date yyyyMMdd) and 17..31 (start time yyyyMMddThhmmss) of a
// product name; empty when the name is too short.
std::string product_date(const std::string& name);
std::string product_sensing_time(const std::string& name);
