#pragma once
// The end of the chain on a generated stack, after Coregan's and Tessellan's runs: the
// unwrapper on every pair and the stacking task, as Tessellan's window runs them; and the
// geocoded mean-rate map compared with the generator's velocity field. For the tests of
// the stacking and for the real-size accuracy benchmark.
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

} // namespace testsupport
