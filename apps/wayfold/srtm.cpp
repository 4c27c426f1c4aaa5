#include "apps/wayfold/srtm.h"

#include <cmath>
#include <filesystem>

#include "apps/wayfold/coverage.h"
#include "foundation/gdal_image.h"
#include "foundation/proc_error.h"

namespace {

// The value of an SRTM sample without a height.
constexpr int16 kSrtmVoid = -32768;

std::string tile_name(int x, int y, const char* extension)
{
    return strfmt("srtm_%02d_%02d.%s", x, y, extension);
}

// The top-left tileSize x tileSize samples of a tile file; throws "can not open image
// file: <path> \n" when it cannot be read as a raster of that size.
matrix<int16> read_tile(const std::string& tile, int tileSize)
{
    try {
        DemRaster raster;
        raster.open(tile, DemRaster::OpenMessage::Image);
        return raster.readBlock(0, 0, tileSize, tileSize);
    } catch (const ProcError&) {
        throw ProcError(strfmt("can not open image file: %s \n", tile.c_str()));
    }
}

} // namespace

bool srtm_tile_readable(const std::string& tile, int tileSize)
{
    try {
        read_tile(tile, tileSize);
        return true;
    } catch (const ProcError&) {
        return false;
    }
}

SrtmTileRange srtm_tile_range(double minLat, double maxLat, double minLon, double maxLon)
{
    SrtmTileRange r;
    r.x0 = static_cast<int>(std::ceil((minLon + 180) / 5));
    r.x1 = static_cast<int>(std::ceil((maxLon + 180) / 5));
    r.y0 = static_cast<int>(std::ceil((60 - maxLat) / 5));
    r.y1 = static_cast<int>(std::ceil((60 - minLat) / 5));
    return r;
}

std::vector<std::string> srtm_tile_names(double minLat, double maxLat, double minLon, double maxLon)
{
    const SrtmTileRange r = srtm_tile_range(minLat, maxLat, minLon, maxLon);
    std::vector<std::string> names;
    for (int y = r.y0; y <= r.y1; ++y)
        for (int x = r.x0; x <= r.x1; ++x) names.push_back(tile_name(x, y, "zip"));
    return names;
}

SrtmBox srtm_box(const std::string& primaryFolder, const std::vector<std::string>& safeFolders)
{
    SrtmBox box;
    for (const std::string& name : safeFolders) {
        const std::string overlay = primaryFolder + "/" + name + "/preview/map-overlay.kml";
        std::vector<double> values;
        try {
            values = read_overlay_coordinates(overlay);
        } catch (const ProcError&) {
        }
        // Every corner needs a longitude and a latitude.
        if (values.empty() || values.size() % 2 != 0)
            throw ProcError(strfmt("Folder damaged!\nCan read xml file %s \n", overlay.c_str()));
        // The box decides how many tiles are named and requested: a number that lost its
        // decimal point, or is not finite, names millions of tiles or none at all.
        for (size_t k = 0; k + 1 < values.size(); k += 2) {
            const double lon = values[k], lat = values[k + 1];
            if (!(lon >= -180 && lon <= 180 && lat >= -90 && lat <= 90))
                throw ProcError(strfmt("Folder damaged!\nCoordinates out of range in xml file %s: longitude %g, "
                                       "latitude %g \n",
                                       overlay.c_str(), lon, lat));
        }
        for (size_t k = 0; k + 1 < values.size(); k += 2) {
            box.minLon = std::min(box.minLon, values[k]);
            box.maxLon = std::max(box.maxLon, values[k]);
            box.minLat = std::min(box.minLat, values[k + 1]);
            box.maxLat = std::max(box.maxLat, values[k + 1]);
        }
    }
    box.maxLat += 0.2;
    box.maxLon += 0.5;
    box.minLat -= 0.2;
    box.minLon -= 0.5;
    return box;
}

void stitch_srtm_tiles(const std::string& tileFolder, const std::string& output, double minLat, double maxLat,
                       double minLon, double maxLon, int tileSize, const std::string& archiveFolder)
{
    const SrtmTileRange r = srtm_tile_range(minLat, maxLat, minLon, maxLon);
    const int nx = r.x1 - r.x0 + 1, ny = r.y1 - r.y0 + 1;
    // A box of more tiles than a sample count can address is no area a product covers.
    if (tileSize <= 0 || nx <= 0 || ny <= 0 || nx > 72 || ny > 36)
        throw ProcError(strfmt("can not open image file: %s \n", output.c_str()));
    // A tile that was downloaded but is not there would leave a hole of height 0.
    std::string tileNames;
    for (int i = 0; i < ny; ++i) {
        for (int j = 0; j < nx; ++j) {
            const std::string name = tile_name(r.x0 + j, r.y0 + i, "tif");
            tileNames += (tileNames.empty() ? "" : ", ") + name;
            const std::string archive = archiveFolder + tile_name(r.x0 + j, r.y0 + i, "zip");
            std::error_code ec;
            if (!archiveFolder.empty() && std::filesystem::exists(archive, ec) &&
                !std::filesystem::exists(tileFolder + name, ec))
                throw ProcError(strfmt("The DEM tile %s%s is missing, although its archive %s was downloaded \n",
                                       tileFolder.c_str(), name.c_str(), archive.c_str()));
        }
    }
    // Each pixel is an area: the first sample's centre lies half a pixel inside the tile.
    const double pixel = 5.0 / tileSize;
    GeoGrid grid;
    grid.west = 5.0 * r.x0 - 185 - pixel / 2;
    grid.north = 65 - 5.0 * r.y0 + pixel / 2;
    grid.lonStep = pixel;
    grid.latStep = pixel;
    Int16GeoTiffWriter writer(output, nx * tileSize, ny * tileSize, grid);
    bool anyHeight = false;
    for (int i = 0; i < ny; ++i) {
        for (int j = 0; j < nx; ++j) {
            const std::string tile = tileFolder + tile_name(r.x0 + j, r.y0 + i, "tif");
            std::error_code ec;
            if (!std::filesystem::exists(tile, ec)) continue;
            const matrix<int16> samples = read_tile(tile, tileSize);
            for (std::uint32_t row = 0; row < samples.lines() && !anyHeight; ++row)
                for (std::uint32_t col = 0; col < samples.pixels(); ++col)
                    if (samples[row][col] != 0 && samples[row][col] != kSrtmVoid) {
                        anyHeight = true;
                        break;
                    }
            writer.writeBlock(j * tileSize, i * tileSize, samples);
        }
    }
    if (!anyHeight)
        throw ProcError(strfmt("The DEM %s would hold no heights: the tiles %s in %s are missing or hold only 0 and "
                               "voids \n",
                               output.c_str(), tileNames.c_str(), tileFolder.c_str()));
    writer.commit();
}
