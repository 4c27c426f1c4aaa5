#pragma once
// An elevation model as the processing reads it: a GeoTIFF and, optionally, a correction
// every height gets as it is read (the geoid undulation that turns heights above the
// geoid into heights above the WGS84 ellipsoid, which the radar geometry needs).
#include <memory>
#include <string>

#include "foundation/matrix.h"

class DemRaster;

// Heights added to a DEM's samples as they are read. Implementations are immutable or
// synchronised: one correction may serve several rasters on several threads at once.
class DemHeightCorrection {
public:
    virtual ~DemHeightCorrection() = default;
    // Corrects `block`, the samples from column x0, row y0 of `dem` (open); voids
    // (-32768) stay voids and results are limited to -32767..32767.
    virtual void apply(const DemRaster& dem, int x0, int y0, matrix<int16>& block) const = 0;
    // What the correction does, for the run logs ("heights above the geoid, ...").
    virtual std::string description() const = 0;
};

struct DemSource {
    DemSource() = default;
    // A file whose heights are used as stored.
    DemSource(std::string file) : path(std::move(file)) {}
    DemSource(const char* file) : path(file) {}
    DemSource(std::string file, std::shared_ptr<const DemHeightCorrection> heightCorrection)
        : path(std::move(file)), correction(std::move(heightCorrection))
    {
    }

    std::string path;
    std::shared_ptr<const DemHeightCorrection> correction; // null: heights as stored

    // The path and, with a correction, what it does: for the run logs.
    std::string describe() const { return correction ? path + " (" + correction->description() + ")" : path; }
};
