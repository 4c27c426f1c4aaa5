// The data folders and product lists every Wayfold action starts from.
#include <filesystem>
#include <gtest/gtest.h>

#include "apps/wayfold/products.h"
#include "foundation/param_store.h"
#include "foundation/platform.h"
#include "foundation/proc_error.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {
const std::string kA = "S1A_IW_SLC__1SDV_20200511T135117_20200511T135144_032518_03C421_7768";
const std::string kB = "S1B_IW_SLC__1SDV_20200517T135050_20200517T135117_021647_0291A8_1A2B";
const std::string kC = "S1A_IW_SLC__1SDV_20200523T135118_20200523T135145_032693_03C97A_55AA";
const std::string kD = "S1A_IW_SLC__1SDV_20200604T135119_20200604T135146_032868_03CEBF_0C0C";
} // namespace

TEST(Products, CheckDataPathsNamesTheFirstMissingFolder)
{
    const struct {
        const char* key;
        const char* message;
    } order[] = {{"zippath", "Please select the path where the zip file is located!"},
                 {"preciseOrbitDir", "Select the orbit download pathd!"},
                 {"DEMDir", "Select the DEM download pathd!"},
                 {"masterdata_dir", "Please select the PathMaster!"},
                 {"processing_dir", "Please select the PathSlave!"}};
    for (const auto& o : order) set_param(o.key, "");
    // Each key in turn is the first empty one once those before it are set.
    for (const auto& o : order) {
        EXPECT_EQ(testsupport::error_text([] { checkDataPaths(); }), o.message);
        set_param(o.key, std::string("/data/") + o.key);
    }
    const DataPaths p = checkDataPaths();
    EXPECT_EQ(p.zip, "/data/zippath");
    EXPECT_EQ(p.slave, "/data/processing_dir");
}

// SAFE folders come before zips; a zip beside its SAFE folder, or a product already in
// the primary or secondary folder, is listed once; names that are not products, files
// posing as folders and hidden folders are not listed.
TEST(Products, ListsOneEntryPerProduct)
{
    testsupport::TempDir dir;
    for (const std::string& f : {"zips", "p", "s"}) fs::create_directory(dir / f);
    fs::create_directory(dir / ("zips/" + kC + ".SAFE"));
    fs::create_directory(dir / ("zips/" + kA + ".SAFE"));
    fs::create_directory(dir / "zips/not_a_product.SAFE");
    fs::create_directory(dir / ("zips/" + kD + ".SAFE"));
    set_hidden(dir / ("zips/" + kD + ".SAFE"));
    for (const std::string& z : {kA, kB, kD}) testsupport::write_bytes(dir / ("zips/" + z + ".zip"), "zip");
    testsupport::write_bytes(dir / "zips/S1A_IW_GRDH_1SDV_20200511T135117_x.zip", "zip");
    fs::create_directory(dir / ("p/" + kB + ".SAFE"));
    fs::create_directory(dir / ("s/" + kD + ".SAFE"));

    EXPECT_EQ(listSafeFolders(dir / "zips"), (std::vector<std::string>{kA + ".SAFE", kC + ".SAFE"}));
    // Name order: S1A before S1B.
    EXPECT_EQ(listZipFiles(dir / "zips"), (std::vector<std::string>{kA + ".zip", kD + ".zip", kB + ".zip"}));
    EXPECT_TRUE(listSafeFolders(dir / "missing").empty());

    DataPaths paths;
    paths.zip = dir / "zips";
    paths.master = dir / "p";
    paths.slave = dir / "s";
    const ProductLists lists = collectProducts(paths);
    EXPECT_EQ(lists.zipPathProducts, (std::vector<std::string>{kA + ".SAFE", kC + ".SAFE", kD + ".zip", kB + ".zip"}));
    EXPECT_EQ(lists.productNames, (std::vector<std::string>{kA + ".SAFE", kC + ".SAFE", kB + ".SAFE", kD + ".SAFE"}));
    EXPECT_EQ(lists.primarySafeFolders, std::vector<std::string>{kB + ".SAFE"});
    EXPECT_EQ(product_date(kB + ".zip"), "20200517");
    EXPECT_EQ(product_sensing_time(kB), "20200517T135050");
}
