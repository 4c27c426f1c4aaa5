#pragma once
// A synthetic stack generated into a scratch folder; folder and truth live as long as
// the object (test suites hold one for all their cases).
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "tests/test_support.h"
#include "testing/s1sim.h"

namespace testsupport {

struct GeneratedStack {
    // Generates `config` into the scratch folder, or into `subfolder` below it.
    explicit GeneratedStack(const s1sim::SimConfig& c, const std::string& subfolder = "")
        : config(c), truth(s1sim::generate_stack(config, dir.path() + subfolder))
    {
    }
    TempDir dir;
    s1sim::SimConfig config;
    s1sim::StackTruth truth;
};

// The generator's ground point {lon, lat} at the line at `fraction` of burst `burst`
// (0-based) and column `col` of a subswath's geolocation grid as written, linear in time
// between the grid's rows (and extrapolated beyond the first and last).
inline std::pair<double, double> grid_ground_point(const s1sim::SubswathTruth& t, int burst, int col,
                                                   double fraction = 0.5)
{
    const double time = t.burst_start_s[static_cast<std::size_t>(burst)] +
                        fraction * t.lines_per_burst * t.azimuth_time_interval_s;
    const auto at = [&](int r) { return std::size_t(r) * t.grid_cols + static_cast<std::size_t>(col); };
    int r = 0;
    while (r + 2 < t.grid_rows && t.grid_time_s[at(r + 1)] < time) ++r;
    const double w = (time - t.grid_time_s[at(r)]) / (t.grid_time_s[at(r + 1)] - t.grid_time_s[at(r)]);
    return {(1 - w) * t.grid_lon_deg[at(r)] + w * t.grid_lon_deg[at(r + 1)],
            (1 - w) * t.grid_lat_deg[at(r)] + w * t.grid_lat_deg[at(r + 1)]};
}

// A thin quadrilateral (flat latitude, longitude list, as a polygon drawn on the map) in
// the middle of IW2 across the outer edge of its first (b = 0) or last burst, from 0.3
// burst outside to 0.3 inside: it crosses that burst alone. (An area inside a burst would
// also select the neighbouring subswaths' bursts whose bounding boxes hold it.)
inline std::vector<double> drawn_over_iw2_burst(const s1sim::StackTruth& truth, int b)
{
    const s1sim::SubswathTruth& t = truth.dates[0].subswaths[1];
    const int mid = t.grid_cols / 2;
    const double from = b == 0 ? -0.3 : 0.7, to = from + 0.6;
    std::vector<double> latLon;
    for (const auto& [col, fraction] :
         std::vector<std::pair<int, double>>{{mid, from}, {mid, to}, {mid + 1, to}, {mid + 1, from}}) {
        const auto p = grid_ground_point(t, b, col, fraction);
        latLon.push_back(p.second);
        latLon.push_back(p.first);
    }
    return latLon;
}

} // namespace testsupport
