#pragma once
// SRTM elevation tiles (the 5 by 5 degree grid) and the DEM stitched from them.
//
// Tile column x covers the longitudes 5x - 185 .. 5x - 180 degrees, tile row y the
// latitudes 65 - 5y .. 60 - 5y degrees: x counts from 1 at 180 degrees west eastwards, y
// from 1 at 60 degrees north southwards. A position on a tile border belongs to the tile
// west or north of it. Areas north of 60 degrees get rows of 0 or below (no such tile).
#include <string>
#include <vector>

// Samples along each side of a tile (3 arc-seconds).
constexpr int kSrtmTileSamples = 6000;

// The area of the primary products, degrees. Starts empty (min above max).
struct SrtmBox {
    double minLat = 100;
    double maxLat = -100;
    double minLon = 200;
    double maxLon = -200;
};

// The tile columns x0..x1 and rows y0..y1 that cover a box (empty when x1 < x0 or y1 < y0).
struct SrtmTileRange {
    int x0 = 0, x1 = -1, y0 = 0, y1 = -1;
};
SrtmTileRange srtm_tile_range(double minLat, double maxLat, double minLon, double maxLon);

// Archive names "srtm_XX_YY.zip" of the tiles covering the box: rows north to south,
// within a row west to east.
std::vector<std::string> srtm_tile_names(double minLat, double maxLat, double minLon, double maxLon);

// The box of the primary products' footprints (their preview/map-overlay.kml in
// primaryFolder/<name>/), widened by 0.2 degrees of latitude and 0.5 of longitude on
// each side. Throws "Folder damaged!\nCan read xml file <path> \n" for an overlay that
// cannot be read or holds no longitude, latitude pairs, and "Folder damaged!\nCoordinates
// out of range in xml file <path>: ..." for a longitude outside -180..180 or a latitude
// outside -90..90 (not finite included).
SrtmBox srtm_box(const std::string& primaryFolder, const std::vector<std::string>& safeFolders);

// True when the tile file can be read as the stitching reads it: a raster of at least
// tileSize x tileSize samples. False for a missing, empty or damaged file.
bool srtm_tile_readable(const std::string& tile, int tileSize = kSrtmTileSamples);

// Stitches the tiles "srtm_XX_YY.tif" of tileFolder (which ends with "/") covering the box
// into one Int16 GeoTIFF at `output`, tileSize x tileSize samples per tile: the top-left
// tileSize x tileSize samples of each tile file go to their place, areas whose tile file is
// missing keep 0, voids (-32768) are kept. WGS84, pixel size 5 / tileSize degrees, the
// origin half a pixel west and north of the box's first tile corner. Written tile by tile
// under a temporary name; nothing is written when it fails. Throws "can not open image
// file: <path> \n" for a tile that exists but cannot be read as a raster of at least
// tileSize x tileSize samples, and the writer's errors. A tile whose archive
// "srtm_XX_YY.zip" lies in archiveFolder (when given; it ends with "/") was downloaded
// and must be there: a missing one fails naming it, before anything is written. A DEM
// whose tiles give no height at all (every tile missing, or holding only 0 and voids)
// fails too, naming the DEM and the tiles.
void stitch_srtm_tiles(const std::string& tileFolder, const std::string& output, double minLat, double maxLat,
                       double minLon, double maxLon, int tileSize = kSrtmTileSamples,
                       const std::string& archiveFolder = {});
