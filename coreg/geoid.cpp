#include "coreg/geoid.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "coreg/dem_cut.h"
#include "foundation/gdal_image.h"
#include "foundation/matrix.h"
#include "foundation/platform.h"
#include "foundation/proc_error.h"

namespace {

constexpr int kNmax = Egm96Geoid::kMaxDegree;
// Entries of a table indexed n(n+1)/2 + m + 1 for 0 <= m <= n <= 360 (65341), plus the unused 0.
constexpr int kTableSize = (kNmax + 1) * (kNmax + 2) / 2 + 1;
constexpr double kPi = 3.141592653589793;

constexpr int table_index(int n, int m) { return n * (n + 1) / 2 + m + 1; }

struct FileCloser {
    void operator()(std::FILE* f) const
    {
        if (f) std::fclose(f);
    }
};

// Reads whitespace-separated records of `fields` numbers, the first two integers (degree,
// order), from `path` until a line does not yield them all. Fortran "D" exponents are
// read as "e". Calls take(n, m, values) for every record of degree 0..360.
template <class Take>
void read_records(const std::string& path, int fields, Take take)
{
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
    if (!f) throw_proc_error("can not open the geoid model file %s \n", path.c_str());
    char line[512];
    while (std::fgets(line, sizeof line, f.get())) {
        for (char* c = line; *c; ++c)
            if (*c == 'D' || *c == 'd') *c = 'e';
        int n = 0, m = 0;
        double v[4] = {0, 0, 0, 0};
        const int got = std::sscanf(line, "%d %d %lf %lf %lf %lf", &n, &m, &v[0], &v[1], &v[2], &v[3]);
        if (got < fields) break;
        if (n > kNmax) continue;
        if (n < 0 || m < 0 || m > n)
            throw_proc_error("the geoid model file %s holds a record of degree %d and order %d \n", path.c_str(), n,
                             m);
        take(n, m, v);
    }
    if (std::ferror(f.get())) throw_proc_error("can not read the geoid model file %s \n", path.c_str());
}

// Per-thread work arrays of one undulation: Legendre values, the column being
// recurred, its sectoral start values, sin and cos of m lambda.
struct Work {
    std::vector<double> p, rleg, rlnn, sinml, cosml;
    Work() : p(kTableSize), rleg(kNmax + 2), rlnn(kNmax + 2), sinml(kNmax + 1), cosml(kNmax + 1) {}
};

} // namespace

Egm96Geoid::Egm96Geoid(const std::string& folder)
    : hc_(kTableSize, 0.0), hs_(kTableSize, 0.0), cc_(kTableSize, 0.0), cs_(kTableSize, 0.0),
      sqrt_(2 * kNmax + 2, 0.0), invSqrt_(2 * kNmax + 2, 0.0)
{
    read_records(folder + "CORCOEF", 4, [&](int n, int m, const double* v) {
        cc_[table_index(n, m)] = v[0];
        cs_[table_index(n, m)] = v[1];
    });
    // Every coefficient of degrees 2..360 must be present: a shorter file would give
    // undulations without any sign of the loss.
    std::vector<char> seen(kTableSize, 0);
    int count = 0;
    read_records(folder + "EGM96", 6, [&](int n, int m, const double* v) {
        const int k = table_index(n, m);
        hc_[k] = v[0];
        hs_[k] = v[1];
        if (n >= 2 && !seen[k]) {
            seen[k] = 1;
            ++count;
        }
    });
    const int needed = kTableSize - 1 - 3; // degrees 2..360: all but (0,0), (1,0), (1,1)
    if (count < needed)
        throw_proc_error("the geoid model file %s holds %d of the %d coefficients of degrees 2 to 360 \n",
                         (folder + "EGM96").c_str(), count, needed);

    // The even zonal harmonics of the WGS84 normal field (degrees 2 to 10).
    hc_[4] += 0.108262982131e-2 / std::sqrt(5.0);
    hc_[11] += -0.237091120053e-5 / std::sqrt(9.0);
    hc_[22] += 0.608346498882e-8 / std::sqrt(13.0);
    hc_[37] += -0.142681087920e-10 / std::sqrt(17.0);
    hc_[56] += 0.121439275882e-13 / std::sqrt(21.0);

    for (int i = 1; i <= 2 * kNmax + 1; ++i) {
        sqrt_[i] = std::sqrt(static_cast<double>(i));
        invSqrt_[i] = 1.0 / sqrt_[i];
    }
}

double Egm96Geoid::undulation(double lat, double lon) const
{
    thread_local Work w;
    const std::vector<double>& drts = sqrt_;
    const std::vector<double>& dirt = invSqrt_;

    // Geocentric radius and latitude, normal gravity (WGS84).
    const double a = 6378137.0, e2 = 0.00669437999013;
    const double geqt = 9.7803253359, kGamma = 0.00193185265246;
    const double t1 = std::sin(lat) * std::sin(lat);
    const double nr = a / std::sqrt(1.0 - e2 * t1);
    const double x = nr * std::cos(lat) * std::cos(lon);
    const double y = nr * std::cos(lat) * std::sin(lon);
    const double z = nr * 0.99330562000987 * std::sin(lat);
    const double re = std::sqrt(x * x + y * y + z * z);
    const double rlat = std::atan(z / std::sqrt(x * x + y * y));
    const double gr = geqt * (1.0 + kGamma * t1) / std::sqrt(1.0 - e2 * t1);

    // Fully normalised Legendre functions at the geocentric colatitude, column by
    // column (order m), degrees m..360.
    const double theta = kPi / 2.0 - rlat;
    const double t = std::cos(theta), u = std::sin(theta);
    std::vector<double>& rleg = w.rleg;
    std::vector<double>& rlnn = w.rlnn;
    rlnn[1] = 1.0;
    rlnn[2] = u * drts[3];
    for (int m = 0; m <= kNmax; ++m) {
        const int m1 = m + 1, m2 = m + 2, m3 = m + 3;
        // Sectoral values, extended by one degree per order.
        for (int n1 = std::max(3, m1); n1 <= m1; ++n1) {
            const int n = n1 - 1;
            rlnn[n1] = drts[2 * n + 1] * dirt[2 * n] * u * rlnn[n1 - 1];
        }
        if (m == 0) {
            rleg[1] = 1.0;
            rleg[2] = t * drts[3];
        } else if (m == 1) {
            rleg[2] = rlnn[2];
            rleg[3] = drts[5] * t * rleg[2];
        }
        rleg[m1] = rlnn[m1];
        if (m2 <= kNmax + 1) {
            rleg[m2] = drts[m1 * 2 + 1] * t * rleg[m1];
            for (int n1 = m3; n1 <= kNmax + 1; ++n1) {
                const int n = n1 - 1;
                if ((m == 0 && n < 2) || (m == 1 && n < 3)) continue;
                const int n2 = 2 * n;
                rleg[n1] = drts[n2 + 1] * dirt[n + m] * dirt[n - m] *
                           (drts[n2 - 1] * t * rleg[n1 - 1] - drts[n + m - 1] * drts[n - m - 1] * dirt[n2 - 3] * rleg[n1 - 2]);
            }
        }
        for (int n = m; n <= kNmax; ++n) w.p[table_index(n, m)] = rleg[n + 1];
    }

    // sin and cos of m lambda by the angle-sum recursion.
    std::vector<double>& sinml = w.sinml;
    std::vector<double>& cosml = w.cosml;
    sinml[1] = std::sin(lon);
    cosml[1] = std::cos(lon);
    sinml[2] = 2.0 * cosml[1] * sinml[1];
    cosml[2] = 2.0 * cosml[1] * cosml[1] - 1.0;
    for (int m = 3; m <= kNmax; ++m) {
        sinml[m] = 2.0 * cosml[1] * sinml[m - 1] - sinml[m - 2];
        cosml[m] = 2.0 * cosml[1] * cosml[m - 1] - cosml[m - 2];
    }

    // Harmonic sums of the disturbing potential and of the correction term.
    const std::vector<double>& p = w.p;
    const double ar = a / re;
    double arn = ar, sumA = 0.0, ac = 0.0;
    int k = 3;
    for (int n = 2; n <= kNmax; ++n) {
        arn *= ar;
        ++k;
        double sum = p[k] * hc_[k];
        double sumc = p[k] * cc_[k];
        for (int m = 1; m <= n; ++m) {
            ++k;
            sumc += p[k] * (cc_[k] * cosml[m] + cs_[k] * sinml[m]);
            sum += p[k] * (hc_[k] * cosml[m] + hs_[k] * sinml[m]);
        }
        ac += sumc;
        sumA += sum * arn;
    }
    ac += cc_[1] + p[2] * cc_[2] + p[3] * (cc_[3] * cosml[1] + cs_[3] * sinml[1]);
    const double gm = 3.986004418e14;
    return sumA * gm / (gr * re) + ac / 100.0 - 0.53;
}

std::shared_ptr<const Egm96Geoid> load_egm96(const std::string& folder)
{
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<const Egm96Geoid>> loaded;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = loaded.find(folder);
    if (it != loaded.end()) return it->second;
    auto model = std::make_shared<const Egm96Geoid>(folder);
    loaded.emplace(folder, model);
    return model;
}

double geoid_undulation(const Egm96Geoid& model, double lat_rad, double lon_rad)
{
    return model.undulation(lat_rad, lon_rad);
}

void correct_dem_geoid(std::string outPath, std::string inPath)
{
    // Opened before the model is loaded, so a missing input is reported as such.
    {
        DemRaster probe;
        probe.open(inPath, DemRaster::OpenMessage::Missing);
    }
    const std::shared_ptr<const Egm96Geoid> model = load_egm96(executable_dir() + "/");
    correct_dem_geoid(outPath, inPath, *model);
}

// The 0.2-degree grid of a raster: its nodes lie at (gridNorth - 0.2 i, gridWest + 0.2 j),
// both multiples of a tenth of a degree, held as whole tenths.
struct GeoidHeightCorrection::Nodes {
    std::mutex mutex;
    std::map<std::pair<long, long>, float> undulation_m; // (lat, lon) in tenths of a degree
};

GeoidHeightCorrection::GeoidHeightCorrection(std::shared_ptr<const Egm96Geoid> model)
    : model_(std::move(model)), nodes_(std::make_unique<Nodes>())
{
    if (!model_) throw ProcError("the geoid correction has no model \n");
}

GeoidHeightCorrection::~GeoidHeightCorrection() = default;

std::string GeoidHeightCorrection::description() const
{
    return "heights above the EGM96 geoid, corrected to the WGS84 ellipsoid";
}

void GeoidHeightCorrection::apply(const DemRaster& dem, int x0, int y0, matrix<int16>& block) const
{
    const int rows = static_cast<int>(block.lines()), cols = static_cast<int>(block.pixels());
    if (rows == 0 || cols == 0) return;
    const double north = dem.north, west = dem.west, dy = dem.latStep, dx = dem.lonStep;
    constexpr double kStep = 0.2;
    // Whole tenths of a degree: the grid's north-west node, 0.8 degree beyond the raster's
    // corner rounded outwards, so that the interpolation never leaves the grid.
    const long northTenths = static_cast<long>(std::ceil(10.0 * north)) + 8;
    const long westTenths = static_cast<long>(std::floor(10.0 * west)) - 8;
    const double gridNorth = northTenths / 10.0, gridWest = westTenths / 10.0;
    // Each sample's position in single precision, as the grid's nodes are.
    const auto rowPlace = [&](int r, int& i0, double& a) {
        const float lat = static_cast<float>(north - (y0 + r) * dy);
        const double fi = (gridNorth - lat) / kStep;
        i0 = static_cast<int>(fi);
        a = fi - i0;
    };
    const auto colPlace = [&](int c, int& j0, double& b) {
        const float lon = static_cast<float>(west + (x0 + c) * dx);
        const double fj = (lon - gridWest) / kStep;
        j0 = static_cast<int>(fj);
        b = fj - j0;
    };
    int iFirst = 0, iLast = 0, jFirst = 0, jLast = 0;
    double unused = 0;
    rowPlace(0, iFirst, unused);
    rowPlace(rows - 1, iLast, unused);
    colPlace(0, jFirst, unused);
    colPlace(cols - 1, jLast, unused);
    if (iFirst > iLast) std::swap(iFirst, iLast);
    if (jFirst > jLast) std::swap(jFirst, jLast);
    if (iFirst < 0 || jFirst < 0)
        throw_proc_error("DEM samples at %d, %d lie outside the geoid grid of their raster \n", x0, y0);
    ++iLast;
    ++jLast;

    // The nodes this block needs, those not known yet computed on all threads.
    const int nLat = iLast - iFirst + 1, nLon = jLast - jFirst + 1;
    matrix<real4> grid(static_cast<std::uint32_t>(nLat), static_cast<std::uint32_t>(nLon));
    const auto key = [&](int i, int j) {
        return std::make_pair(northTenths - 2L * i, westTenths + 2L * j);
    };
    std::vector<std::pair<int, int>> missing;
    {
        std::lock_guard<std::mutex> lock(nodes_->mutex);
        for (int i = iFirst; i <= iLast; ++i)
            for (int j = jFirst; j <= jLast; ++j) {
                const auto it = nodes_->undulation_m.find(key(i, j));
                if (it == nodes_->undulation_m.end())
                    missing.emplace_back(i, j);
                else
                    grid[static_cast<std::uint32_t>(i - iFirst)][j - jFirst] = it->second;
            }
    }
    const double toRad = kPi / 180.0;
#pragma omp parallel for schedule(dynamic)
    for (std::size_t k = 0; k < missing.size(); ++k) {
        const auto [i, j] = missing[k];
        const auto [latTenths, lonTenths] = key(i, j);
        const float lat = static_cast<float>(latTenths / 10.0 * toRad);
        const float lon = static_cast<float>(lonTenths / 10.0 * toRad);
        grid[static_cast<std::uint32_t>(i - iFirst)][j - jFirst] = static_cast<float>(model_->undulation(lat, lon));
    }
    if (!missing.empty()) {
        std::lock_guard<std::mutex> lock(nodes_->mutex);
        for (const auto& [i, j] : missing)
            nodes_->undulation_m.emplace(key(i, j), grid[static_cast<std::uint32_t>(i - iFirst)][j - jFirst]);
    }

    std::vector<int> j0s(static_cast<std::size_t>(cols));
    std::vector<double> bs(static_cast<std::size_t>(cols));
    for (int c = 0; c < cols; ++c) {
        colPlace(c, j0s[static_cast<std::size_t>(c)], bs[static_cast<std::size_t>(c)]);
        j0s[static_cast<std::size_t>(c)] -= jFirst;
    }
#pragma omp parallel for schedule(static)
    for (int r = 0; r < rows; ++r) {
        int i0 = 0;
        double a = 0;
        rowPlace(r, i0, a);
        const real4* g0 = grid[static_cast<std::uint32_t>(i0 - iFirst)];
        const real4* g1 = grid[static_cast<std::uint32_t>(i0 - iFirst + 1)];
        int16* h = block[static_cast<std::uint32_t>(r)];
        for (int c = 0; c < cols; ++c) {
            if (h[c] == -32768) continue;
            const int j0 = j0s[static_cast<std::size_t>(c)];
            const double b = bs[static_cast<std::size_t>(c)];
            const double n = (1 - a) * (1 - b) * g0[j0] + (1 - a) * b * g0[j0 + 1] + a * (1 - b) * g1[j0] +
                             a * b * g1[j0 + 1];
            const int corrected = h[c] + static_cast<int>(std::roundf(static_cast<float>(n)));
            h[c] = static_cast<int16>(std::clamp(corrected, -32767, 32767));
        }
    }
}

std::shared_ptr<const DemHeightCorrection> geoid_height_correction()
{
    return std::make_shared<const GeoidHeightCorrection>(load_egm96(executable_dir() + "/"));
}

void correct_dem_geoid(const std::string& outPath, const std::string& inPath, const Egm96Geoid& model)
{
    // The model outlives the correction: it is the caller's.
    const auto correction =
        std::make_shared<const GeoidHeightCorrection>(std::shared_ptr<const Egm96Geoid>(&model, [](const Egm96Geoid*) {}));
    DemRaster dem;
    dem.open(DemSource(inPath, correction), DemRaster::OpenMessage::Missing);
    const matrix<int16> heights = dem.readBlock(0, 0, dem.width, dem.height);
    GeoGrid geo;
    geo.west = dem.west;
    geo.north = dem.north;
    geo.lonStep = dem.lonStep;
    geo.latStep = dem.latStep;
    dem.close();
    write_int16_geotiff(outPath, heights, geo, dem_cut_tags(inPath));
}
