#pragma once
// Raster files over GDAL: GdalImage (one band, block reading or block writing of a
// GeoTIFF), DemRaster (an elevation GeoTIFF with its geographic extent, read as
// 16-bit integers) and the converters between raw float32 files and GeoTIFF.
//
// Every GDAL error is checked: a failed read or write, a matrix too small for the
// requested block or a window outside the raster throws ProcError naming the file.
// Before anything is read, a raster's layout is checked: GDAL never has to hold a block of
// more than 64 MB (all bands of a block when they are interleaved by pixel), and
// GdalImage's rasters hold one band and no more samples than their file can hold. GDAL's
// block cache is bounded to 512 MB unless GDAL_CACHEMAX is set.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/dem_source.h"
#include "foundation/matrix.h"

class PendingFiles;

// GDAL's dataset handle, kept opaque here.
typedef void* GDALDatasetH;

// Type codes of GdalImage::create (the suite's own numbering; one band each).
constexpr int kGdalFloat32 = 102;
constexpr int kGdalCFloat32 = 103;
constexpr int kGdalFloat64 = 104;
constexpr int kGdalCFloat64 = 105;

// Georeferencing of a WGS84 raster: the first column lies at longitude `west`, the
// first line at latitude `north`; steps in degrees, latStep positive (latitude
// decreases down the raster).
struct GeoGrid {
    double west = 0;
    double north = 0;
    double lonStep = 0;
    double latStep = 0;
};

// Registers the GDAL drivers (once per process; safe from any thread).
void gdal_register_once();

// A one-band raster opened for reading (mode 1) or created for writing (mode 2).
// The dataset is closed by close(), closeDataset() or the destructor, whichever
// comes first; closing twice is harmless. Not copyable, movable.
class GdalImage {
public:
    GdalImage() = default;
    ~GdalImage();
    GdalImage(const GdalImage&) = delete;
    GdalImage& operator=(const GdalImage&) = delete;
    GdalImage(GdalImage&& other) noexcept;
    GdalImage& operator=(GdalImage&& other) noexcept;

    // False (nothing changes) when a dataset is already open. Throws
    // "can not open image file: %s \n" when GDAL cannot open the file, and a ProcError
    // naming the file when it holds more than one band, blocks of more than 64 MB, or
    // (a GeoTIFF) more samples than its size can hold, compressed or not.
    bool openRead(const std::string& path);
    // Creates a one-band GeoTIFF of width x height samples of the type code's sample
    // type. False when a dataset is already open. Throws "unkown data type for gdal
    // image write \n" for a code other than 102..105, "get driver by name failed\n",
    // "can not open image file: %s \n" when the file cannot be created.
    bool create(const std::string& path, int typeCode, int width, int height);

    void size(int& width, int& height) const
    {
        width = width_;
        height = height_;
    }
    int width() const { return width_; }
    int height() const { return height_; }
    int mode() const { return mode_; }
    const std::string& path() const { return path_; }

    // Reads w pixels x h lines at pixel x0, line y0 of band 1 into the first w*h
    // elements of m, row after row, converting to the matrix's sample type (so m
    // normally has w pixels and at least h lines; it must hold at least w*h
    // elements). False when nothing is open. Throws
    // "must be read image process \n" on an image created for writing, and a
    // ProcError on a bad window, a too small matrix, samples of another kind than
    // the matrix's (a complex matrix takes complex samples, a real matrix real ones;
    // a complex int16 matrix takes complex int16 samples only) or a GDAL read error.
    bool readBlock(int x0, int y0, int w, int h, matrix<real4>& m);
    bool readBlock(int x0, int y0, int w, int h, matrix<compli16>& m);
    bool readBlock(int x0, int y0, int w, int h, matrix<complr4>& m);

    // Mirror of readBlock: writes the first w*h elements of m. False when nothing is
    // open. Throws "must be write image process \n" on an image opened for reading,
    // and a ProcError on a bad window, a too small matrix or a GDAL write error.
    bool writeBlock(int x0, int y0, int w, int h, const matrix<real4>& m);
    bool writeBlock(int x0, int y0, int w, int h, const matrix<complr4>& m);

    // Geotransform (west, lonStep, 0, north, 0, -latStep) and the WGS84 geographic
    // coordinate system. No effect when nothing is open; throws "must be write image
    // process \n" on an image opened for reading, and a ProcError when GDAL refuses.
    void setGeoWgs84(const GeoGrid& grid);

    // Writes the blocks held in GDAL's cache to the file of a created image, so that a
    // writer of successive bands spreads the file writes over its work instead of
    // leaving them all to close(). No effect when nothing is open; throws "must be
    // write image process \n" on an image opened for reading, and a ProcError when
    // GDAL reports an error.
    void flush();

    // Closes the dataset (flushing a created file). Throws ProcError when GDAL
    // reports an error while flushing; the object is closed in any case.
    //
    // A created file that a write, a flush or the close's own flush failed on (a full
    // disk) is not left behind: it is emptied, closed on a thread of its own that is
    // waited for a few seconds at most (GDAL's TIFF close can loop for ever rewriting the
    // directory of such a file), and removed; close() then throws "raster %s could not be
    // written completely, it is removed \n" (the destructor does the same silently).
    void close();
    // Same as close(); kept for the callers that release a raster early.
    void closeDataset() { close(); }

private:
    GDALDatasetH dataset_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    int mode_ = 0;
    bool writeFailed_ = false;
    std::string path_;
};

// Band 1 of a one-band raster as float32: all of it, or when a size is given, the block
// of width x height samples at its top left (for a raster on the grid of another one).
// Throws the errors of GdalImage::openRead and readBlock (a missing file, a block that
// is empty or larger than the raster).
matrix<real4> read_float_band(const std::string& path);
matrix<real4> read_float_band(const std::string& path, int width, int height);

// Uncompressed GeoTIFFs opened on this thread while it lives are read straight into
// the caller's buffer rather than strip by strip through GDAL's block cache (GDAL
// takes the setting when the raster is opened; a raster opened before reads through
// the cache). For a raster read once from start to end the cache only costs a copy
// and an allocation per strip: a 1500 x 25000 complex raster of one-row strips reads
// in ~0.05 s instead of seconds. Other rasters are read as usual; the previous
// setting is restored.
class GdalDirectReads {
public:
    GdalDirectReads();
    GdalDirectReads(const GdalDirectReads&) = delete;
    GdalDirectReads& operator=(const GdalDirectReads&) = delete;
    ~GdalDirectReads();

private:
    std::string previous_;
};

// Elevation GeoTIFF. The extent is that of the first and last sample positions,
// taking the geotransform origin as the position of the first sample: east =
// west + (width - 1) * lonStep, south = north - (height - 1) * latStep. Degrees.
//
// Heights are returned as Int16 metres with -32768 marking voids: the source's own
// no-data value (when it has one), NaN and -32768 all read as -32768; samples of other
// types are rounded to whole metres and limited to -32767..32767. A raster opened from a
// DemSource with a correction returns the corrected heights from every read.
class DemRaster {
public:
    DemRaster() = default;
    ~DemRaster();
    DemRaster(const DemRaster&) = delete;
    DemRaster& operator=(const DemRaster&) = delete;

    // The text of the refusal when GDAL cannot open the file.
    enum class OpenMessage {
        Dem,   // "can not open DEM: <path> !\n"
        Image,   // "can not open image file: <path> \n" (the burst pair's, the cut-out's wording)
        Missing, // "can not find image file: <path> \n" (the geoid correction's wording)
    };

    // Opens the file and fills the record. Throws the OpenMessage text when GDAL cannot
    // open it, and a ProcError when it has no geotransform, a rotated one (row or
    // column terms other than 0) or is not north-up with columns going east (a positive
    // line step or a negative pixel step). A DemRaster already open is closed first.
    void open(const DemSource& source, OpenMessage message = OpenMessage::Dem);
    // h lines x w pixels of band 1 read as Int16 at pixel x0, line y0. Throws
    // ProcError when nothing is open, the window is outside the raster or GDAL fails.
    matrix<int16> readBlock(int x0, int y0, int w, int h);
    // The same for a window that may reach beyond the raster (or lie wholly outside):
    // cells outside come back as -32768 (voids). Throws ProcError when nothing is open,
    // w or h is not positive or GDAL fails.
    matrix<int16> readBlockClipped(int x0, int y0, int w, int h);
    // Smallest and largest height of the window (w pixels x lines lines at x0, y0),
    // ignoring voids and the part of the window outside the raster; both start at 0,
    // so minHeight <= 0 <= maxHeight.
    void heightRange(int x0, int y0, int w, int lines, double& minHeight, double& maxHeight);
    // Harmless twice.
    void close();

    double latStep = 0;  // |geotransform[5]|, degrees
    double lonStep = 0;  // |geotransform[1]|, degrees
    double west = 0;     // geotransform[0]
    double north = 0;    // geotransform[3]
    double south = 0;
    double east = 0;
    int width = 0;
    int height = 0;
    bool hasNoData = false; // whether band 1 declares a no-data value
    double noData = 0;      // that value, as the file declares it

private:
    GDALDatasetH dataset_ = nullptr;
    std::string path_;
    std::shared_ptr<const DemHeightCorrection> correction_;
};

// Metadata items (key, value) of a raster's default domain.
using RasterTags = std::vector<std::pair<std::string, std::string>>;

// The value of metadata item `key` of the raster at `path`; empty when the file cannot be
// opened or has no such item.
std::string raster_tag(const std::string& path, const std::string& key);

// How far raster_is_whole reads.
enum class RasterCheck {
    LastBlock,  // the last block of each band (large products)
    Everything, // every block
};

// True when the raster at `path` is whole: it opens, every block of a GeoTIFF lies
// within the file, a PNG ends with its closing chunk, and the blocks `check` asks for read
// without error. False with the
// reason in `why` otherwise (a file cut short or emptied by a crash, never finished).
bool raster_is_whole(const std::string& path, std::string& why, RasterCheck check = RasterCheck::LastBlock);

// Writes `heights` (lines x pixels, metres, -32768 for voids) to a new one-band Int16
// GeoTIFF at `path` (no creation options, no no-data value set) with the geotransform
// of `grid`, the WGS84 geographic coordinate system and the metadata items `tags`. The file is written under a
// temporary name and renamed when complete (an existing file is replaced only then).
// Throws "get driver by name failed\n", "can not open image file: %s \n" (the path)
// when the file cannot be created, and a ProcError naming the file when a write, the
// georeferencing, the closing or the renaming fails; nothing is left behind then.
void write_int16_geotiff(const std::string& path, const matrix<int16>& heights, const GeoGrid& grid,
                         const RasterTags& tags = {});

// The same file written block by block, for mosaics too large to hold in memory:
// create() makes the temporary file (width x height samples, all 0, georeferenced),
// writeBlock() puts a block at pixel x0, line y0, commit() closes the file and gives it
// its name. Without commit() the destructor removes the temporary file. Errors as
// write_int16_geotiff.
class Int16GeoTiffWriter {
public:
    Int16GeoTiffWriter(const std::string& path, int width, int height, const GeoGrid& grid,
                       const RasterTags& tags = {});
    ~Int16GeoTiffWriter();
    Int16GeoTiffWriter(const Int16GeoTiffWriter&) = delete;
    Int16GeoTiffWriter& operator=(const Int16GeoTiffWriter&) = delete;

    void writeBlock(int x0, int y0, const matrix<int16>& block);
    void commit();

private:
    std::string path_;
    int width_ = 0;
    int height_ = 0;
    GDALDatasetH dataset_ = nullptr;
    std::unique_ptr<PendingFiles> files_;
};

// Reads band 1 of a GeoTIFF as float32 and writes width x height little-endian
// floats to rawPath (replaced once complete, a work file: not synced to the disk), in
// blocks of lines of at most 16 MB. Throws "can not open image file: %s \n" and, when
// the raw file cannot be created or fully written, std::runtime_error
// "binary file create  error !".
void gtiff_to_raw(const std::string& tifPath, const std::string& rawPath);
// Reads width x height floats from rawPath and writes them to a new one-band
// Float32 GeoTIFF without georeferencing, in blocks of lines of at most 16 MB (the
// GeoTIFF appears once complete). Throws std::runtime_error "binary file create  error !"
// when the raw file cannot be opened, a ProcError when it holds fewer than width x height
// floats (checked before anything is allocated), and the GdalImage errors.
void raw_to_gtiff(const std::string& rawPath, const std::string& tifPath, int width, int height);
