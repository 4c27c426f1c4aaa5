#pragma once
// Area-of-interest burst selection: which primary bursts touch the area of interest
// (AOI), their map ids, and the burst-selection file SystemOutputAoi.txt that hands the
// choice to the interferogram and export programs.
//
// Bit order of a BurstSelection (s1/records.h): per subswath, the bursts of all primary
// products in path-list order (list_s1_products), bursts in annotation order. The map
// id of a burst counts all primary bursts, IW1 first, then IW2, then IW3, in the same
// product-then-burst order, from 0.
#include <cstddef>
#include <string>
#include <vector>

#include "foundation/polygon.h"
#include "s1/records.h"

class ExternalUI;

inline const char* burst_selection_file_name() { return "SystemOutputAoi.txt"; }

// A text AOI file may hold at most this many points.
constexpr std::size_t kMaxAoiFilePoints = 100000;

// Where the area of interest comes from when nothing is drawn on the map.
enum class AoiFileKind { None, Kml, Text };
// Kml when useAoiFile is set and the path contains ".kml", Text when it contains
// ".txt" (so a name ending in .kml.txt is read as KML), otherwise None.
AoiFileKind aoi_file_kind(bool useAoiFile, const std::string& kmlPath);

// The polygon drawn on the map (latitude, longitude pairs in drawing order) as a closed
// ring; empty when it is no usable polygon (an odd number of values, or fewer than 3
// distinct vertices).
std::vector<GeoPoint> drawn_aoi_ring(const std::vector<double>& latLon);

// The area of interest of a run as a closed ring: the polygon drawn on the map (asked
// through the hub's blocking getPolylinePath; ui may be null), else the AOI file of
// `kind`; empty when neither gives one (every burst is then processed). Throws "Can not
// read region from <kmlPath> or the polygon drawn on the map \n" when the file cannot
// be read, and the text reader's errors.
std::vector<GeoPoint> area_of_interest(ExternalUI* ui, AoiFileKind kind, const std::string& kmlPath);

// Footprint of burst `burst` (0-based) of subswath `subswathNumber` (1..3): the closed
// ring (start, near range), (start, far range), (end, far range), (end, near range),
// (start, near range), placed bilinearly in the product's geolocation grid.
std::vector<GeoPoint> burst_footprint_ring(const SceneRecord& scene, int subswathNumber, int burst);

// Appends one bit per burst of the products (in the given order) to `selection`: set
// when the burst's footprint crosses the AOI ring or the two are nested. `first` and
// `last` get the lowest and highest subswath index 0..2 that holds a selected burst;
// they are left untouched when no burst is selected. Returns the number of selected
// bursts.
int select_bursts_in_aoi(const std::vector<SceneRecord>& products, const std::vector<GeoPoint>& aoi, int* first,
                         int* last, BurstSelection& selection);
// The same for product folders read here ("vv"); each product is released after its
// bursts were tested.
int select_bursts_in_aoi(const std::vector<std::string>& productPaths, const std::vector<GeoPoint>& aoi, int* first,
                         int* last, BurstSelection& selection);

// Map ids of the selected bursts, ascending.
std::vector<int> selected_burst_ids(const BurstSelection& selection);

// Writes the selection file: three lines (IW1, IW2, IW3), each the bits of that
// subswath as 0 or 1 separated by one blank, CR LF line ends; the file is replaced and
// marked hidden. Throws ProcError when it cannot be written.
void write_burst_selection_file(const std::string& path, const BurstSelection& selection);
