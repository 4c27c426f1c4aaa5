/*
 * Tests every burst footprint of the primary products against an area-of-interest ring and stores
 * one bit per burst in a BurstSelection, per subswath in product order. select_bursts_in_aoi
 * passes each product to select_product, which builds the footprints with burst_footprint_ring and
 * adds to per-subswath counts. finish then reduces those counts to a total and the first and last
 * subswath. selected_burst_ids and write_burst_selection_file read the bits back, IW1 to IW3.
 * area_of_interest uses the drawn polygon and reads a file only when that gives nothing.
 */
#include "coreg/aoi_selection.h"

#include <algorithm>

#include "foundation/external_ui.h"
#include "foundation/files.h"
#include "foundation/proc_error.h"
#include "s1/safe_reader.h"

std::vector<GeoPoint> burst_footprint_ring(const SceneRecord& scene, int subswathNumber, int burst)
{
    // subswathNumber is 1-based; at() throws std::out_of_range for a subswath or burst index past
    // the arrays.
    const SubswathRecord& sw = scene.subswaths.at(static_cast<std::size_t>(subswathNumber - 1));
    const double start = sw.burstStartTime.at(static_cast<std::size_t>(burst));
    const double end = sw.burstEndTime.at(static_cast<std::size_t>(burst));
    const double corners[4][2] = {
        {start, sw.nearRangeTime}, {start, sw.farRangeTime}, {end, sw.farRangeTime}, {end, sw.nearRangeTime}};
    std::vector<GeoPoint> ring;
    for (const auto& c : corners)
        ring.push_back({scene.longitudeAt(c[0], c[1], subswathNumber), scene.latitudeAt(c[0], c[1], subswathNumber)});
    // Repeating the first corner closes the ring, giving five points.
    ring.push_back(ring.front());
    return ring;
}

namespace {

// Appends the bits of one product; counts the selected bursts per subswath.
void select_product(const SceneRecord& scene, const std::vector<GeoPoint>& aoi, BurstSelection& selection,
                    int counts[3])
{
    for (int s = 0; s < 3; ++s)
        for (int b = 0; b < scene.subswaths[static_cast<std::size_t>(s)].burstCount; ++b) {
            const std::vector<GeoPoint> footprint = burst_footprint_ring(scene, s + 1, b);
            // Edge crossing alone misses an AOI lying wholly inside a footprint, or the reverse;
            // the nesting test catches those.
            const bool hit = polygon_edges_cross(aoi, footprint) || polygons_nested(aoi, footprint);
            selection.subswath(s).push_back(hit);
            counts[s] += hit;
        }
}

int finish(const int counts[3], int* first, int* last)
{
    int total = 0;
    for (int s = 0; s < 3; ++s) total += counts[s];
    if (total == 0) return 0;
    for (int s = 0; s < 3; ++s)
        if (counts[s] > 0) {
            *first = s;
            break;
        }
    // Scanning down from the highest subswath finds the last one: counts {0, 4, 2} give first 1,
    // last 2 and total 6.
    for (int s = 2; s >= 0; --s)
        if (counts[s] > 0) {
            *last = s;
            break;
        }
    return total;
}

} // namespace

int select_bursts_in_aoi(const std::vector<SceneRecord>& products, const std::vector<GeoPoint>& aoi, int* first,
                         int* last, BurstSelection& selection)
{
    int counts[3] = {0, 0, 0};
    for (const SceneRecord& scene : products) select_product(scene, aoi, selection, counts);
    return finish(counts, first, last);
}

int select_bursts_in_aoi(const std::vector<std::string>& productPaths, const std::vector<GeoPoint>& aoi, int* first,
                         int* last, BurstSelection& selection)
{
    int counts[3] = {0, 0, 0};
    for (const std::string& path : productPaths) {
        // Each scene is a fresh local, so only one product is held at a time.
        SceneRecord scene;
        read_safe_product(scene, path, "vv");
        select_product(scene, aoi, selection, counts);
    }
    return finish(counts, first, last);
}

std::vector<int> selected_burst_ids(const BurstSelection& selection)
{
    std::vector<int> ids;
    // The id advances for every bit, selected or not: IW1 bits 0 1 and IW2 bit 1 give ids 1 and 2.
    int id = 0;
    for (int s = 0; s < 3; ++s)
        for (bool bit : selection.subswath(s)) {
            if (bit) ids.push_back(id);
            ++id;
        }
    return ids;
}

void write_burst_selection_file(const std::string& path, const BurstSelection& selection)
{
    std::string content;
    for (int s = 0; s < 3; ++s) {
        const std::vector<bool>& bits = selection.subswath(s);
        for (std::size_t k = 0; k < bits.size(); ++k) {
            // A blank goes before every bit except the first; a subswath without bits still writes
            // an empty CR LF line.
            if (k) content += ' ';
            content += bits[k] ? '1' : '0';
        }
        content += "\r\n";
    }
    write_hidden_file(path, content);
}

AoiFileKind aoi_file_kind(bool useAoiFile, const std::string& kmlPath)
{
    if (!useAoiFile) return AoiFileKind::None;
    // rfind matches the substring anywhere in the path, and ".kml" is tested first, so it wins
    // over ".txt".
    if (kmlPath.rfind(".kml") != std::string::npos) return AoiFileKind::Kml;
    if (kmlPath.rfind(".txt") != std::string::npos) return AoiFileKind::Text;
    return AoiFileKind::None;
}

std::vector<GeoPoint> drawn_aoi_ring(const std::vector<double>& latLon)
{
    std::vector<GeoPoint> ring;
    if (latLon.size() % 2 != 0) return ring;
    // Each input pair is (latitude, longitude) but is stored longitude first, in the order
    // burst_footprint_ring uses.
    for (std::size_t k = 0; k + 1 < latLon.size(); k += 2) ring.push_back({latLon[k + 1], latLon[k]});
    std::vector<GeoPoint> distinct;
    for (const GeoPoint& p : ring)
        if (std::find(distinct.begin(), distinct.end(), p) == distinct.end()) distinct.push_back(p);
    // Repeated points are counted once: A, B, A has two distinct points and is refused, while a
    // closed triangle A, B, C, A is kept.
    if (distinct.size() < 3) return {};
    if (ring.front() != ring.back()) ring.push_back(ring.front());
    return ring;
}

std::vector<GeoPoint> area_of_interest(ExternalUI* ui, AoiFileKind kind, const std::string& kmlPath)
{
    std::vector<GeoPoint> aoi;
    if (ui) aoi = drawn_aoi_ring(ui->getPolylinePath());
    // The file is read only when no usable polygon was drawn.
    if (!aoi.empty() || kind == AoiFileKind::None) return aoi;
    const bool read =
        kind == AoiFileKind::Kml ? read_kml_polygon(kmlPath, aoi) : read_txt_polygon(kmlPath, aoi, kMaxAoiFilePoints);
    if (!read) throw_proc_error("Can not read region from %s or %s \n", kmlPath.c_str(), "the polygon drawn on the map");
    return aoi;
}
