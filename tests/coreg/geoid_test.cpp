// EGM96 geoid: NGA's published test values, agreement with PROJ's independent EGM96
// grid, the checked reading of the model files, and the DEM correction (voids kept,
// rounding, geotransform kept).
#include "coreg/geoid.h"

#include <gdal.h>
#include <ogr_srs_api.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/gdal_image.h"
#include "foundation/proc_error.h"
#include "tests/test_support.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDeg = kPi / 180.0;

// The model files the build places beside the executables.
const Egm96Geoid& model()
{
    static const std::shared_ptr<const Egm96Geoid> m = load_egm96(testsupport::bin_dir() + "/");
    return *m;
}

std::vector<std::string> read_lines(const std::string& path)
{
    std::ifstream f(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(f, line);) lines.push_back(line);
    return lines;
}

void write_text(const std::string& path, const std::string& text)
{
    std::ofstream f(path, std::ios::binary);
    f << text;
}

std::string read_text(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

} // namespace

// NGA's six test points (their own input file) give the undulations of the published
// procedure to a micrometre.
TEST(Egm96Geoid, ReproducesNgaTestValues)
{
    const std::string dir = testsupport::testdata_dir() + "/egm96/";
    int checked = 0;
    for (const std::string& line : read_lines(dir + "NGA_F477_expected.txt")) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream is(line);
        double lat, lon, n, n3;
        ASSERT_TRUE(is >> lat >> lon >> n >> n3) << line;
        EXPECT_NEAR(geoid_undulation(model(), lat * kDeg, lon * kDeg), n, 1e-6) << line;
        EXPECT_NEAR(geoid_undulation(model(), lat * kDeg, lon * kDeg), n3, 0.0005 + 1e-9) << line;
        ++checked;
    }
    EXPECT_EQ(checked, 6);
    // The input file lists the same six points.
    EXPECT_EQ(read_lines(dir + "NGA_INPUT.DAT").size(), 6u);
}

// PROJ's egm96_15.gtx (Debian's proj-data, a 15-minute grid made by NGA from the same
// model) interpolated bilinearly agrees with the synthesis to the grid's own
// interpolation accuracy.
TEST(Egm96Geoid, AgreesWithProjGrid)
{
    const std::string gtx = "/usr/share/proj/egm96_15.gtx";
    gdal_register_once();
    GDALDatasetH ds = GDALOpen(gtx.c_str(), GA_ReadOnly);
    if (!ds) GTEST_SKIP() << gtx << " is not installed (package proj-data)";
    double gt[6];
    ASSERT_EQ(GDALGetGeoTransform(ds, gt), CE_None);
    const int w = GDALGetRasterXSize(ds), h = GDALGetRasterYSize(ds);
    std::vector<float> grid(static_cast<size_t>(w) * h);
    ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Read, 0, 0, w, h, grid.data(), w, h, GDT_Float32, 0, 0),
              CE_None);
    GDALClose(ds);
    // Sample centres: (gt[0] + (j + 0.5) gt[1], gt[3] + (i + 0.5) gt[5]); longitudes wrap.
    auto at = [&](int i, int j) { return grid[static_cast<size_t>(i) * w + ((j % w) + w) % w]; };
    auto interpolate = [&](double lat, double lon) {
        const double fi = (lat - gt[3]) / gt[5] - 0.5;
        double fj = (lon - gt[0]) / gt[1] - 0.5;
        const int i0 = static_cast<int>(std::floor(fi)), j0 = static_cast<int>(std::floor(fj));
        const double a = fi - i0, b = fj - j0;
        return (1 - a) * (1 - b) * at(i0, j0) + (1 - a) * b * at(i0, j0 + 1) + a * (1 - b) * at(i0 + 1, j0) +
               a * b * at(i0 + 1, j0 + 1);
    };
    std::mt19937 rng(96);
    std::uniform_real_distribution<double> ulat(-80.0, 80.0), ulon(-180.0, 180.0);
    double maxDiff = 0.0, sumSq = 0.0;
    const int n = 1000;
    for (int k = 0; k < n; ++k) {
        const double lat = ulat(rng), lon = ulon(rng);
        const double d = geoid_undulation(model(), lat * kDeg, lon * kDeg) - interpolate(lat, lon);
        maxDiff = std::max(maxDiff, std::fabs(d));
        sumSq += d * d;
    }
    const double rms = std::sqrt(sumSq / n);
    std::printf("EGM96 synthesis - PROJ egm96_15 grid over %d points: max %.3f m, RMS %.3f m\n", n, maxDiff, rms);
    EXPECT_LT(rms, 0.05);
    EXPECT_LT(maxDiff, 0.5);
}

// The model files are read with checks: D exponents, degrees above 360 ignored, a
// missing file or a short EGM96 file named in the error.
TEST(Egm96Geoid, ReadsModelFilesWithChecks)
{
    testsupport::TempDir dir;
    const std::string egm = read_text(testsupport::bin_dir() + "/EGM96");
    const std::string cor = read_text(testsupport::bin_dir() + "/CORCOEF");
    ASSERT_GT(egm.size(), 1000000u);

    // Fortran exponents and an extra record of degree 361.
    std::string corD = cor;
    for (char& c : corD)
        if (c == 'e' || c == 'E') c = 'D';
    write_text(dir / "CORCOEF", corD);
    write_text(dir / "EGM96", egm + "361 0 1.0D0 0.0D0 0.0 0.0\n");
    const Egm96Geoid fortran(dir.path() + "/");
    for (const double lat : {-45.0, 12.5, 61.0})
        EXPECT_NEAR(fortran.undulation(lat * kDeg, 0.3), model().undulation(lat * kDeg, 0.3), 1e-9);

    // A missing file is named.
    std::remove((dir / "CORCOEF").c_str());
    EXPECT_NE(testsupport::error_text([&] { Egm96Geoid g(dir.path() + "/"); }).find(dir / "CORCOEF"),
              std::string::npos);

    // An EGM96 file cut after 1000 records is refused, naming the file.
    write_text(dir / "CORCOEF", cor);
    std::istringstream is(egm);
    std::string cut, line;
    for (int k = 0; k < 1000 && std::getline(is, line); ++k) cut += line + "\n";
    write_text(dir / "EGM96", cut);
    const std::string text = testsupport::error_text([&] { Egm96Geoid g(dir.path() + "/"); });
    EXPECT_NE(text.find(dir / "EGM96"), std::string::npos) << text;
    EXPECT_NE(text.find("1000 of the 65338"), std::string::npos) << text;

    // The shared model is loaded once per folder.
    EXPECT_EQ(load_egm96(testsupport::bin_dir() + "/").get(), load_egm96(testsupport::bin_dir() + "/").get());
}

// The correction adds the rounded undulation to every height, keeps voids and the
// geotransform, and writes Int16 with WGS84.
TEST(CorrectDemGeoid, AddsRoundedUndulationKeepsVoidsAndGeotransform)
{
    testsupport::TempDir dir;
    // 0.3 x 0.25 degrees at 3 arc-seconds near NGA's first test point.
    const int cols = 361, rows = 301;
    const double step = 1.0 / 1200.0;
    GeoGrid grid;
    grid.west = -90.3;
    grid.north = 38.75;
    grid.lonStep = step;
    grid.latStep = step;
    matrix<int16> in(rows, cols);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) in[i][j] = static_cast<int16>((i * 7 + j * 3) % 500 - 20);
    in[0][0] = in[150][200] = in[rows - 1][cols - 1] = -32768;
    write_int16_geotiff(dir / "dem90.tif", in, grid);

    correct_dem_geoid(dir / "dem90_geoid.tif", dir / "dem90.tif", model());

    DemRaster out;
    out.open(dir / "dem90_geoid.tif");
    EXPECT_EQ(out.width, cols);
    EXPECT_EQ(out.height, rows);
    EXPECT_EQ(out.west, grid.west);
    EXPECT_EQ(out.north, grid.north);
    EXPECT_EQ(out.lonStep, grid.lonStep);
    EXPECT_EQ(out.latStep, grid.latStep);
    const matrix<int16> h = out.readBlock(0, 0, cols, rows);
    int worst = 0;
    double worstExcess = 0.0;
    for (int i = 0; i < rows; i += 10)
        for (int j = 0; j < cols; j += 10) {
            if (in[i][j] == -32768) {
                EXPECT_EQ(h[i][j], -32768);
                continue;
            }
            const double n = geoid_undulation(model(), (grid.north - i * step) * kDeg, (grid.west + j * step) * kDeg);
            // Rounded interpolation of a 0.2-degree grid: within half a metre plus the
            // interpolation error (a few centimetres here).
            worstExcess = std::max(worstExcess, std::fabs(h[i][j] - in[i][j] - n) - 0.5);
            worst = std::max(worst, std::abs(h[i][j] - in[i][j] - static_cast<int>(std::lround(n))));
        }
    EXPECT_EQ(h[0][0], -32768);
    EXPECT_EQ(h[150][200], -32768);
    EXPECT_EQ(h[rows - 1][cols - 1], -32768);
    EXPECT_LT(worstExcess, 0.05);
    EXPECT_LE(worst, 1);

    EXPECT_EQ(testsupport::error_text([&] { correct_dem_geoid(dir / "o.tif", dir / "none.tif", model()); }),
              "can not find image file: " + (dir / "none.tif") + " \n");
    EXPECT_EQ(testsupport::error_text([&] { correct_dem_geoid(dir / "no/dir/o.tif", dir / "dem90.tif", model()); }),
              "can not open image file: " + (dir / "no/dir/o.tif") + " \n");
}

// A DEM read through the correction gets, in any window (inside, across the edge, beyond
// it, in the bands the height range reads), exactly the heights of the corrected file,
// which keeps the cut's mark.
TEST(CorrectDemGeoid, AnyWindowReadThroughTheCorrectionMatchesTheCorrectedFile)
{
    testsupport::TempDir dir;
    // 1.3 x 0.9 degrees at 3 arc-seconds: bands of the height range and several grid nodes.
    const int cols = 1561, rows = 1081;
    GeoGrid grid;
    grid.west = -117.35;
    grid.north = 39.45;
    grid.lonStep = grid.latStep = 1.0 / 1200.0;
    matrix<int16> in(rows, cols);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) in[i][j] = static_cast<int16>((i * 13 + j * 7) % 900 - 40);
    in[500][700] = -32768;
    write_int16_geotiff(dir / "dem90.tif", in, grid, {{"DEM_CUT_ID", "cut-1"}});
    correct_dem_geoid(dir / "dem90_geoid.tif", dir / "dem90.tif", model());
    EXPECT_EQ(raster_tag(dir / "dem90_geoid.tif", "DEM_CUT_ID"), "cut-1");

    DemRaster truth;
    truth.open(dir / "dem90_geoid.tif");
    const matrix<int16> whole = truth.readBlock(0, 0, cols, rows);
    const auto correction = std::make_shared<const GeoidHeightCorrection>(load_egm96(testsupport::bin_dir() + "/"));
    DemRaster dem;
    dem.open(DemSource(dir / "dem90.tif", correction));
    const struct {
        int x0, y0, w, h;
    } windows[] = {{0, 0, cols, rows}, {613, 401, 97, 211}, {cols - 40, rows - 30, 40, 30}, {1, 1000, 1500, 3}};
    for (const auto& w : windows) {
        SCOPED_TRACE(testing::Message() << w.x0 << ", " << w.y0 << ", " << w.w << " x " << w.h);
        const matrix<int16> got = dem.readBlock(w.x0, w.y0, w.w, w.h);
        int differ = 0;
        for (int i = 0; i < w.h; ++i)
            for (int j = 0; j < w.w; ++j) differ += got[i][j] != whole[w.y0 + i][w.x0 + j];
        EXPECT_EQ(differ, 0);
    }
    // Beyond the raster: voids stay voids.
    const matrix<int16> clipped = dem.readBlockClipped(cols - 2, rows - 2, 4, 4);
    EXPECT_EQ(clipped[0][0], whole[rows - 2][cols - 2]);
    EXPECT_EQ(clipped[3][3], -32768);
    double lo = 0, hi = 0, trueLo = 0, trueHi = 0;
    dem.heightRange(0, 0, cols, rows, lo, hi);
    truth.heightRange(0, 0, cols, rows, trueLo, trueHi);
    EXPECT_EQ(lo, trueLo);
    EXPECT_EQ(hi, trueHi);
    // The same file read plainly: the stored heights.
    dem.open(dir / "dem90.tif");
    EXPECT_EQ(dem.readBlock(3, 5, 1, 1)[0][0], in[5][3]);
}
