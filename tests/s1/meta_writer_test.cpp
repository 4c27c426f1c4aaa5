// Metadata files written from a hand-made scene, compared byte for byte with the text laid
// out line by line below (fixed clock; values formatted by hand from the scene's inputs).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "foundation/pending_files.h"
#include "foundation/proc_error.h"
#include "s1/meta_writer.h"
#include "tests/test_support.h"

namespace {

// The burst file for subswath index 1 and burst index 4, named IW2 and burst5 with one-based
// numbers. Every character is compared, including the trailing space after "Azimuth Parameters.".
// Azimuth Start Time is 49877.123456789 + 2.758 × 4 = 49888.155456789, printed with 8 decimals.
// The scene centre, 39.9012 and -3.16346, is burst 4's centre, 39.9012345 and -3.163456, shown to
// 6 significant digits. Average height 200 is the mean of 100, 200 and 300. Only the first of the
// scene's two FM-rate rows and two Doppler rows appears, with a record count of 1.
const char* const kBurstExpected = R"(=========================================================
Metadata Records of SLC Image:      20200511A_VV_IW2_burst5.slc
=========================================================
Created at:                         2026-12-12 13:45:07

*********************************************************
* Sensor and Platform Abstract Information.
*********************************************************
Sensor:                             S1A
Acquisition Station:                Copernicus S1 Core Ground Segment - DPA
Processing Facility:                DLR-Oberpfaffenhofen
Observation Mode:                   IW
Orbit Number:                       71
Orbit Direction:                    DESCENDING
Orbit Heading (deg):                -166.71
Antenna Beam ID:                    IW2
Incidence Angle:                    35.1235
Polarization Mode:                  DUAL
Polarization Tx/Rx:                 VV
Radar Frequency (Hz):               5405000454.33
Wavelength (cm):                    5.546576
Radar Look Side:                    RIGHT
Zero Doppler Geometry:              YES
First Line Time (UTC):              2020-05-11 13:51:17.465430
Last  Line Time (UTC):              2020-05-11 13:51:42.498754
Scene Center Latitude  (deg):       39.9012
Scene Center Longitude (deg):       -3.16346
Average Scene Height   (m):         200

*********************************************************
* Azimuth Parameters. 
*********************************************************
Azimuth Steering Rate (deg/s):      1.59037
Pulse Repetition Frequency (Hz):    1717.128974
Azimuth Line Frequency (Hz):        486.486310
Azimuth Looks:                      1
Azimuth Bandwidth (Hz):             327
Azimuth Window Filter:              Hamming
Azimuth Window Coef:                0.75
Azimuth Sample Spacing (m):         13.9512
Azimuth Start Time (s):             49888.15545679
Frame Length:                       1509
Start Line:                         1
File  Length:                       1509
Azimuth Oversample Factor:          1

*********************************************************
* Range Parameters.
*********************************************************
Range Sampling Frequency (Hz):      64345238.13
Range Looks:                        1
Range Bandwidth (Hz):               42789918.00
Range Window Filter:                Hamming
Range Window Coef:                  0.75
Range Sample Spacing (m):           2.32956
Range Start Time (s):               0.0028600000
Frame Width:                        25359
Start Pixel:                        1
File  Width:                        25359
Range Oversample Factor:            1

*********************************************************
* Azimuth_FM Rate Parameters.
*********************************************************
Number of FM Records:               1
Polynomial Degree:                  2
    t(s)         t0_ra(s)          Hz            Hz/s             Hz/s^2
49880.500000   0.005700000000  -2300.123000  450772.200000  -79125898.900000


*********************************************************
* Doppler Centroid Frequency Parameters.
*********************************************************
Number of FM Records:               1
Polynomial Degree:                  2
    t(s)         t0_ra(s)          Hz            Hz/s             Hz/s^2
49881.500000   0.005800000000  12.500000  -323.214800  77940.930000


*********************************************************
* Orbit State Vectors.
*********************************************************
Number of Points:                   2
Velocity Vectors:                   YES
    t(s)            X(m)             Y(m)             Z(m)          VX(m/s)       VY(m/s)       VZ(m/s)
49850.000000  4000000.000000  1000000.000000  5000000.000000  -100.500000  7500.250000  300.000000
49860.000000  4000001.500000  999997.750000  5000000.125000  -99.500000  7499.250000  300.500000

*********************************************************
* End of Metadata File.
*********************************************************
)";

// The frame file for product 0 and IW2 (Frame01_IW2). It differs from the burst file in two ways.
// Azimuth Start Time is burst 0's start, 49877.12345679. A burst-timing block lists all 9 bursts
// to 6 decimals, for example 49877.123457 + 2.758k for zero-Doppler and 0.25 s later for sensing.
// Its scene centre equals burst index 4's, the middle of nine.
const char* const kFrameExpected = R"(=========================================================
Metadata Records of SLC Image:      20200511A_VV_Frame01_IW2.slc
=========================================================
Created at:                         2026-12-12 13:45:07

*********************************************************
* Sensor and Platform Abstract Information.
*********************************************************
Sensor:                             S1A
Acquisition Station:                Copernicus S1 Core Ground Segment - DPA
Processing Facility:                DLR-Oberpfaffenhofen
Observation Mode:                   IW
Orbit Number:                       71
Orbit Direction:                    DESCENDING
Orbit Heading (deg):                -166.71
Antenna Beam ID:                    IW2
Incidence Angle:                    35.1235
Polarization Mode:                  DUAL
Polarization Tx/Rx:                 VV
Radar Frequency (Hz):               5405000454.33
Wavelength (cm):                    5.546576
Radar Look Side:                    RIGHT
Zero Doppler Geometry:              YES
First Line Time (UTC):              2020-05-11 13:51:17.465430
Last  Line Time (UTC):              2020-05-11 13:51:42.498754
Scene Center Latitude  (deg):       39.9012
Scene Center Longitude (deg):       -3.16346
Average Scene Height   (m):         200

*********************************************************
* Azimuth Parameters. 
*********************************************************
Azimuth Steering Rate (deg/s):      1.59037
Pulse Repetition Frequency (Hz):    1717.128974
Azimuth Line Frequency (Hz):        486.486310
Azimuth Looks:                      1
Azimuth Bandwidth (Hz):             327
Azimuth Window Filter:              Hamming
Azimuth Window Coef:                0.75
Azimuth Sample Spacing (m):         13.9512
Azimuth Start Time (s):             49877.12345679
Frame Length:                       1509
Start Line:                         1
File  Length:                       1509
Azimuth Oversample Factor:          1

*********************************************************
* Range Parameters.
*********************************************************
Range Sampling Frequency (Hz):      64345238.13
Range Looks:                        1
Range Bandwidth (Hz):               42789918.00
Range Window Filter:                Hamming
Range Window Coef:                  0.75
Range Sample Spacing (m):           2.32956
Range Start Time (s):               0.0028600000
Frame Width:                        25359
Start Pixel:                        1
File  Width:                        25359
Range Oversample Factor:            1

*********************************************************
* Burst Timing Parameters.
*********************************************************
Number of Burst:                    9
Burst Lenght:                       1509
Zero Doppler Start Time:   49877.123457  49879.881457  49882.639457  49885.397457  49888.155457  49890.913457  49893.671457  49896.429457  49899.187457
Sensing Start Time:        49877.373457  49880.131457  49882.889457  49885.647457  49888.405457  49891.163457  49893.921457  49896.679457  49899.437457

*********************************************************
* Azimuth_FM Rate Parameters.
*********************************************************
Number of FM Records:               1
Polynomial Degree:                  2
    t(s)         t0_ra(s)          Hz            Hz/s             Hz/s^2
49880.500000   0.005700000000  -2300.123000  450772.200000  -79125898.900000


*********************************************************
* Doppler Centroid Frequency Parameters.
*********************************************************
Number of FM Records:               1
Polynomial Degree:                  2
    t(s)         t0_ra(s)          Hz            Hz/s             Hz/s^2
49881.500000   0.005800000000  12.500000  -323.214800  77940.930000


*********************************************************
* Orbit State Vectors.
*********************************************************
Number of Points:                   2
Velocity Vectors:                   YES
    t(s)            X(m)             Y(m)             Z(m)          VX(m/s)       VY(m/s)       VZ(m/s)
49850.000000  4000000.000000  1000000.000000  5000000.000000  -100.500000  7500.250000  300.000000
49860.000000  4000001.500000  999997.750000  5000000.125000  -99.500000  7499.250000  300.500000

*********************************************************
* End of Metadata File.
*********************************************************
)";

// The writer ends lines with CR LF while the raw strings hold bare LF. For example, "a\nb" becomes
// "a\r\nb".
std::string crlf(const std::string& text)
{
    std::string out;
    for (char ch : text) {
        if (ch == '\n') out += '\r';
        out += ch;
    }
    return out;
}

// Binary mode keeps the CR bytes exactly as written, so the byte-for-byte comparison sees them.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Passed to the writers in place of the real time, so "Created at" is always 2026-12-12 13:45:07.
// tm_mon 11 is December because months count from 0.
std::tm fixed_clock()
{
    std::tm tm{};
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 11;
    tm.tm_mday = 12;
    tm.tm_hour = 13;
    tm.tm_min = 45;
    tm.tm_sec = 7;
    return tm;
}

// Every subswath receives identical values, so any subswath's file differs only in names. The
// files show these inputs rounded, for example 13.95123456 as 13.9512 and 64345238.12571428 as
// 64345238.13.
SceneRecord meta_scene()
{
    SceneRecord scene;
    scene.mission = "S1A";
    scene.relativeOrbit = 71;
    scene.polarisationMode = "DUAL";
    scene.azimuthPixelSpacing = 13.95123456;
    scene.annotationFiles = {"iw1.xml", "iw2.xml", "iw3.xml"};
    auto lists = std::make_shared<std::array<AnnotationLists, 3>>();
    // Terrain-height means of 100, 200 and 300, whose average is the 200 in "Average Scene
    // Height".
    for (int i = 0; i < 3; ++i) {
        (*lists)[i].terrainHeightCount = 2;
        (*lists)[i].terrainHeightMean = 100.0 * (i + 1); // mean of the three: 200
    }
    scene.annotationLists = lists;
    for (SubswathRecord& s : scene.subswaths) {
        s.platformHeading = -166.7103766964626;
        s.gridRows = 3;
        s.gridCols = 4;
        // A 3 × 4 grid of 30.0 with one cell at 35.123456. The files' incidence angle of 35.1235
        // therefore comes from cell [1][2].
        s.gridIncidenceAngle = ListArray<double>::create(3, 4, 30.0);
        s.gridIncidenceAngle[1][2] = 35.123456;
        s.radarFrequency = 5405000454.33435;
        // Wavelength in metres, about 0.05546576. It appears in the files as 5.546576 cm.
        s.wavelength = 299792458 / s.radarFrequency;
        s.firstLineUtc = "2020-05-11T13:51:17.465430";
        s.lastLineUtc = "2020-05-11T13:51:42.498754";
        s.burstCount = 9;
        // Burst b starts at 49877.123456789 + 2.758b and is sensed 0.25 s later. Its centre moves
        // 0.1° north and 0.01° west per burst.
        for (int b = 0; b < 9; ++b) {
            s.burstStartTime.push_back(49877.123456789 + 2.758 * b);
            s.burstSensingTime.push_back(s.burstStartTime.back() + 0.25);
            s.burstCentreLat.push_back(39.5 + 0.1 * b + 0.0012345);
            s.burstCentreLon.push_back(-3.123456 - 0.01 * b);
        }
        s.azimuthSteeringRate = 1.590368784;
        s.prf = 1717.128973878037;
        s.azimuthLineFrequency = 486.48631;
        s.azimuthBandwidth = 327.0;
        s.azimuthWindowType = "Hamming";
        s.azimuthWindowCoefficient = 0.75;
        s.rangeSamplingRate = 64345238.12571428;
        s.rangeBandwidth = 42789918.0;
        s.rangeWindowType = "Hamming";
        s.rangeWindowCoefficient = 0.75;
        s.rangePixelSpacing = 2.329562;
        s.nearRangeTime = 0.00286;
        s.linesPerBurst = 1509;
        s.samplesPerBurst = 25359;
        // Two rows each for FM rates and Doppler estimates. The expected texts contain only the
        // first row of each.
        s.fmRates = {{49880.5, 0.0057, -2300.123, 450772.2, -79125898.9}, {1, 2, 3, 4, 5}};
        s.dcEstimates = {{49881.5, 0.0058, 12.5, -323.2148, 77940.93}, {6, 7, 8, 9, 10}};
    }
    return scene;
}

// Two vectors 10 s apart. The second, with k = 1, is 4000001.5, 999997.75, 5000000.125, -99.5,
// 7499.25 and 300.5, matching the last row of the expected orbit block.
OrbitStateVectors two_vectors()
{
    OrbitStateVectors sv;
    sv.count = 2;
    for (int k = 0; k < 2; ++k) {
        sv.time.push_back(49850.0 + 10 * k);
        sv.x.push_back(4.0e6 + k * 1.5);
        sv.y.push_back(1.0e6 - k * 2.25);
        sv.z.push_back(5.0e6 + k * 0.125);
        sv.vx.push_back(-100.5 + k);
        sv.vy.push_back(7500.25 - k);
        sv.vz.push_back(300.0 + k * 0.5);
    }
    return sv;
}

TEST(MetaWriter, BurstFileByteForByte)
{
    testsupport::TempDir tmp;
    // Subswath index 1 and burst index 4, so the file is named IW2 and burst5.
    EXPECT_TRUE(write_burst_meta(meta_scene(), 1, 4, two_vectors(), tmp.path(), fixed_clock));
    EXPECT_EQ(read_file(tmp / "20200511A_VV_IW2_burst5.meta"), crlf(kBurstExpected));
}

TEST(MetaWriter, FrameFilesByteForByte)
{
    testsupport::TempDir tmp;
    // Product 0 gives Frame01. One call writes a file for each of the three subswaths.
    EXPECT_TRUE(write_frame_meta(meta_scene(), 0, two_vectors(), tmp.path(), fixed_clock));
    EXPECT_EQ(read_file(tmp / "20200511A_VV_Frame01_IW2.meta"), crlf(kFrameExpected));
    // The IW1 and IW3 files are only checked for existence, not for their content.
    EXPECT_TRUE(std::filesystem::exists(tmp / "20200511A_VV_Frame01_IW1.meta"));
    EXPECT_TRUE(std::filesystem::exists(tmp / "20200511A_VV_Frame01_IW3.meta"));
}

// The line of the file that starts with `label`.
std::string line_starting(const std::string& text, const std::string& label)
{
    // Searches for the label after a CR LF, so a label on the very first line is reported as
    // missing. If no later CR LF exists, end is npos and substr returns the rest of the text.
    const std::size_t at = text.find("\r\n" + label);
    if (at == std::string::npos) return "<missing>";
    const std::size_t end = text.find("\r\n", at + 2);
    return text.substr(at + 2, end - at - 2);
}

TEST(MetaWriter, NamesDirectionsAndEmptyOrbit)
{
    struct NameCase {
        std::string mission;
        int subswath, burst, product;
        std::string burstName, frameName;
    };
    // Subswath and burst indices become one-based IW and burst numbers. Product 11 becomes the
    // two-digit Frame12. The date comes from the first-line time. S1C is expected to carry the
    // same letter B as S1B.
    for (const NameCase& c : {NameCase{"S1B", 0, 0, 0, "20200511B_VV_IW1_burst1.meta", "20200511B_VV_Frame01_IW1.meta"},
                              NameCase{"S1C", 2, 0, 11, "20200511B_VV_IW3_burst1.meta", "20200511B_VV_Frame12_IW3.meta"},
                              NameCase{"S1A", 1, 8, 1, "20200511A_VV_IW2_burst9.meta", "20200511A_VV_Frame02_IW2.meta"}}) {
        SceneRecord scene = meta_scene();
        scene.mission = c.mission;
        EXPECT_EQ(burst_meta_name(scene, c.subswath, c.burst), c.burstName);
        EXPECT_EQ(frame_meta_name(scene, c.subswath, c.product), c.frameName);
    }

    // Only -12.5 of these headings must give ASCENDING. 0.0, -30.0 and -167.2 all give DESCENDING.
    const std::pair<double, const char*> headings[] = {
        {-12.5, "ASCENDING"}, {-30.0, "DESCENDING"}, {0.0, "DESCENDING"}, {-167.2, "DESCENDING"}};
    for (const auto& h : headings) {
        testsupport::TempDir tmp;
        SceneRecord scene = meta_scene();
        scene.subswaths[0].platformHeading = h.first;
        // A default OrbitStateVectors has no vectors. The block must still be written with its
        // count of 0 and its column header.
        write_burst_meta(scene, 0, 0, OrbitStateVectors(), tmp.path(), fixed_clock);
        const std::string text = read_file(tmp / "20200511A_VV_IW1_burst1.meta");
        // The expected line includes the label's padding out to the value column.
        EXPECT_EQ(line_starting(text, "Orbit Direction:"), std::string("Orbit Direction:                    ") + h.second)
            << h.first;
        // No state vectors: the count 0, the column header, then the closing block.
        EXPECT_NE(text.find("Number of Points:                   0\r\nVelocity Vectors:                   YES\r\n"
                            "    t(s)            X(m)             Y(m)             Z(m)          VX(m/s)       "
                            "VY(m/s)       VZ(m/s)\r\n\r\n*****"),
                  std::string::npos);
    }
}

// Written into a set, the burst file appears only with the set's commit, the same bytes.
TEST(MetaWriter, BurstFileOfASetAppearsWithItsCommit)
{
    testsupport::TempDir tmp;
    const std::string path = tmp / "20200511A_VV_IW2_burst5.meta";
    PendingFiles set;
    // The overload that takes a PendingFiles set writes into the set instead of straight to the
    // folder.
    write_burst_meta(set, meta_scene(), 1, 4, two_vectors(), tmp.path(), fixed_clock);
    // Before commit, the final path must not exist at all, not even as a partial file.
    EXPECT_FALSE(std::filesystem::exists(path));
    set.commit();
    EXPECT_EQ(read_file(path), crlf(kBurstExpected));
}

// A metadata file is whole with its closing lines and not without them: cut short
// anywhere (a crash while it was written, a power cut before it was on the disk), emptied,
// or its length of zeros.
TEST(MetaWriter, FileIsWholeOnlyWithItsClosingLines)
{
    testsupport::TempDir tmp;
    const std::string whole = crlf(kBurstExpected);
    const std::string path = tmp / "burst.meta";
    struct Case {
        const char* what;
        std::string bytes;
        std::string why; // empty: whole
    };
    // Removing 2 bytes drops the final CR LF. Removing 59 drops the last line, a row of asterisks
    // with its CR LF. A file of zeros of the full length is also not whole. An empty file gets a
    // message of its own.
    const Case cases[] = {
        {"as written", whole, ""},
        {"without its last line end", whole.substr(0, whole.size() - 2),
         "it is cut short: " + std::to_string(whole.size() - 2) + " bytes, without its closing lines"},
        {"without its last line", whole.substr(0, whole.size() - 59),
         "it is cut short: " + std::to_string(whole.size() - 59) + " bytes, without its closing lines"},
        {"cut in the orbit block", whole.substr(0, whole.find("Number of Points:")),
         "it is cut short: " + std::to_string(whole.find("Number of Points:")) + " bytes, without its closing lines"},
        {"zeros", std::string(whole.size(), '\0'),
         "it is cut short: " + std::to_string(whole.size()) + " bytes, without its closing lines"},
        {"empty", "", "it is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::write_bytes(path, c.bytes);
        std::string why;
        // The returned flag and the reason must agree: true only when the reason is left empty.
        EXPECT_EQ(meta_file_is_whole(path, why), c.why.empty());
        EXPECT_EQ(why, c.why);
    }
    std::string why;
    // A missing file has its own reason, distinct from an empty one.
    EXPECT_FALSE(meta_file_is_whole(tmp / "missing.meta", why));
    EXPECT_EQ(why, "it does not exist");
}

TEST(MetaWriter, AFileThatCannotBeCreatedIsAnError)
{
    testsupport::TempDir tmp;
    // Several missing folder levels. The writer is expected to fail here rather than create them,
    // reporting the full file path with a trailing newline.
    const std::string missing = tmp / "no/such/folder";
    try {
        write_burst_meta(meta_scene(), 0, 0, two_vectors(), missing, fixed_clock);
        FAIL() << "no error";
    } catch (const ProcError& e) {
        EXPECT_EQ(std::string(e.what()), "can not open file " + missing + "/20200511A_VV_IW1_burst1.meta\n");
    }
}

} // namespace
