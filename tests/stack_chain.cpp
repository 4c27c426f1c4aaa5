#include "tests/stack_chain.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <stdexcept>

#include "apps/tessellan/stacking.h"
#include "foundation/external_ui.h"
#include "foundation/files.h"
#include "foundation/gdal_image.h"
#include "interferogram/unwrap.h"
#include "tests/raster_test_io.h"
#include "tests/recording_hub.h"

namespace testsupport {

s1sim::SimConfig realistic_bowl_stack(bool decorrelation)
{
    s1sim::SimConfig config;
    config.use_realistic();
    config.dates = 6;
    config.los_velocity_m_per_year = 0.2;
    config.bowl_sigma_m = 3000.0;
    if (!decorrelation) {
        config.coherence_min = config.coherence_max = 1.0;
        config.temporal_decorrelation_days = 0.0;
    }
    return config;
}

void unwrap_and_stack(const std::string& resultDir, const std::vector<IntfPair>& pairs)
{
    std::vector<std::string> names;
    for (const IntfPair& p : pairs) {
        names.push_back(std::to_string(p.date1) + "-" + std::to_string(p.date2));
        if (!snaphu_unwrap(names.back(), 0.3, 0, nullptr))
            throw std::runtime_error("unwrapping " + names.back() + " failed");
    }
    const std::string rate = resultDir + "/Stacking_geocode.tif";
    std::error_code ec;
    std::filesystem::remove(rate, ec);
    ExternalUI hub;
    Recorder rec;
    connect_all(hub, rec);
    StackingJob job;
    job.workList = names;
    job.outputIntfDir = resultDir;
    run_on_worker(rec, [&] { stackingTask(job, &hub); });
    if (!std::filesystem::exists(rate)) {
        std::string log;
        for (const std::string& call : rec.calls) log += "\n" + call;
        throw std::runtime_error("the stacking wrote no " + rate + ":" + log);
    }
}

double RateErrors::rms() const
{
    double ss = 0;
    for (double e : mm) ss += e * e;
    return mm.empty() ? 0 : std::sqrt(ss / static_cast<double>(mm.size()));
}

double RateErrors::quantile(double q) const
{
    if (mm.empty()) return 0;
    std::vector<double> sorted = mm;
    std::sort(sorted.begin(), sorted.end());
    return sorted[std::min(sorted.size() - 1, static_cast<size_t>(q * static_cast<double>(sorted.size())))];
}

RateErrors RateComparison::all() const
{
    RateErrors a = interior;
    a.mm.insert(a.mm.end(), border.mm.begin(), border.mm.end());
    a.coherence.insert(a.coherence.end(), border.coherence.begin(), border.coherence.end());
    return a;
}

RateComparison compare_geocoded_rate(const s1sim::SimConfig& config, const s1sim::StackTruth& truth,
                                     const std::string& resultDir, double minCoherence)
{
    RateComparison out;
    // The reference: the ground point of the radar mosaic's centre cell.
    const matrix<real4> radarRate = read_float(resultDir + "/Stacking.tif");
    const unsigned rows = radarRate.lines(), cols = radarRate.pixels();
    matrix<real4> outLat(rows, cols), outLon(rows, cols);
    if (!read_binary_matrix(resultDir + "/outlat.dat", outLat) || !read_binary_matrix(resultDir + "/outlon.dat", outLon))
        throw std::runtime_error("outlat.dat or outlon.dat of " + resultDir + " cannot be read");
    const double refVelocity =
        s1sim::los_velocity_m_per_year(config, outLat[rows / 2][cols / 2], outLon[rows / 2][cols / 2]);
    out.wavelength = truth.dates[0].subswaths[0].wavelength_m;
    out.bias = (kStackingWavelengthM / out.wavelength) * (kStackingDaysPerYear / 365.25);

    const std::string geoPath = resultDir + "/Stacking_geocode.tif";
    DemRaster grid;
    grid.open(geoPath);
    const matrix<real4> rate = read_float(geoPath);
    const matrix<real4> coherence = read_float(resultDir + "/meanCOH_geocode.tif");
    if (coherence.lines() != rate.lines() || coherence.pixels() != rate.pixels())
        throw std::runtime_error("meanCOH_geocode.tif and Stacking_geocode.tif differ in size");
    const int H = static_cast<int>(rate.lines()), W = static_cast<int>(rate.pixels());
    const auto nearNoData = [&](int r, int c) {
        for (int i = r - 2; i <= r + 2; ++i)
            for (int j = c - 2; j <= c + 2; ++j)
                if (i < 0 || j < 0 || i >= H || j >= W || rate[i][j] == 0) return true;
        return false;
    };
    out.signedMm = matrix<real4>(rate.lines(), rate.pixels());
    out.signedMm.fill(std::numeric_limits<real4>::quiet_NaN());
    out.truthLo = 1e9;
    out.truthHi = -1e9;
    for (int r = 0; r < H; ++r)
        for (int c = 0; c < W; ++c) {
            if (rate[r][c] == 0 || !(coherence[r][c] >= minCoherence)) continue;
            const double lat = grid.north - r * grid.latStep, lon = grid.west + c * grid.lonStep;
            const double t = (s1sim::los_velocity_m_per_year(config, lat, lon) - refVelocity) * out.bias;
            out.truthLo = std::min(out.truthLo, t);
            out.truthHi = std::max(out.truthHi, t);
            RateErrors& group = nearNoData(r, c) ? out.border : out.interior;
            out.signedMm[r][c] = static_cast<real4>((rate[r][c] - t) * 1000);
            group.mm.push_back(std::fabs(rate[r][c] - t) * 1000);
            group.coherence.push_back(coherence[r][c]);
        }
    return out;
}

} // namespace testsupport
