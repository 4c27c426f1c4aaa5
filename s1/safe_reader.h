#pragma once
// Reader of Sentinel-1 IW SLC products in the SAFE layout: the manifest and the three
// annotation XML files of one polarisation fill a SceneRecord (s1/records.h); the measurement
// rasters are located, not opened. Every failure throws ProcError with the product's own
// message text; a missing XML element or a count larger than the list it counts throws a
// message naming the file and the element.
//
// Each annotation is parsed once by read_safe_product; the parsed document is handed to the
// list readers, and the FM-rate, Doppler-centroid and terrain-height lists are kept in
// SceneRecord::annotationLists for the Doppler model and the metadata writers.
#include <string>
#include <vector>

#include "s1/records.h"

class GdalImage;

namespace s1detail {
struct XmlDocument;
}

// The programs read products slightly differently; one reader serves all of them.
enum class ReaderFlavour {
    // Coregan: strict listing checks; burst centres are left at zero for compute_burst_centres.
    Coregan,
    // Tessellan: at most the first six listing entries per subswath, counted messages, and
    // the burst centres taken from the geolocation grid (latitudeAt / longitudeAt).
    Tessellan,
    // `folder` is a folder of annotation XML files (Wayfold's unpacked annotations): only the
    // annotations are read, picked as in the Tessellan flavour; no manifest, no measurement
    // files; mission and polarisation mode stay empty.
    AnnotationFolder,
};

// Fills a newly constructed `scene` from the product folder. `polarisation` (e.g. "vv") is
// used only in the file-name pattern "-slc-" + polarisation.
void read_safe_product(SceneRecord& scene, const std::string& folder, const std::string& polarisation,
                       ReaderFlavour flavour = ReaderFlavour::Coregan);

// Full paths (folder + "/" + name) of the sub-folders of `folder`, appended in name order.
// Throws "No folders found in: %s \n" when there is none.
void list_subfolders(const std::string& folder, std::vector<std::string>& paths);

// Names of the visible sub-folders of `folder` whose name is that of an IW SLC product
// ("S1?_IW_SLC__" + 13 characters + "T" ... ".SAFE"), in name order ignoring case. A
// missing folder gives an empty list. A product is recognised by its name alone.
std::vector<std::string> list_safe_folder_names(const std::string& folder);

// Replaces `products` with the product folders inside `folder`, ordered by acquisition date
// and time (name characters 17..31), so a slice after midnight follows the one before it.
// With the Tessellan flavour a folder without sub-folders throws
// "can not find S1 image in diractory : %s \n".
void list_s1_products(const std::string& folder, std::vector<std::string>& products,
                      ReaderFlavour flavour = ReaderFlavour::Coregan);

// `products` as list_s1_products; appends one set flag per burst of every product to each
// subswath list of `selection`, product after product.
void select_all_bursts(const std::string& folder, BurstSelection& selection, std::vector<std::string>& products,
                       ReaderFlavour flavour = ReaderFlavour::Coregan);

// Mean terrain height (m) of the product: the mean over the three annotations of each one's
// terrain-height list mean; 0 when a list is empty. Computed from the lists kept at read time.
double read_terrain_height(const SceneRecord& scene);

// Annotation list readers. The document overloads use an already parsed annotation; `path`
// then only names the file in messages. `rec` supplies referenceDay.
std::vector<TimePolynomial> read_fm_rate_list(const std::string& annotationPath, const SubswathRecord& rec);
std::vector<TimePolynomial> read_fm_rate_list(const s1detail::XmlDocument& doc, const std::string& path,
                                              const SubswathRecord& rec);
std::vector<TimePolynomial> read_dc_estimate_list(const std::string& annotationPath, const SubswathRecord& rec);
std::vector<TimePolynomial> read_dc_estimate_list(const s1detail::XmlDocument& doc, const std::string& path,
                                                  const SubswathRecord& rec);

// Need referenceDay, numberOfSamples, nearRangeTime, rangePixelSpacing, azimuthTimeInterval,
// burstCount and linesPerBurst set in `rec`.
void read_burst_list(SubswathRecord& rec, const std::string& annotationPath);
void read_burst_list(SubswathRecord& rec, const s1detail::XmlDocument& doc, const std::string& path);
GeoExtent read_geolocation_grid(SubswathRecord& rec, const std::string& annotationPath);
GeoExtent read_geolocation_grid(SubswathRecord& rec, const s1detail::XmlDocument& doc, const std::string& path);
void read_orbit_list(SubswathRecord& rec, const std::string& annotationPath);
void read_orbit_list(SubswathRecord& rec, const s1detail::XmlDocument& doc, const std::string& path);

// Text of the element reached from the root by the '/'-separated `path` (first child of each
// name); a path of fewer than two parts gives the empty text. A missing element throws.
void read_xml_text(const s1detail::XmlDocument& doc, const std::string& path, std::string& out);
// Loads `file` and returns the value of the first attribute of the element reached by `path`
// (one part is enough).
std::string read_xml_attribute(const std::string& file, const std::string& path);

// Loads an XML file; throws ProcError(strfmt(messageFormat, path)) when it cannot be parsed.
void load_xml_file(s1detail::XmlDocument& doc, const std::string& path, const char* messageFormat);

// Opens the measurement raster of `subswath` for reading. Its size must be the annotation's
// numberOfSamples x numberOfLines exactly: a raster of another size is not the product the
// annotation describes (cut short, padded or swapped), and its bursts would be read from the
// wrong lines. Throws a ProcError naming the raster otherwise.
void open_measurement(GdalImage& image, const std::string& path, const SubswathRecord& subswath);
