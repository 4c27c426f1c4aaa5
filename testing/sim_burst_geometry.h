#pragma once
// Geometry between a burst of one date and the same burst of the primary.
//
// Nodes every kNodeLines x kNodeSamples pixels carry, for three terrain heights, the
// ground point and its primary zero-Doppler time and range; a pixel interpolates them
// bilinearly, finds its terrain height on the DEM (secant iteration) and interpolates
// quadratically in height.
#include <vector>

#include "testing/sim_internal.h"

namespace s1sim {

constexpr int kNodeLines = 8;
constexpr int kNodeSamples = 32;

struct PixelGeo {
    double lat = 0, lon = 0, h = 0;             // ground point (degrees, m)
    double line_p = 0, pixel_p = 0, range_p = 0;  // its primary line, pixel and slant range (m)
};

class BurstGeometry {
public:
    BurstGeometry(const DateLayout& date, const DateLayout& primary, int swath, int burst, const SimDem& dem);
    // Extent of the primary positions over all nodes and heights.
    void primary_extent(double& lmin, double& lmax, double& smin, double& smax) const;
    // The geometry of pixel (line, sample) of the date's burst.
    PixelGeo at(int line, int sample) const;

private:
    const DateLayout& date_;
    const DateLayout& primary_;
    const SwathLayout& sw_;
    const SwathLayout& psw_;
    int burst_;
    const SimDem& dem_;
    std::vector<int> lines_, samples_;
    double hq_[3];
    std::vector<double> lat_[3], lon_[3], tp_[3], rp_[3];
};

} // namespace s1sim
