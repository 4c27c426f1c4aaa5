#pragma once
// Stacking: the unwrapped phases of the listed pairs, each taken relative to its own
// centre cell, summed and divided by the sum of the pairs' time spans, give the mean
// line-of-sight deformation rate in metres per year (positive = range increase).
//
// Output in outputIntfList_dir D: Stacking.tif (float32, the multilooked radar grid of
// the pairs' unwrap_pha.tif, no georeferencing) and, through the geocoding,
// Stacking_geocode.tif with its PNG and KML overlay.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/matrix.h"

class ExternalUI;

// The rate conversion keeps the constants the program has always used: a wavelength of
// 0.056 m and 365.15 days per year. Against Sentinel-1's C band (0.05546576 m) and a
// year of 365.25 days every rate comes out 0.936 % too large.
constexpr double kStackingWavelengthM = 0.056;
constexpr double kStackingDaysPerYear = 365.15;
// Radians of interferometric phase per metre of line-of-sight change: 4 pi / 0.056.
constexpr float kStackingRadiansPerMetre = 224.39948f;

// A cell of the multilooked grid.
struct StackCell {
    std::uint32_t row = 0, col = 0;
    bool operator==(const StackCell& o) const { return row == o.row && col == o.col; }
};

// The sum of the pair phases and of their spans. Every pair is taken relative to one
// reference cell, so that the pairs' unknown constant offsets (the unwrapper's free 2 pi
// multiple) drop out: the centre cell (row lines / 2, column pixels / 2) when it holds
// data in every pair, else the cell nearest to it that does. Cells of exactly 0 hold no
// data: where any pair has none, the rate is 0.
class PhaseStack {
public:
    // Adds `phase` (unwrapped, radians) of a pair spanning `days` days. Throws ProcError
    // naming `source` when the raster is empty or its size differs from that of the first
    // pair; nothing is added then.
    void add(const matrix<real4>& phase, int days, const std::string& source);

    int pairs() const { return pairs_; }
    int daySum() const { return daySum_; }
    // The sources of the pairs whose centre cell holds no data.
    const std::vector<std::string>& emptyCentres() const { return emptyCentres_; }
    StackCell centre() const;
    // The reference cell. Throws ProcError when no pair was added or no cell holds data
    // in every pair.
    StackCell reference() const;

    // The mean rate (m/year): every element of the sum, relative to the reference cell,
    // divided by daySum / 365.15 years, then by 4 pi / 0.056 radians per metre; 0 where a
    // pair had no data. Throws as reference().
    matrix<real4> rate() const;

private:
    matrix<real8> sum_; // NaN where a pair had no data
    int pairs_ = 0;
    int daySum_ = 0;
    std::string firstSource_;
    std::vector<std::string> emptyCentres_;
};

// Days from the first to the second date of a pair name "yyyymmdd-yyyymmdd".
int pair_span_days(const std::string& pairName);

// What the stacking task takes with it from the window.
struct StackingJob {
    std::vector<std::string> workList; // pair names, table order
    std::string outputIntfDir;         // D, copied from the parameter store at the click
};

// The stacking run on a pool worker: reports through `hub` only. Per pair of the work
// list: a missing pair folder is logged and skipped; the others are settled before they
// are read (settle_folder, each commit rolled back logged); a folder without unwrap_pha.tif, an
// unwrap_pha.tif that is not whole (cut short or emptied by a crash: the message names the
// pair and asks to unwrap it again), a raster of another size than the first, no pair to
// stack at all, no cell with data in every pair, or any error ends the run with a message
// ("Prompt"), before Stacking.tif is written. Pairs whose centre cell holds no data are named in the log with the cell
// the stack is referenced at instead. Otherwise writes
// Stacking.tif, then geocodes it (the primary geometry built again from the parameter
// store; an error there leaves Stacking.tif without its geocoded files) and ends with
// "Calculation completed!".
void stackingTask(const StackingJob& job, ExternalUI* hub);
