// The run's checks before any product is read, and the memory guard. The whole run on a
// coregistered synthetic stack is in tests/e2e.
#include "interferogram/intf_run.h"

#include <gtest/gtest.h>

#include <filesystem>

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

TEST(InterferogramRun, ElevationModelsFollowTheGeoidFlag)
{
    testsupport::TempDir dir;
    set_param("output_dir", dir.path());
    set_param("dempath", dir / "source.tif");
    struct Case {
        const char* flag;
        bool corrected;  // dem90_geoid.tif exists
        std::string radarCoding, geocoding, error;
    } cases[] = {
        {"", false, dir / "dem90.tif", dir / "source.tif", ""},
        // Without the switch (Tessellan started on its own) the corrected DEM Coregan left is used.
        {"", true, dir / "dem90_geoid.tif", dir / "dem90_geoid.tif", ""},
        {"0", true, dir / "dem90.tif", dir / "source.tif", ""},
        {"1", true, dir / "dem90_geoid.tif", dir / "dem90_geoid.tif", ""},
        {"1", false, "", "",
         "the geoid-corrected DEM " + (dir / "dem90_geoid.tif") +
             " does not exist (geoidDEMFlag is set): run the coregistration with the geoid correction first \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flag '" << c.flag << "', corrected " << c.corrected);
        set_param("geoidDEMFlag", c.flag);
        if (c.corrected) testsupport::write_bytes(dir / "dem90_geoid.tif", "x");
        else std::filesystem::remove(dir / "dem90_geoid.tif");
        if (!c.error.empty()) {
            EXPECT_EQ(testsupport::error_text([] { run_dems(); }), c.error);
            continue;
        }
        const RunDems dems = run_dems();
        EXPECT_EQ(dems.radarCoding, c.radarCoding);
        EXPECT_EQ(dems.geocoding, c.geocoding);
    }
    set_param("geoidDEMFlag", "");
}

} // namespace
