#pragma once
// EGM96 geoid undulations and the conversion of the cut DEM from heights above the
// geoid (SRTM and most elevation models) to heights above the WGS84 ellipsoid.
//
// The undulation is the published NGA procedure (program F477): the EGM96 potential
// coefficients to degree and order 360 with its correction coefficients, normal
// gravity and geocentric radius on WGS84, fully normalised associated Legendre
// functions by the column recursion, N = T / gamma + correction / 100 - 0.53 m
// (Lemoine et al. 1998, NASA/TP-1998-206861; Rapp 1997, J. Geodesy 71).
#include <memory>
#include <string>
#include <vector>

#include "foundation/dem_source.h"

// The model tables, read once from the two files "EGM96" (n m C S sigmaC sigmaS) and
// "CORCOEF" (n m c s). Immutable after construction: undulation() may run on many
// threads at once (each thread keeps its own work arrays).
class Egm96Geoid {
public:
    // Reads folder + "CORCOEF" and folder + "EGM96" (folder ends with '/' or is empty).
    // Numbers may use Fortran "D" exponents; records of degree above 360 are ignored.
    // Throws ProcError naming the file when one is missing or unreadable, when a record
    // of degree 360 or less has an order outside 0..degree, and when "EGM96" holds
    // fewer coefficients than degree 360 needs.
    explicit Egm96Geoid(const std::string& folder);

    // Undulation in metres at geodetic latitude and longitude (radians) of a point on
    // the ellipsoid.
    double undulation(double lat_rad, double lon_rad) const;

    static constexpr int kMaxDegree = 360;

private:
    std::vector<double> hc_, hs_, cc_, cs_; // index n(n+1)/2 + m + 1, entry 0 unused
    std::vector<double> sqrt_, invSqrt_;    // sqrt(i), 1/sqrt(i) for i = 1 .. 2 nmax + 1
};

// The model of the files in `folder`, loaded on the first call for that folder and
// shared afterwards (thread-safe). Throws as the Egm96Geoid constructor.
std::shared_ptr<const Egm96Geoid> load_egm96(const std::string& folder);

// Undulation (m) of the model at geodetic latitude and longitude in radians.
double geoid_undulation(const Egm96Geoid& model, double lat_rad, double lon_rad);

// Heights above the geoid turned into heights above the ellipsoid as a DEM is read:
// every height that is not -32768 gains the rounded EGM96 undulation, bilinearly
// interpolated from a 0.2-degree grid of the model whose nodes are laid out from the
// whole raster's extent (its north-west corner rounded outwards to a tenth of a degree,
// plus 0.8 degree), so that any window of a raster gets exactly the heights the whole
// raster gets. Undulations at the grid's nodes are computed once per correction object
// and kept (thread-safe).
class GeoidHeightCorrection : public DemHeightCorrection {
public:
    explicit GeoidHeightCorrection(std::shared_ptr<const Egm96Geoid> model);
    ~GeoidHeightCorrection() override;
    void apply(const DemRaster& dem, int x0, int y0, matrix<int16>& block) const override;
    std::string description() const override;

private:
    struct Nodes;
    std::shared_ptr<const Egm96Geoid> model_;
    std::unique_ptr<Nodes> nodes_;
};

// The correction with the model of the executable's folder (loaded on first use). Throws
// the model's errors.
std::shared_ptr<const DemHeightCorrection> geoid_height_correction();

// Writes dem90_geoid.tif (outPath) from dem90.tif (inPath), read through the correction
// above. The output has the input's size and geotransform, Int16 samples, the WGS84
// geographic system and the input's cut mark (see dem_cut.h), so that later programs can
// tell it belongs to that cut. The model is loaded from the executable's folder. Throws
// "can not find image file: %s \n" (inPath) when the input cannot be opened, "get driver
// by name failed\n", "can not open image file: %s \n" (outPath) when the output cannot be
// created, and the model's errors. Nothing is written on failure.
void correct_dem_geoid(std::string outPath, std::string inPath);
// The same with the model given (the executable's folder is not consulted).
void correct_dem_geoid(const std::string& outPath, const std::string& inPath, const Egm96Geoid& model);
