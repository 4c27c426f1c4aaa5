// Metadata file and annotation geometry readers: a metadata file written in Coregan's
// layout, edge cases of its labels and orbit block, and the real product's annotation.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "interferogram/meta_reader.h"
#include "tests/test_support.h"

namespace {

constexpr double kDegToRad = M_PI / 180;

// Label padded to 36 characters, then the value (the writer's layout).
std::string labelled(const std::string& label, const std::string& value)
{
    return label + std::string(label.size() < 36 ? 36 - label.size() : 0, ' ') + value;
}

std::string params_block(const std::string& lengthLine)
{
    const char* lines[] = {
        "* Sensor and Platform Abstract Information.",
    };
    std::string t;
    for (const char* l : lines) t += std::string(l) + "\r\n";
    for (const std::string& l : {
             labelled("Wavelength (cm):", "5.546576"),
             labelled("Scene Center Latitude  (deg):", "38.91"),
             labelled("Scene Center Longitude (deg):", "-116.62"),
             labelled("Pulse Repetition Frequency (Hz):", "1717.128973"),
             labelled("Azimuth Line Frequency (Hz):", "486.486480"),
             labelled("Azimuth Bandwidth (Hz):", "327"),
             labelled("Azimuth Sample Spacing (m):", "13.9627"),
             labelled("Azimuth Start Time (s):", "49879.41877400"),
             lengthLine,
             labelled("Range Sampling Frequency (Hz):", "64345238.13"),
             labelled("Range Bandwidth (Hz):", "56500000.00"),
             labelled("Range Sample Spacing (m):", "2.32956"),
             labelled("Range Start Time (s):", "0.0026672156"),
             labelled("File  Width:", "21444"),
         })
        t += l + "\r\n";
    return t;
}

std::string orbit_block(int count, int rows)
{
    std::string t = labelled("Number of Points:", std::to_string(count)) + "\r\n";
    t += "Velocity Vectors:                   YES\r\n";
    t += "    t(s)            X(m)             Y(m)             Z(m)          VX(m/s)       VY(m/s)       VZ(m/s)\r\n";
    for (int k = 0; k < rows; ++k) {
        char row[200];
        std::snprintf(row, sizeof row, "%.6f  %.6f  %.6f  %.6f  %.6f  %.6f  %.6f\r\n", 49800.0 + 10 * k,
                      -2.1e6 + k, -4.8e6 - k, 4.6e6 + 2 * k, 1200.5 + k, -5000.25, -4900.125);
        t += row;
    }
    return t + "\r\n* End of Metadata File.\r\n";
}

void put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(MetaReader, ReadsParamsAndOrbitInEitherOrder)
{
    testsupport::TempDir dir;
    const std::string params = params_block(labelled("File  Length:", "1497"));
    // Orbit block first, the parameters after it: both readers find their lines.
    put(dir / "a.meta", orbit_block(3, 3) + params);
    BurstParams p;
    p.heading = 12.5; // not assigned by the reader
    read_meta_params(dir / "a.meta", p);
    EXPECT_DOUBLE_EQ(p.wavelength, 0.05546576);
    // The line interval is the azimuth line rate's inverse, not the PRF's.
    EXPECT_DOUBLE_EQ(p.azimuthTimeInterval, 1 / 486.48648);
    EXPECT_DOUBLE_EQ(p.azimuthBandwidth, 327);
    EXPECT_DOUBLE_EQ(p.azimuthPixelSpacing, 13.9627);
    EXPECT_DOUBLE_EQ(p.azimuthStart, 49879.418774);
    EXPECT_EQ(p.lines, 1497);
    EXPECT_DOUBLE_EQ(p.rangeSampleTime, 0.5 / 64345238.13);
    EXPECT_DOUBLE_EQ(p.rangeBandwidth, 56.5e6);
    EXPECT_DOUBLE_EQ(p.rangePixelSpacing, 2.32956);
    EXPECT_DOUBLE_EQ(p.rangeStart, 0.0026672156);
    EXPECT_EQ(p.samples, 21444);
    EXPECT_DOUBLE_EQ(p.heading, 12.5);
    EXPECT_DOUBLE_EQ(p.midAzimuthTime, 49879.418774 + 748 / 486.48648);
    EXPECT_DOUBLE_EQ(p.midRangeTime, 0.0026672156 + 10722 * 0.5 / 64345238.13);
    // A mid-burst time of 1.54 s after the start: about half the 3.08 s burst.
    EXPECT_NEAR(p.midAzimuthTime - p.azimuthStart, 1.5375, 1e-3);
    const Vec3 c = Ellipsoid().ell2xyz(38.91 * kDegToRad, -116.62 * kDegToRad, 0);
    EXPECT_NEAR(norm(p.centre - c), 0, 1e-6);

    OrbitStateVectors sv;
    read_meta_orbit(dir / "a.meta", sv);
    ASSERT_EQ(sv.count, 3);
    ASSERT_EQ(sv.time.size(), 3u);
    EXPECT_DOUBLE_EQ(sv.time[2], 49820);
    EXPECT_DOUBLE_EQ(sv.x[1], -2.1e6 + 1);
    EXPECT_DOUBLE_EQ(sv.z[2], 4.6e6 + 4);
    EXPECT_DOUBLE_EQ(sv.vx[0], 1200.5);
    EXPECT_DOUBLE_EQ(sv.vz[1], -4900.125);
}

TEST(MetaReader, LabelEdgeCases)
{
    testsupport::TempDir dir;
    // "File  Length:" with fewer than three blanks after it does not match.
    put(dir / "short.meta", params_block("File  Length:  1497"));
    BurstParams p;
    p.lines = 77;
    read_meta_params(dir / "short.meta", p);
    EXPECT_EQ(p.lines, 77);
    // A scene centre of 0 leaves the centre at the origin; LF line ends read the same.
    std::string text = params_block(labelled("File  Length:", "1497"));
    text = std::regex_replace(text, std::regex("38\\.91"), "0");
    text = std::regex_replace(text, std::regex("\r\n"), "\n");
    put(dir / "zero.meta", text);
    BurstParams q;
    q.centre = {1, 2, 3};
    read_meta_params(dir / "zero.meta", q);
    EXPECT_EQ(q.centre, Vec3());
    EXPECT_EQ(q.samples, 21444);

    // Orbit blocks: a count of 0, no block at all, a truncated block.
    OrbitStateVectors sv;
    put(dir / "o0.meta", orbit_block(0, 0));
    read_meta_orbit(dir / "o0.meta", sv);
    EXPECT_EQ(sv.count, 0);
    EXPECT_TRUE(sv.time.empty());
    OrbitStateVectors untouched;
    untouched.count = 5;
    read_meta_orbit(dir / "short.meta", untouched);
    EXPECT_EQ(untouched.count, 5);
    put(dir / "cut.meta", orbit_block(4, 2));
    EXPECT_EQ(testsupport::error_text([&] {
                  OrbitStateVectors o;
                  read_meta_orbit(dir / "cut.meta", o);
              }),
              "orbit block of meta file " + (dir / "cut.meta") + " ends after 2 of 4 state vectors \n");

    for (auto read : {+[](const std::string& f) { BurstParams b; read_meta_params(f, b); },
                      +[](const std::string& f) { OrbitStateVectors o; read_meta_orbit(f, o); }})
        EXPECT_EQ(testsupport::error_text([&] { read(dir / "none.meta"); }),
                  "can not open meta file : " + (dir / "none.meta") + " \n");
}

TEST(MetaReader, FindMetaFile)
{
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir / "burst");
    put(dir / "burst/b.meta", "");
    put(dir / "burst/a.meta", "");
    put(dir / "burst/0.tif", "");
    EXPECT_EQ(find_meta_file(dir / "burst"), dir / "burst/a.meta");
    // A folder whose own path holds ".meta" gives its first file of any name.
    std::filesystem::create_directories(dir / "x.meta.d");
    put(dir / "x.meta.d/coh.tif", "");
    EXPECT_EQ(find_meta_file(dir / "x.meta.d"), dir / "x.meta.d/coh.tif");
    EXPECT_EQ(find_meta_file(dir / "none"), "");
    // What a killed commit leaves beside a product is settled or passed over: a temporary
    // that sorts before the product's own file is passed over; the second name of a file
    // it replaced, the file's only name, is put back first (the earlier file).
    std::filesystem::create_directories(dir / "killed");
    put(dir / "killed/20200523A_VV_IW2_burst3.meta.part", "");
    put(dir / "killed/20200523A_VV_IW2_burst30.meta", "");
    EXPECT_EQ(find_meta_file(dir / "killed"), dir / "killed/20200523A_VV_IW2_burst30.meta");
    put(dir / "killed/20200523A_VV_IW2_burst3.meta.commit-old", "the earlier file");
    EXPECT_EQ(find_meta_file(dir / "killed"), dir / "killed/20200523A_VV_IW2_burst3.meta");
    EXPECT_EQ(testsupport::file_bytes(dir / "killed/20200523A_VV_IW2_burst3.meta"), "the earlier file");
    EXPECT_FALSE(std::filesystem::exists(dir / "killed/20200523A_VV_IW2_burst3.meta.commit-old"));
}

// Every match of `pattern`'s group 1 in `text`.
std::vector<double> numbers(const std::string& text, const std::string& pattern)
{
    std::vector<double> out;
    const std::regex re(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
        out.push_back(std::stod((*it)[1].str()));
    return out;
}

TEST(AnnotationGeometry, RealProductIw1)
{
    testsupport::TempDir dir;
    const std::string safe = testsupport::unpack_real_product(dir.path());
    const std::string xml =
        safe + "/annotation/s1a-iw1-slc-vv-20200511t135119-20200511t135144-032518-03c421-004.xml";
    BurstParams p;
    p.rangeBandwidth = 9; // not assigned
    OrbitStateVectors sv;
    read_annotation_geometry(xml, p, sv);
    EXPECT_NEAR(p.azimuthStart, 13 * 3600 + 51 * 60 + 19.418774, 1e-6);
    EXPECT_DOUBLE_EQ(p.azimuthTimeInterval, 2.055556299999998e-03);
    EXPECT_DOUBLE_EQ(p.rangePixelSpacing, 2.329562);
    EXPECT_DOUBLE_EQ(p.azimuthPixelSpacing, 13.96269);
    EXPECT_NEAR(p.wavelength, 0.0554657, 1e-7);
    EXPECT_DOUBLE_EQ(p.rangeSampleTime, 0.5 / 6.434523812571428e+07);
    EXPECT_DOUBLE_EQ(p.heading, -166.7103766964626);
    EXPECT_DOUBLE_EQ(p.rangeStart, 5.334431164884956e-03 / 2);
    EXPECT_EQ(p.lines, 1497);
    EXPECT_EQ(p.samples, 21444);
    EXPECT_DOUBLE_EQ(p.rangeBandwidth, 9);
    EXPECT_DOUBLE_EQ(p.midAzimuthTime, p.azimuthStart + 748 * p.azimuthTimeInterval);

    // The centre of the geolocation grid's extent, from the file's own grid points.
    std::ifstream in(xml);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::vector<double> lat = numbers(ss.str(), "<latitude>([^<]+)</latitude>");
    const std::vector<double> lon = numbers(ss.str(), "<longitude>([^<]+)</longitude>");
    ASSERT_EQ(lat.size(), 210u);
    const double latC = (*std::max_element(lat.begin(), lat.end()) + *std::min_element(lat.begin(), lat.end())) / 2;
    const double lonC = (*std::max_element(lon.begin(), lon.end()) + *std::min_element(lon.begin(), lon.end())) / 2;
    EXPECT_NEAR(norm(p.centre - Ellipsoid().ell2xyz(latC * kDegToRad, lonC * kDegToRad, 0)), 0, 1e-3);

    // 17 state vectors 10 s apart, the first at its own time of day.
    ASSERT_EQ(sv.count, 17);
    ASSERT_EQ(sv.x.size(), 17u);
    for (int k = 1; k < 17; ++k) EXPECT_NEAR(sv.time[k] - sv.time[k - 1], 10, 1e-6);
    const std::vector<double> x = numbers(ss.str(), "<position>\\s*<x>([^<]+)</x>");
    ASSERT_EQ(x.size(), 17u);
    EXPECT_DOUBLE_EQ(sv.x[16], x[16]);
    // Speed of a Sentinel-1 orbit.
    EXPECT_NEAR(std::sqrt(sv.vx[0] * sv.vx[0] + sv.vy[0] * sv.vy[0] + sv.vz[0] * sv.vz[0]), 7600, 100);
}

TEST(AnnotationGeometry, NotXmlOrMissingElement)
{
    testsupport::TempDir dir;
    put(dir / "bad.xml", "<product><imageAnnotation>");
    BurstParams p;
    OrbitStateVectors sv;
    EXPECT_EQ(testsupport::error_text([&] { read_annotation_geometry(dir / "bad.xml", p, sv); }),
              "can read xml file " + (dir / "bad.xml") + " \n");
    put(dir / "partial.xml", "<product><imageAnnotation><imageInformation><productFirstLineUtcTime>"
                             "2020-05-11T13:51:19.418774</productFirstLineUtcTime></imageInformation>"
                             "</imageAnnotation></product>");
    const std::string message = testsupport::error_text([&] { read_annotation_geometry(dir / "partial.xml", p, sv); });
    EXPECT_NE(message.find("azimuthTimeInterval"), std::string::npos) << message;
    EXPECT_NE(message.find(dir / "partial.xml"), std::string::npos) << message;
}

} // namespace
