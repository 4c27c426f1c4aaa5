// The run's checks before any product is read, and the memory guard. The whole run on a
// coregistered synthetic stack is in tests/e2e.
#include "interferogram/intf_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "foundation/gdal_image.h"
#include "foundation/param_store.h"
#include "interferogram/burst_cover.h"
#include "tests/recording_hub.h"
#include "tests/test_support.h"

namespace {

struct SettingCase {
    const char* name;
    std::vector<std::pair<const char*, std::string>> params; // over the valid set below
    std::string message;                                     // "@" stands for the scratch folder
};

TEST(InterferogramRun, RefusesBadSettingsBeforeReadingAnyProduct)
{
    testsupport::TempDir dir;
    const std::vector<SettingCase> cases = {
        {"no output folder", {{"output_dir", ""}}, "Please select the corresponding path of \"output_dir\""},
        {"no orbit folder", {{"preciseOrbitDir", ""}}, "Please select the corresponding path of \"preciseOrbitDir\""},
        {"azimuth looks 0", {{"multi_az", "0"}}, "wrong multilook parameter \n"},
        {"range looks text", {{"multi_rg", "x"}}, "wrong multilook parameter \n"},
        // Two negative factors have a positive product; each factor must be at least 1.
        {"negative looks", {{"multi_az", "-2"}, {"multi_rg", "-5"}}, "wrong multilook parameter \n"},
        {"nothing asked for",
         {{"intf_flag", "0"}, {"meanAMP_flag", "0"}, {"meanCoh_flag", "0"}},
         "No data specified to be  processed, please check the parameter settings \n "},
        {"unreadable KML", {{"aoi_kml_flag", "1"}, {"aoi_kml_path", "@/none.kml"}},
         "Can not read region from @/none.kml \n"},
        {"unreadable text area", {{"aoi_txt_flag", "1"}, {"aoi_txt_path", "@/none.txt"}},
         "Can not read region from @/none.txt or the polygon drawn on the map \n"},
        // The raster reader names a file it cannot open itself.
        {"unreadable DEM extent", {{"aoi_dem_flag", "1"}, {"aoi_dem_path", "@/none.tif"}},
         "can not open DEM: @/none.tif !\n"},
    };
    const auto fill = [&](std::string text) {
        for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, dir.path());
        return text;
    };
    for (const SettingCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::pair<const char*, std::string>> valid = {
            {"output_dir", dir / "out"}, {"outputIntfList_dir", dir / "intf"}, {"masterdata_dir", dir / "primary"},
            {"preciseOrbitDir", dir / "orbits"}, {"multi_az", "2"}, {"multi_rg", "8"}, {"intf_flag", "1"},
            {"amp_flag", "0"}, {"meanAMP_flag", "1"}, {"meanCoh_flag", "1"}, {"aoi_kml_flag", "0"},
            {"aoi_txt_flag", "0"}, {"aoi_dem_flag", "0"}};
        for (const auto& kv : valid) set_param(kv.first, kv.second);
        for (const auto& kv : c.params) set_param(kv.first, fill(kv.second));

        ExternalUI hub;
        testsupport::Recorder rec;
        testsupport::connect_all(hub, rec);
        SharedBurstSelection selection;
        const std::string error =
            testsupport::error_text([&] { testsupport::run_on_worker(rec, [&] { run_interferogram_processing(0, &hub, selection); }); });
        EXPECT_EQ(error, fill(c.message));
        // Nothing beyond the question for the drawn polygon reached the window.
        for (const std::string& call : rec.calls) EXPECT_EQ(call, "getPolylinePath");
    }
}

TEST(InterferogramRun, MemoryGuardAllowsExactlyTwoGibibytesPerComplexMosaic)
{
    // 16384 x 16384 cells of 8 bytes are 2048 x 2^20 bytes.
    EXPECT_NO_THROW(check_mosaic_memory(16384, 16384, 1, 1));
    EXPECT_NO_THROW(check_mosaic_memory(16384 * 4 + 3, 16384 * 16 + 15, 4, 16)); // remainders are cut
    EXPECT_EQ(testsupport::error_text([] { check_mosaic_memory(16384 * 4, 16385 * 16, 4, 16); }),
              "One complex image takes more than 2 GB memory by multilook factor in range of 16 and in azimuth of "
              "4 \n");
    // Sizes whose cell count overflows 32 bits.
    EXPECT_ANY_THROW(check_mosaic_memory(1 << 20, 1 << 20, 1, 1));
}

// Which DEM the radar coding reads and which the geocoding writes onto, by the geoid switch
// and by whether dem90_geoid.tif belongs to the current dem90.tif: the same cut mark, or,
// for two files without marks (earlier versions), its time. A marked file and an unmarked
// one never belong together, whatever their times.
TEST(InterferogramRun, ElevationModelsFollowTheGeoidCorrectionOfTheCurrentCut)
{
    testsupport::TempDir dir;
    set_param("output_dir", dir.path());
    set_param("dempath", dir / "source.tif");
    const std::string cut = dir / "dem90.tif", corrected = dir / "dem90_geoid.tif";
    GeoGrid grid;
    grid.west = -116.7;
    grid.north = 39.0;
    grid.lonStep = grid.latStep = 1.0 / 1200;
    const matrix<int16> heights(4, 5);
    using std::chrono::seconds;
    const std::string stale = "the geoid-corrected DEM " + corrected + " was made from an earlier DEM cut than " +
                              cut + " (geoidDEMFlag is set): run the coregistration with the geoid correction first \n";
    enum class Geoid {
        None,
        SameMark,
        OtherMark,
        NoMarksNewer,
        NoMarksOlder,
        UnmarkedBesideMarkedCut, // an earlier version's correction copied back beside a marked cut
        MarkedBesideUnmarkedCut, // a marked cut's correction beside an earlier version's cut
    };
    struct Case {
        const char* flag;
        Geoid geoid;
        bool useCorrected;
        std::string error;
    } cases[] = {
        {"", Geoid::None, false, ""},
        // Without the switch (a program started on its own) a correction of the current cut is used...
        {"", Geoid::SameMark, true, ""},
        {"", Geoid::NoMarksNewer, true, ""},
        // ... and one of an earlier cut is not.
        {"", Geoid::OtherMark, false, ""},
        {"", Geoid::NoMarksOlder, false, ""},
        {"", Geoid::UnmarkedBesideMarkedCut, false, ""},
        {"", Geoid::MarkedBesideUnmarkedCut, false, ""},
        {"0", Geoid::SameMark, false, ""},
        {"1", Geoid::SameMark, true, ""},
        {"1", Geoid::None, false,
         "the geoid-corrected DEM " + corrected +
             " does not exist (geoidDEMFlag is set): run the coregistration with the geoid correction first \n"},
        {"1", Geoid::NoMarksOlder, false, stale},
        {"1", Geoid::OtherMark, false, stale},
        {"1", Geoid::UnmarkedBesideMarkedCut, false, stale},
        {"1", Geoid::MarkedBesideUnmarkedCut, false, stale},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flag '" << c.flag << "', case " << static_cast<int>(c.geoid));
        set_param("geoidDEMFlag", c.flag);
        const auto mark = [](const char* m) { return *m ? RasterTags{{"DEM_CUT_ID", m}} : RasterTags{}; };
        const bool markedCut = c.geoid == Geoid::SameMark || c.geoid == Geoid::OtherMark ||
                               c.geoid == Geoid::UnmarkedBesideMarkedCut;
        write_int16_geotiff(cut, heights, grid, mark(markedCut ? "a" : ""));
        std::filesystem::remove(corrected);
        if (c.geoid != Geoid::None) {
            const bool otherMark = c.geoid == Geoid::OtherMark || c.geoid == Geoid::MarkedBesideUnmarkedCut;
            const char* correctedMark = c.geoid == Geoid::SameMark ? "a" : otherMark ? "b" : "";
            write_int16_geotiff(corrected, heights, grid, mark(correctedMark));
            // Unmarked corrections of earlier cuts are a minute older. Where either file is
            // marked the marks alone decide: the correction of the current cut is set a
            // minute older, the others are newer than the cut.
            const auto now = std::filesystem::last_write_time(cut);
            if (c.geoid == Geoid::NoMarksOlder || c.geoid == Geoid::SameMark)
                std::filesystem::last_write_time(corrected, now - seconds(60));
            else
                std::filesystem::last_write_time(corrected, now + seconds(60));
        }
        if (!c.error.empty()) {
            EXPECT_EQ(testsupport::error_text([] { run_dems(); }), c.error);
            continue;
        }
        const RunDems dems = run_dems();
        EXPECT_EQ(dems.radarCoding, c.useCorrected ? corrected : cut);
        // Geocoding always writes onto the user's DEM, corrected to the ellipsoid with the correction.
        EXPECT_EQ(dems.geocoding.path, dir / "source.tif");
        EXPECT_EQ(dems.geocoding.correction != nullptr, c.useCorrected);
        EXPECT_NE(dems.log.find("DEM of the radar coding: " + dems.radarCoding + "\n"), std::string::npos) << dems.log;
        const bool leftOut = !c.useCorrected && c.geoid != Geoid::None;
        EXPECT_EQ(dems.log.find("Not used: " + corrected + ", made from an earlier DEM cut than " + cut) !=
                      std::string::npos,
                  leftOut && std::string(c.flag).empty())
            << dems.log;
    }
    set_param("geoidDEMFlag", "");
}

} // namespace
