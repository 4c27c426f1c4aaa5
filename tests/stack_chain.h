#pragma once
// The end of the chain on a generated stack, after Coregan's and Tessellan's runs: the
// unwrapper on every pair and the stacking task, as Tessellan's window runs them; the
// geocoded mean-rate map compared with the generator's velocity field; and where a product
// shows the generator's deformation on the ground. For the tests of the stacking and of
// the products' positions, and for the real-size accuracy benchmark.
#include <functional>
#include <string>
#include <vector>

#include "foundation/matrix.h"
#include "interferogram/pair_list.h"
#include "testing/s1sim.h"

namespace testsupport {

// The realistic stack of the chain's accuracy checks: every realism option of the
// generator at its real-data value, 6 dates 12 days apart, a subsidence bowl of 0.2 m/year
// (3 km sigma). Without `decorrelation`: coherence 1 and no temporal decorrelation, so that
// the errors left are the processing's own.
s1sim::SimConfig realistic_bowl_stack(bool decorrelation);

// snaphu_unwrap (coherence threshold 0.3, no mask) on every pair, then the stacking task
// over them in list order; throws with the pair's name or the task's message on failure.
// Results in resultDir (the parameter store's outputIntfList_dir).
void unwrap_and_stack(const std::string& resultDir, const std::vector<IntfPair>& pairs);

// Absolute errors of a set of cells, with each cell's mean coherence.
struct RateErrors {
    std::vector<double> mm;        // |rate - truth|, mm/year
    std::vector<double> coherence; // the cells' mean coherence, same order
    double rms() const;
    // The q-quantile of the errors (q = 1: the largest); 0 without cells.
    double quantile(double q) const;
};

// Stacking_geocode.tif of resultDir against the truth, over the cells with data and a
// mean coherence (meanCOH_geocode.tif) of at least minCoherence. The truth is the
// generator's velocity at each post's ground point minus that at the ground point of the
// mosaic's centre cell (outlat.dat/outlon.dat: every pair is referenced there), times
// the bias the rate conversion's constants (0.056 m, 365.15 days) carry against the
// sensor's wavelength and the Julian year. Cells within two posts of a post without data
// (or of the raster's edge) are `border`, the others `interior`: a geocoded post is larger
// than a look cell.
struct RateComparison {
    RateErrors interior, border;
    double bias = 1;                      // rate / true rate of the conversion's constants
    double truthLo = 0, truthHi = 0;      // range of the truth over the cells compared, m/year
    double wavelength = 0;                // the sensor's, m
    matrix<real4> signedMm;               // rate - truth per post, mm/year; NaN where not compared
    RateErrors all() const;
};
RateComparison compare_geocoded_rate(const s1sim::SimConfig& config, const s1sim::StackTruth& truth,
                                     const std::string& resultDir, double minCoherence);

// A product's value at a ground point (degrees).
struct GroundValue {
    double lat_deg = 0, lon_deg = 0, value = 0;
};
// The posts of a geocoded raster (band 1) that hold data (not 0), at their grid positions.
std::vector<GroundValue> geocoded_values(const std::string& path);
// The phase of every cell of a complex raster on resultDir's multilooked mosaic
// (dint_multi.tif) that holds data, at the cell's ground position from the mosaic's radar
// coding (outlat.dat, outlon.dat of resultDir).
std::vector<GroundValue> radar_coded_phases(const std::string& resultDir, const std::string& path);

// How far a product shows a field of the generator away from where the generator put it:
// the ground shift p that carries the truth field onto the product's values,
// value = a + s * truth(position - p) with a free offset a and scale s (filtering and
// multilooking flatten a field a little), by least squares over the values within
// `radius_m` of the scene centre and within `halfWidth_m` across track of it; with
// `wrapped`, differences modulo 2 pi (phases). Along and across track on the primary's
// ground track at the scene centre (the generator's orbit and zero-Doppler solution),
// along positive in the direction of flight, across positive to the right of the track
// (towards far range); line_m is the ground distance the track advances in one line time
// there, centre_time_s the scene centre's zero-Doppler time (s of day).
struct GroundShift {
    double east_m = 0, north_m = 0;
    double along_m = 0, across_m = 0;
    double line_m = 0;
    double centre_time_s = 0;
    int values = 0; // the values fitted
    double along_lines() const { return along_m / line_m; }
};
GroundShift fit_ground_shift(const s1sim::SimConfig& config, const std::vector<GroundValue>& values,
                             const std::function<double(double lat_deg, double lon_deg)>& truth, bool wrapped,
                             double radius_m, double halfWidth_m);

} // namespace testsupport
