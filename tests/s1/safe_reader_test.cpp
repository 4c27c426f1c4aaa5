// SAFE reader on small synthetic products whose values the fixture knows.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>


#include "foundation/proc_error.h"
#include "s1/detail/xml_path.h"
#include "s1/safe_reader.h"
#include "tests/s1/s1_fixture.h"
#include "tests/test_support.h"

using namespace s1fixture;

namespace {

// Writes the fixture's default dual-polarisation product, reads its VV files and checks the scene,
// file lists and IW1 record against values derived from the same ProductPlan, so a change to the
// fixture moves both sides together.
TEST(SafeReader, ReadsTheKnownValuesOfTheVvFilesOfADualProduct)
{
    testsupport::TempDir tmp;
    const ProductPlan plan;
    const std::string dir = write_product(tmp.path(), plan);
    SceneRecord scene;
    read_safe_product(scene, dir, "vv");

    EXPECT_EQ(scene.mission, "S1A");
    EXPECT_EQ(scene.polarisationMode, "DUAL");
    EXPECT_EQ(scene.relativeOrbit, 71);
    ASSERT_EQ(scene.annotationFiles.size(), 3u);
    ASSERT_EQ(scene.measurementFiles.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(scene.annotationFiles[i], annotation_path(dir, plan, i + 1));
        // Only a substring of each raster name is checked: index i must hold the file of subswath
        // i + 1, whatever the rest of the name is.
        EXPECT_NE(scene.measurementFiles[i].find("iw" + std::to_string(i + 1) + "-slc-vv"), std::string::npos);
    }

    const SwathPlan& w = plan.swath[0];
    const SubswathRecord& r = scene.subswaths[0];
    EXPECT_EQ(r.polarisation, "VV");
    EXPECT_EQ(r.referenceDay, 11);
    EXPECT_EQ(r.burstCount, 3);
    EXPECT_EQ(r.linesPerBurst, 4);
    EXPECT_EQ(r.samplesPerBurst, 10);
    EXPECT_NEAR(r.firstLineTime, w.firstLine, 1e-6);
    EXPECT_NEAR(r.lastLineTime, last_line(w), 1e-6);
    // The reader stores one-way times: with a two-way slant range time T, the near range time is T
    // / 2.
    EXPECT_NEAR(r.nearRangeTime, w.slantRangeTimeTwoWay / 2, 1e-15);
    // With 10 samples per burst, the last sample has index 9, and each sample adds
    // rangePixelSpacing / c one-way seconds, so the far range time is T / 2 + 9 * spacing / c.
    EXPECT_NEAR(r.farRangeTime, w.slantRangeTimeTwoWay / 2 + 9 * w.rangePixelSpacing / kC, 1e-15);
    EXPECT_NEAR(r.wavelength, kC / w.radarFrequency, 1e-12);
    // 500 Hz matches the 0.002 s line interval used for the burst times below (1 / 0.002 = 500).
    EXPECT_NEAR(r.azimuthLineFrequency, 500.0, 1e-9);
    EXPECT_EQ(r.rangeWindowType, "Hamming");
    EXPECT_DOUBLE_EQ(r.rangeWindowCoefficient, 0.75);
    EXPECT_DOUBLE_EQ(r.azimuthWindowCoefficient, 0.7);
    EXPECT_DOUBLE_EQ(r.azimuthBandwidth, 327);
    for (int b = 0; b < 3; ++b) {
        EXPECT_NEAR(r.burstStartTime[b], burst_start(w, b), 1e-6);
        // A burst of 4 lines ends 3 line intervals after its start: start + 3 * 0.002 s.
        EXPECT_NEAR(r.burstEndTime[b], burst_start(w, b) + 3 * 0.002, 1e-6);
        EXPECT_NEAR(r.burstSensingTime[b], burst_start(w, b) + 0.25, 1e-6);
        // Lines 1 and 2 are valid: first valid line 1, last 2.
        EXPECT_EQ(r.firstValidLine[b], 1);
        EXPECT_EQ(r.lastValidLine[b], 2);
        EXPECT_NEAR(r.firstValidLineTime[b], burst_start(w, b) + 0.002, 1e-6);
        EXPECT_NEAR(r.lastValidLineTime[b], burst_start(w, b) + 0.004, 1e-6);
    }
    // Over 10 samples, 1 and 9 are the first and last valid samples. They agree with the fixture's
    // per-line lists, such as firsts -1 2 1 -1 and lasts -1 8 9 -1, where -1 marks a line without
    // valid samples.
    EXPECT_EQ(r.firstValidSample, 1);
    EXPECT_EQ(r.lastValidSample, 9);
    // The first valid range time lies one sample (rangePixelSpacing / c) beyond the near range
    // time, because the first valid sample is 1.
    EXPECT_NEAR(r.firstValidRangeTime, r.nearRangeTime + w.rangePixelSpacing / kC, 1e-15);
    EXPECT_EQ(r.azimuthOffsetLines, std::vector<double>(3, 0.0));
    EXPECT_EQ(r.burstCentreLat.size(), 3u);

    // Grid: 3 rows of 4 columns; extents over the grid values.
    EXPECT_EQ(r.gridRows, 3);
    EXPECT_EQ(r.gridCols, 4);
    // The first argument of grid_latitude and grid_longitude is the subswath index, then the row
    // and column. A record's extents come from its own grid, while the scene's come from whichever
    // subswath holds the extreme: IW3 for latMax and lonMin, IW1 for latMin and lonMax.
    EXPECT_DOUBLE_EQ(r.gridLatitude[2][3], grid_latitude(0, 2, 3));
    EXPECT_DOUBLE_EQ(r.gridLongitude[1][2], grid_longitude(0, 1, 2));
    EXPECT_DOUBLE_EQ(r.latMax, grid_latitude(0, 0, 3));
    EXPECT_DOUBLE_EQ(r.lonMin, grid_longitude(0, 2, 3));
    EXPECT_DOUBLE_EQ(scene.latMax, grid_latitude(2, 0, 3));
    EXPECT_DOUBLE_EQ(scene.lonMin, grid_longitude(2, 2, 3));
    EXPECT_DOUBLE_EQ(scene.latMin, grid_latitude(0, 2, 0));
    EXPECT_DOUBLE_EQ(scene.lonMax, grid_longitude(0, 0, 0));

    // Orbit list.
    ASSERT_EQ(r.orbitCount, 12);
    EXPECT_NEAR(r.orbitTime[3], orbit_time(w, 3), 1e-6);
    // Every orbit vector of the fixture has vy = 7600 m/s, the speed the Doppler tests also
    // assume.
    EXPECT_DOUBLE_EQ(r.orbitVy[3], 7600);

    // The mid-swath range time is IW2's, in all three records.
    const SwathPlan& w2 = plan.swath[1];
    // IW2 has 10 samples, so its middle sample is index 5: half the two-way time plus 5 one-way
    // sample times.
    const double mid = w2.slantRangeTimeTwoWay / 2 + 5 * w2.rangePixelSpacing / kC;
    for (const SubswathRecord& s : scene.subswaths) EXPECT_NEAR(s.midSwathRangeTime, mid, 1e-15);

    // Terrain height: mean of the per-file means.
    EXPECT_NEAR(read_terrain_height(scene), 200.0, 1e-9);
}

// Two products that differ only in how IW1 writes its FM coefficients must give equal lists. The
// second product gets another name so that it gets its own folder in the same temporary directory.
TEST(SafeReader, FmRateEntriesWithSeparateCoefficientsReadAsThePolynomialForm)
{
    testsupport::TempDir tmp;
    ProductPlan a;
    ProductPlan b;
    b.name = "S1A_IW_SLC__1SDV_20200511T135118_20200511T135144_032518_03C421_7769.SAFE";
    b.swath[0].fmSeparateCoefficients = true;
    const std::string da = write_product(tmp.path(), a);
    const std::string db = write_product(tmp.path(), b);
    SubswathRecord rec;
    // The list readers are called directly, without the product reader, so the reference day is
    // set by hand to the file name's day, 11.
    rec.referenceDay = 11;
    const auto la = read_fm_rate_list(annotation_path(da, a, 1), rec);
    const auto lb = read_fm_rate_list(annotation_path(db, b, 1), rec);
    ASSERT_EQ(la.size(), 3u);
    EXPECT_EQ(la, lb);
    EXPECT_DOUBLE_EQ(la[2].c1, fm_coefficient(1, 2));
    EXPECT_NEAR(la[1].azimuthTime, a.swath[0].firstLine + 2.0, 1e-6);

    // Data-analysis method takes dataDcPolynomial, any other method geometryDcPolynomial.
    const auto dc = read_dc_estimate_list(annotation_path(da, a, 1), rec);
    EXPECT_DOUBLE_EQ(dc[1].c2, dc_coefficient(2, 1, true));
    // The file is edited in place, so the second read of the same annotation sees the other
    // method. The last argument of dc_coefficient picks the data-analysis (true) or geometry
    // (false) coefficients.
    replace_in_file(annotation_path(da, a, 1), "<dcMethod>Data Analysis", "<dcMethod>Geometry");
    EXPECT_DOUBLE_EQ(read_dc_estimate_list(annotation_path(da, a, 1), rec)[1].c2, dc_coefficient(2, 1, false));
}

TEST(SafeReader, StampsOnTheNeighbouringDaysAndMonthsContinueTheReferenceDay)
{
    testsupport::TempDir tmp;
    ProductPlan plan;
    // IW1 starts 1.5 s before the midnight after the file name's day, so its bursts
    // straddle midnight: the first before, the others after.
    plan.swath[0].firstLine = 86400 - 1.5;
    const std::string dir = write_product(tmp.path(), plan);
    SceneRecord scene;
    read_safe_product(scene, dir, "vv");
    const SubswathRecord& r = scene.subswaths[0];
    EXPECT_NEAR(r.burstStartTime[0], 86400 - 1.5, 1e-6);
    // Bursts are 2 s apart, so burst 1 starts at -1.5 + 2 = 0.5 s after midnight. It is stored as
    // 86400.5 s because times count from midnight of the reference day.
    EXPECT_NEAR(r.burstStartTime[1], 86400 + 0.5, 1e-6); // next day: above 86400

    // A stamp of the day before the reference day is negative.
    SubswathRecord rec;
    // Day 12 is one day after the stamps' day 11, so 86398.5 s of day 11 becomes -1.5 s.
    rec.referenceDay = 12;
    const auto fm = read_fm_rate_list(annotation_path(dir, plan, 1), rec);
    EXPECT_NEAR(fm[0].azimuthTime, -1.5, 1e-6);

    // The same across the end of a month: bursts on 1 June continue 31 May's seconds.
    ProductPlan monthEnd = plan;
    monthEnd.name = "S1A_IW_SLC__1SDV_20200531T235958_20200601T000025_032518_03C421_7768.SAFE";
    monthEnd.day = 31;
    testsupport::TempDir tmp2;
    SceneRecord june;
    read_safe_product(june, write_product(tmp2.path(), monthEnd), "vv");
    EXPECT_EQ(june.subswaths[0].referenceDay, 31);
    EXPECT_NEAR(june.subswaths[0].burstStartTime[0], 86400 - 1.5, 1e-6);
    // Burst 2 starts 4 s after burst 0, at 86402.5 s: the 1 June stamps continue 31 May's count
    // rather than restarting at 0.
    EXPECT_NEAR(june.subswaths[0].burstStartTime[2], 86400 + 2.5, 1e-6);
    EXPECT_NEAR(june.subswaths[0].lastLineTime, last_line(plan.swath[0]), 1e-6);
}

// One failing product: plan edits the ProductPlan before it is written, alter damages the written
// folder, and expected is the thrown message.
struct FailureCase {
    const char* label;
    std::function<void(ProductPlan&)> plan;
    std::function<void(const std::string& dir, const ProductPlan&)> alter;
    // A "<dir>" in the message stands for the product folder and is replaced before the
    // comparison.
    std::string expected; // the message, or a part of it when `partial`
    bool partial;
};

class SafeReaderFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(SafeReaderFailure, ThrowsItsMessage)
{
    const FailureCase& fc = GetParam();
    testsupport::TempDir tmp;
    ProductPlan plan;
    if (fc.plan) fc.plan(plan);
    const std::string dir = write_product(tmp.path(), plan);
    if (fc.alter) fc.alter(dir, plan);
    SceneRecord scene;
    const std::string message = error_of([&] { read_safe_product(scene, dir, "vv"); });
    std::string expected = fc.expected;
    const std::size_t at = expected.find("<dir>");
    // Only the first "<dir>" is replaced: 5 characters, the length of the placeholder.
    if (at != std::string::npos) expected.replace(at, 5, dir);
    if (fc.partial)
        EXPECT_NE(message.find(expected), std::string::npos) << message;
    else
        EXPECT_EQ(message, expected);
}

// Removes the VV raster of IW3. It is shared by the MissingIw3Raster case and the Tessellan test.
const auto kRemoveIw3Vv = [](const std::string& dir, const ProductPlan& p) {
    std::filesystem::remove(dir + "/measurement/" + file_stem(p, 3, "vv") + ".tiff");
};

INSTANTIATE_TEST_SUITE_P(
    Table, SafeReaderFailure,
    ::testing::Values(
        FailureCase{"S1C", [](ProductPlan& p) { p.name[2] = 'C'; }, nullptr, "wrong satellite name : S1C \n", false},
        FailureCase{"UnknownPolarisation", [](ProductPlan& p) { p.name.replace(14, 2, "DX"); }, nullptr,
                    "unkown polarisation mode!\n", false},
        FailureCase{"MissingIw3Raster",
                    [](ProductPlan& p) { p.polarisations = {"vv"}; },
                    [](const std::string& dir, const ProductPlan& p) {
                        kRemoveIw3Vv(dir, p);
                        // A non-raster file keeps the measurement folder from holding only two
                        // rasters: the check is on *.tiff files, not on all files.
                        write_text(dir + "/measurement/readme.txt", "x");
                    },
                    "Folder damaged.\nLost files (*.tiff) in <dir>/measurement \n", false},
        FailureCase{"TooFewAnnotations",
                    [](ProductPlan& p) { p.polarisations = {"vv"}; },
                    [](const std::string& dir, const ProductPlan& p) {
                        std::filesystem::remove(annotation_path(dir, p, 2));
                    },
                    "Folder damaged.\nLost files (*.xml) in <dir>/annotation \n", false},
        FailureCase{"Manifest", nullptr,
                    [](const std::string& dir, const ProductPlan&) { write_text(dir + "/manifest.safe", "<a><b>"); },
                    "Folder damaged.\nCan read xml file <dir>/manifest.safe \n", false},
        FailureCase{"ReferenceDayZero", [](ProductPlan& p) { p.day = 0; }, nullptr, "check annotation file name\n",
                    false},
        FailureCase{"ReferenceDay32", [](ProductPlan& p) { p.day = 32; }, nullptr, "check annotation file name\n",
                    false},
        FailureCase{"BurstCountAboveTheList", nullptr,
                    [](const std::string& dir, const ProductPlan& p) {
                        // The declared count exceeds the entries actually present. The check is
                        // partial because the message ends with the file path.
                        replace_in_file(annotation_path(dir, p, 2), "<burstList count=\"3\"", "<burstList count=\"4\"");
                    },
                    "element \"burstList\" counts 4 entries but holds 3 in", true},
        FailureCase{"BurstCountFarAboveTheList", nullptr,
                    [](const std::string& dir, const ProductPlan& p) {
                        // A count near the int limit must be reported by comparison with the
                        // entries present, with the same message as a small excess.
                        replace_in_file(annotation_path(dir, p, 1), "<burstList count=\"3\"",
                                        "<burstList count=\"2000000000\"");
                    },
                    "element \"burstList\" counts 2000000000 entries but holds 3 in", true},
        FailureCase{"GridCountFarAboveTheList", nullptr,
                    [](const std::string& dir, const ProductPlan& p) {
                        replace_in_file(annotation_path(dir, p, 3), "<geolocationGridPointList count=\"12\"",
                                        "<geolocationGridPointList count=\"2000000000\"");
                    },
                    "element \"geolocationGridPointList\" counts 2000000000 entries but holds 12 in", true},
        FailureCase{"NegativeBurstWidth", nullptr,
                    [](const std::string& dir, const ProductPlan& p) {
                        // A negative samplesPerBurst is refused, and the message gives the burst's
                        // line and sample counts.
                        replace_in_file(annotation_path(dir, p, 3), "<samplesPerBurst>10<", "<samplesPerBurst>-10<");
                    },
                    "a burst of 4 lines of -10 samples in", true},
        FailureCase{"ValidSampleCount", nullptr,
                    [](const std::string& dir, const ProductPlan& p) {
                        // The list now declares 5 values but holds 4.
                        replace_in_file(annotation_path(dir, p, 1), "<firstValidSample count=\"4\">",
                                        "<firstValidSample count=\"5\">");
                    },
                    "do not get all the firstvalidSample \n", false},
        FailureCase{"LastValidSampleCount", nullptr,
                    [](const std::string& dir, const ProductPlan& p) {
                        // One value is dropped while the declared count stays 4.
                        replace_in_file(annotation_path(dir, p, 1), "<lastValidSample count=\"4\">-1 8 9 -1",
                                        "<lastValidSample count=\"4\">-1 8 9");
                    },
                    "do not get all the lastvalidSample \n", false},
        FailureCase{"BurstWithoutValidLine", [](ProductPlan& p) { p.swath[2].firstValid = {-1, -1, -1, -1}; },
                    nullptr, "burst 1 has no valid line in", true},
        FailureCase{"GridNotRowsTimesColumns", nullptr,
                    [](const std::string& dir, const ProductPlan& p) {
                        // 12 points of which only 3 share the first line: 4 rows of 3 would need
                        // the lines to change every 3 points; make the count 11.
                        replace_in_file(annotation_path(dir, p, 1), "<geolocationGridPointList count=\"12\"",
                                        "<geolocationGridPointList count=\"11\"");
                    },
                    "numOfGeoLocationGridPoints < 0 \n", false},
        FailureCase{"GridOfOneRow", [](ProductPlan& p) { p.swath[1].gridRows = 2; },
                    [](const std::string& dir, const ProductPlan& p) {
                        // Two rows of 4 make 8 points. A count of 4 leaves a single row, which is
                        // refused like a grid that does not fill whole rows.
                        replace_in_file(annotation_path(dir, p, 2), "<geolocationGridPointList count=\"8\"",
                                        "<geolocationGridPointList count=\"4\"");
                    },
                    "numOfGeoLocationGridPoints < 0 \n", false},
        FailureCase{"EmptyGrid", nullptr,
                    [](const std::string& dir, const ProductPlan& p) {
                        replace_in_file(annotation_path(dir, p, 1), "<geolocationGridPointList count=\"12\"",
                                        "<geolocationGridPointList count=\"0\"");
                    },
                    "numOfGeoLocationGridPoints < 0 \n", false},
        FailureCase{"MissingElement", nullptr,
                    [](const std::string& dir, const ProductPlan& p) {
                        // Both tags are renamed, so the file still parses and only the element is
                        // missing.
                        replace_in_file(annotation_path(dir, p, 3), "<rangeSamplingRate>", "<rangeSampling>");
                        replace_in_file(annotation_path(dir, p, 3), "</rangeSamplingRate>", "</rangeSampling>");
                    },
                    "element \"rangeSamplingRate\" not found below \"productInformation\" in", true},
        FailureCase{"UnparsableAnnotation", nullptr,
                    [](const std::string& dir, const ProductPlan& p) { write_text(annotation_path(dir, p, 2), "<a>"); },
                    "can read xml file", true}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.label); });

// In the Tessellan flavour the reader counts the rasters it finds and takes burst centres from the
// geolocation grid.
TEST(SafeReader, TessellanFlavourCountsTheFilesItFindsAndTakesCentresFromTheGrid)
{
    testsupport::TempDir tmp;
    ProductPlan plan;
    plan.polarisations = {"vv"};
    const std::string dir = write_product(tmp.path(), plan);
    {
        SceneRecord scene;
        read_safe_product(scene, dir, "vv", ReaderFlavour::Tessellan);
        const SubswathRecord& r = scene.subswaths[1];
        // Burst 0's centre: middle of the burst duration and of the burst's range extent.
        const double t = r.linesPerBurst * r.azimuthTimeInterval * 0.5 + r.burstStartTime[0];
        const double tau = r.samplesPerBurst * r.rangePixelSpacing * 0.5 / kC + r.nearRangeTime;
        EXPECT_DOUBLE_EQ(r.burstCentreLat[0], scene.latitudeAt(t, tau, 2));
        EXPECT_GT(r.burstCentreLat[0], 39.0);
    }
    // With only VV written, removing IW3's raster leaves 2 of the 3 required rasters.
    kRemoveIw3Vv(dir, plan);
    SceneRecord scene;
    EXPECT_EQ(error_of([&] { read_safe_product(scene, dir, "vv", ReaderFlavour::Tessellan); }),
              "the number of selected polar images is 2 ,not equal to normal value :3\n");
}

// In this flavour the reader is given the annotation folder itself and reads no rasters.
TEST(SafeReader, AnnotationFolderFormReadsTheVvAnnotationsOfAFlatFolder)
{
    testsupport::TempDir tmp;
    ProductPlan plan;
    const std::string dir = write_product(tmp.path(), plan);
    SceneRecord scene;
    read_safe_product(scene, dir + "/annotation/", "vv", ReaderFlavour::AnnotationFolder);
    EXPECT_EQ(scene.subswaths[2].burstCount, 3);
    EXPECT_TRUE(scene.measurementFiles.empty());
    // The second call passes the folder without a trailing slash, so both spellings are read.
    std::filesystem::remove(annotation_path(dir, plan, 2, "vv"));
    SceneRecord other;
    EXPECT_EQ(error_of([&] { read_safe_product(other, dir + "/annotation", "vv", ReaderFlavour::AnnotationFolder); }),
              "the number of selected polar annotations is 2 ,not equal to normal value :3\n");
}

// Products are ordered by acquisition start. The name suffixes AAAA, ZZZZ and 0000 would sort in
// the opposite order.
TEST(SafeReader, ProductsAreOrderedByAcquisitionDateAndTime)
{
    testsupport::TempDir tmp;
    // Names sort by byte order as 0001 < 2359 only through the date; a product after
    // midnight must follow the one before it.
    ProductPlan late;
    late.name = "S1A_IW_SLC__1SDV_20200511T235950_20200512T000017_032518_03C421_AAAA.SAFE";
    ProductPlan early;
    early.name = "S1A_IW_SLC__1SDV_20200511T235923_20200511T235950_032518_03C421_ZZZZ.SAFE";
    ProductPlan next;
    next.name = "S1B_IW_SLC__1SDV_20200512T000017_20200512T000044_032518_03C421_0000.SAFE";
    next.swath[0].bursts = 2;
    next.swath[2].bursts = 4;
    write_product(tmp.path(), next);
    write_product(tmp.path(), late);
    write_product(tmp.path(), early);
    // The stale entry must be gone afterwards, so list_s1_products replaces the vector's contents.
    std::vector<std::string> products{"stale"};
    list_s1_products(tmp.path(), products);
    ASSERT_EQ(products.size(), 3u);
    EXPECT_EQ(products[0], tmp / early.name);
    EXPECT_EQ(products[1], tmp / late.name);
    EXPECT_EQ(products[2], tmp / next.name);

    BurstSelection selection;
    selection.IW1.push_back(false);
    select_all_bursts(tmp.path(), selection, products);
    // The prior false is kept, and one true is appended per burst of each product in order. IW1
    // gets 3 + 3 + 2 = 8 trues for 9 entries; IW2 gets 3 + 3 + 3 = 9 and IW3 gets 3 + 3 + 4 = 10.
    EXPECT_EQ(selection.IW1, std::vector<bool>({false, true, true, true, true, true, true, true, true}));
    EXPECT_EQ(selection.IW2.size(), 9u);
    EXPECT_EQ(selection.IW3.size(), 10u);

    testsupport::TempDir empty;
    // An empty folder gives a different message in each flavour.
    EXPECT_EQ(error_of([&] { list_s1_products(empty.path(), products); }),
              "No folders found in: " + empty.path() + " \n");
    EXPECT_EQ(error_of([&] { list_s1_products(empty.path(), products, ReaderFlavour::Tessellan); }),
              "can not find S1 image in diractory : " + empty.path() + " \n");
}

TEST(SafeReader, CopiesShareTheArraysAndOutliveTheSceneRelease)
{
    testsupport::TempDir tmp;
    const std::string dir = write_product(tmp.path());
    SceneRecord fresh;
    for (const SubswathRecord& s : fresh.subswaths) {
        // A default record holds null arrays, and releasing them must not fail.
        EXPECT_TRUE(s.gridLatitude.is_null());
        EXPECT_TRUE(s.firstValidSampleLists.is_null());
    }
    release_scene_arrays(fresh);

    SceneRecord scene;
    read_safe_product(scene, dir, "vv");
    // Copying a record copies the array handles, not the data: both handles share one buffer.
    const SubswathRecord copy = scene.subswaths[1];
    EXPECT_TRUE(copy.gridLatitude.shares_with(scene.subswaths[1].gridLatitude));
    // Release nulls only the scene's handles. The copy keeps the grid and can still read it after
    // a second release.
    release_scene_arrays(scene);
    release_scene_arrays(scene); // twice is harmless
    EXPECT_TRUE(scene.subswaths[1].gridLatitude.is_null());
    ASSERT_FALSE(copy.gridLatitude.is_null());
    EXPECT_DOUBLE_EQ(copy.gridLatitude[1][1], grid_latitude(1, 1, 1));
    // IW2's per-line first valid samples for burst 2, with -1 for lines without valid samples.
    EXPECT_EQ(copy.firstValidSampleLists[2], std::vector<int>({-1, 2, 1, -1}));
}

TEST(SafeReader, XmlHelpers)
{
    testsupport::TempDir tmp;
    const ProductPlan plan;
    const std::string dir = write_product(tmp.path(), plan);
    const std::string path = annotation_path(dir, plan, 1);
    // The attribute read on burstList is its count, here "3". A missing element is reported by its
    // name.
    EXPECT_EQ(read_xml_attribute(path, "swathTiming/burstList"), "3");
    EXPECT_NE(error_of([&] { read_xml_attribute(path, "swathTiming/noList"); }).find("\"noList\" not found"),
              std::string::npos);
    s1detail::XmlDocument doc;
    // The last argument is the message format used if the file cannot be loaded.
    load_xml_file(doc, path, "cannot load %s");
    std::string text = "old";
    // adsHeader holds child elements and no text, so the earlier "old" is overwritten with an
    // empty string rather than left in place.
    read_xml_text(doc, "adsHeader", text);
    EXPECT_EQ(text, "");
    read_xml_text(doc, "adsHeader/polarisation", text);
    EXPECT_EQ(text, "VV");
}

} // namespace
