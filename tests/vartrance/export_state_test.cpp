// The export's data preparation: which pairs of the window's pair table can be exported
// (pair folders, burst folders of the selected bursts), the primary geometry of the
// processed bursts, the raw grid reader, and the refusals of bad or missing inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/external_ui.h"
#include "foundation/files.h"
#include "foundation/param_store.h"
#include "foundation/platform.h"
#include "interferogram/burst_cover.h"
#include "tests/generated_stack.h"
#include "tests/test_support.h"
#include "vartrance/export_state.h"
#include "vartrance/pair_loading.h"

namespace fs = std::filesystem;
using testsupport::error_text;
using testsupport::TempDir;
using testsupport::write_bytes;

namespace {

// Divides the generator's range pixel spacing in metres to give the time per range sample that the
// mosaic's range axis uses.
constexpr double kC = 299792458.0; // m/s
// P plays the primary in every pair list below; A and B are the secondaries.
const std::string P = "20200511", A = "20200523", B = "20200604";

// A burst-interferogram tree: for each date, subswath<n> folders with the burst folders
// numbered `numbers` (Coregan's names "burst<NNN>_<mm>_<ss>").
void make_bursts(const std::string& root, const std::string& date, int subswath, const std::vector<int>& numbers)
{
    // The last digit of the number goes into the final field, so n = 2 gives "burst002_51_22" and
    // n = 10 gives "burst010_51_20".
    for (int n : numbers)
        fs::create_directories(root + "/" + date + "/subswath" + std::to_string(subswath) + "/" +
                               strfmt("burst%03d_51_2%d", n, n % 10));
}

// IW1 bursts 2 and 3 (of 3) and IW2 burst 2 selected.
BurstSelection selection_2_3()
{
    // Each vector holds one flag per burst, with index 0 being burst 1. IW1 {false, true, true}
    // therefore selects bursts 2 and 3, and IW2 selects burst 2 only.
    BurstSelection s;
    s.IW1 = {false, true, true};
    s.IW2 = {false, true, false};
    s.IW3 = {false, false, false};
    return s;
}

// One row of a table-driven test: the list file's lines, the pair folders to create, and the pairs
// and secondary dates expected back.
struct ConvertCase {
    const char* name;
    std::vector<std::string> lines;       // IntfListFormatConvert.txt
    std::vector<std::string> pairFolders; // folders in the result folder
    std::vector<std::string> pairs;       // accepted
    std::vector<std::string> dates;       // secondary dates
};

} // namespace

TEST(ExportState, PairFilterKeepsExportablePairs)
{
    // A has every selected burst folder (and one more); B lacks IW2 burst 2.
    const std::vector<ConvertCase> cases = {
        {"primary pairs and a pair of two secondaries", {P + "-" + A, A + "-" + P, P + "-" + B, A + "-" + B},
         {P + "-" + A, A + "-" + P, P + "-" + B, A + "-" + B}, {P + "-" + A, A + "-" + P}, {A}},
        {"missing pair folder dropped", {P + "-" + A, P + "-" + "20200616"}, {P + "-" + A}, {P + "-" + A}, {A}},
        {"empty lines skipped, CR LF accepted", {"", P + "-" + A + "\r", ""}, {P + "-" + A}, {P + "-" + A}, {A}},
        {"names that are not two dates never become paths",
         {"../" + P + "-" + A, P + "-" + A + "x", P + "/" + A, "2020051x-" + A, P + "-" + A},
         {P + "-" + A}, {P + "-" + A}, {A}},
    };
    // Each case gets a fresh TempDir, so folders made for one case cannot make a pair of another
    // case exportable.
    for (const ConvertCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string bursts = dir / "BurstInterferogram", list = dir / "intf";
        fs::create_directories(list);
        // A gets IW1 bursts 1 to 3 and IW2 burst 2, which covers the selection. B gets IW2 burst 3
        // but not burst 2, so every pair naming B is dropped, A-B included.
        make_bursts(bursts, A, 1, {1, 2, 3});
        make_bursts(bursts, A, 2, {2});
        make_bursts(bursts, B, 1, {2, 3});
        make_bursts(bursts, B, 2, {3});
        // A pair folder outside the result folder, reachable only through "..".
        fs::create_directories(dir.path() + "/" + P + "-" + A);
        // Only these folders exist under the list folder. A listed pair without one is dropped, as
        // the case with the later date shows.
        for (const std::string& f : c.pairFolders) fs::create_directories(list + "/" + f);
        std::string text;
        // Every line, empty ones included, is newline-terminated, so a "\r" from a case stays just
        // before the "\n" and exercises the CR LF handling.
        for (const std::string& l : c.lines) text += l + "\n";
        write_bytes(list + "/IntfListFormatConvert.txt", text);

        std::vector<std::string> pairs, dates;
        read_intf_list_convert(pairs, dates, P, bursts, list, 0, 1, selection_2_3());
        // In the first case A appears in three listed pairs, yet dates must hold it once: the
        // secondary dates carry no duplicates.
        EXPECT_EQ(pairs, c.pairs);
        EXPECT_EQ(dates, c.dates);
    }
}

TEST(ExportState, SecondaryDatesInOrderOfFirstAppearance)
{
    TempDir dir;
    const std::string bursts = dir / "b", list = dir / "intf";
    std::string text;
    // CR LF line ends and an order in which B appears before A.
    for (const std::string& pair : {P + "-" + B, A + "-" + B, P + "-" + A}) {
        fs::create_directories(list + "/" + pair);
        text += pair + "\r\n";
    }
    // Only IW1 bursts 2 and 3 exist for A and B, which matches iw1Only exactly.
    for (const std::string& d : {A, B}) make_bursts(bursts, d, 1, {2, 3});
    write_bytes(list + "/IntfListFormatConvert.txt", text);
    // Only IW1 is set, so IW2 and IW3 keep their defaults.
    BurstSelection iw1Only;
    iw1Only.IW1 = {false, true, true};
    std::vector<std::string> pairs, dates;
    read_intf_list_convert(pairs, dates, P, bursts, list, 0, 0, iw1Only);
    EXPECT_EQ(pairs, (std::vector<std::string>{P + "-" + B, A + "-" + B, P + "-" + A}));
    // Dates appear in the order of first appearance: P-B adds B, A-B adds A, and P-A adds nothing
    // new.
    EXPECT_EQ(dates, (std::vector<std::string>{B, A}));
}

TEST(ExportState, PairListRefusals)
{
    TempDir dir;
    const std::string list = dir / "intf";
    fs::create_directories(list + "/" + P + "-" + A);
    std::vector<std::string> pairs, dates;
    // No list file: no pair.
    read_intf_list_convert(pairs, dates, P, dir / "b", list, 0, 0, selection_2_3());
    EXPECT_TRUE(pairs.empty());
    // Only empty lines.
    write_bytes(list + "/IntfListFormatConvert.txt", "\r\n\n\r\n");
    EXPECT_EQ(error_text([&] { read_intf_list_convert(pairs, dates, P, dir / "b", list, 0, 0, selection_2_3()); }),
              "There is no interference in the above table.\nClick button \"Data Paths\" first.");
    // A secondary date without any burst-interferogram folder stops the preparation.
    write_bytes(list + "/IntfListFormatConvert.txt", P + "-" + A + "\n");
    EXPECT_EQ(error_text([&] { read_intf_list_convert(pairs, dates, P, dir / "b", list, 0, 0, selection_2_3()); }),
              "burst interferogram fold doesn't exist : " + (dir / "b") + "/" + A + " \n");
}

TEST(ExportState, BurstNumbersSkipOtherFolders)
{
    TempDir dir;
    // "notes" is not a burst folder and is skipped. "burst7" still yields 7 despite having fewer
    // digits.
    for (const char* name : {"burst010_51_20", "burst002_51_21", "notes", "burst7"}) fs::create_directories(dir / name);
    std::vector<int> numbers;
    list_burst_numbers(dir.path(), numbers);
    // The expected order {2, 10, 7} is that of the names sorted as text (burst002, burst010,
    // burst7), not the numerical order.
    EXPECT_EQ(numbers, (std::vector<int>{2, 10, 7}));
}

TEST(ExportState, RawGridReader)
{
    TempDir dir;
    const std::string path = dir / "grid.dat";
    // The six floats fill a 2 x 3 grid row by row, so value 3 (0.0) lands at [1][0] and value 5
    // (7.0) at [1][2].
    const float values[6] = {1.5f, -2.0f, 3.25f, 0.0f, 1e-3f, 7.0f};
    write_bytes(path, std::string(reinterpret_cast<const char*>(values), sizeof values));
    matrix<real4> grid(2, 3);
    read_binary_float(path, grid);
    EXPECT_EQ(grid[1][0], 0.0f);
    EXPECT_EQ(grid[0][2], 3.25f);
    EXPECT_EQ(grid[1][2], 7.0f);

    // A 3 x 3 grid needs 36 bytes but the file holds 24, so the read fails and the error names the
    // file.
    matrix<real4> larger(3, 3);
    EXPECT_NE(error_text([&] { read_binary_float(path, larger); }).find(path), std::string::npos);
    EXPECT_EQ(error_text([&] { read_binary_float(dir / "none.dat", grid); }),
              "can not open binary file :" + (dir / "none.dat") + "\n");
    // A grid with no lines is refused before the file is opened.
    matrix<real4> empty;
    EXPECT_EQ(error_text([&] { read_binary_float(path, empty); }), "for binary read, data.lines()<=0 \n");
}

// A project on a generated stack (geometry only), with the files the interferogram chain
// leaves: dem90.tif, burstcover.txt, pair folders and the burst-interferogram tree.
class PrepareProject : public ::testing::Test {
protected:
    // The generated stack is built once for the whole suite and shared through stack_. Its three
    // dates carry geometry only, with no SLC and no truth rasters.
    static void SetUpTestSuite()
    {
        s1sim::SimConfig config;
        config.dates = 3;
        config.write_slc = false;
        config.write_truth_rasters = false;
        stack_ = new testsupport::GeneratedStack(config);
    }
    static void TearDownTestSuite()
    {
        delete stack_;
        stack_ = nullptr;
    }
    // Each test gets its own work folder. The parameters point the export at that folder, at the
    // generator's primary and orbits, and at 2 x 8 looks.
    void SetUp() override
    {
        const s1sim::StackTruth& t = stack_->truth;
        out = work / "output";
        list = work / "intf";
        fs::create_directories(out);
        fs::create_directories(list);
        set_param("output_dir", out);
        set_param("outputIntfList_dir", list);
        set_param("masterdata_dir", t.primary_dir);
        set_param("preciseOrbitDir", t.orbit_dir);
        set_param("multi_az", "2");
        set_param("multi_rg", "8");
    }
    void makeChainFiles()
    {
        const s1sim::StackTruth& t = stack_->truth;
        fs::copy_file(t.dem_path, out + "/dem90.tif");
        // The burst cover and the burst folders of both secondaries carry the same selection, IW1
        // bursts 2 and 3 and IW2 burst 2, so both secondary dates pass.
        ASSERT_TRUE(write_burst_cover(list + "/burstcover.txt", selection_2_3()));
        for (int d = 1; d < 3; ++d) {
            make_bursts(out + "/BurstInterferogram", t.dates[d].date, 1, {2, 3});
            make_bursts(out + "/BurstInterferogram", t.dates[d].date, 2, {2});
        }
        const std::string p = t.dates[0].date, a = t.dates[1].date, b = t.dates[2].date;
        // The list names three pairs but only two folders exist, so p-b is expected to be dropped.
        for (const std::string& pair : {p + "-" + a, a + "-" + b}) fs::create_directories(list + "/" + pair);
        write_bytes(list + "/IntfListFormatConvert.txt", p + "-" + a + "\n" + a + "-" + b + "\n" + p + "-" + b + "\n");
    }
    static testsupport::GeneratedStack* stack_;
    TempDir work;
    std::string out, list;
};

testsupport::GeneratedStack* PrepareProject::stack_ = nullptr;

TEST_F(PrepareProject, GeometryOfTheProcessedBursts)
{
    makeChainFiles();
    PsExportState state;
    state.prepare_master_geometry();
    const s1sim::StackTruth& t = stack_->truth;
    const s1sim::SubswathTruth& iw1 = t.dates[0].subswaths[0];
    const s1sim::SubswathTruth& iw2 = t.dates[0].subswaths[1];
    const std::string p = t.dates[0].date, a = t.dates[1].date, b = t.dates[2].date;
    EXPECT_EQ(state.primaryDate, p);
    // p-b is missing here because it has no pair folder.
    EXPECT_EQ(state.pairNames, (std::vector<std::string>{p + "-" + a, a + "-" + b}));
    EXPECT_EQ(state.secondaryDates, (std::vector<std::string>{a, b}));
    EXPECT_EQ(state.demPath, out + "/dem90.tif");
    EXPECT_EQ(state.outputDir, out);
    EXPECT_EQ(state.outputIntfListDir, list);
    EXPECT_EQ(state.multiAz, 2);
    EXPECT_EQ(state.multiRg, 8);

    // The mosaic from the earliest start of the first selected bursts (burst 2 of IW1 and
    // IW2) to the latest end of the last ones (IW1 burst 3, IW2 burst 2), and from IW1's
    // near range to IW2's far range, as the generator wrote them.
    const BurstParams& m = state.primaryParams;
    const double dt = iw1.azimuth_time_interval_s, dr = iw1.range_pixel_spacing_m / kC;
    // Index 1 is burst 2, the first selected burst of both subswaths.
    const double start = std::min(iw1.burst_start_s[1], iw2.burst_start_s[1]);
    // The end is the later start of the last selected bursts (IW1 burst 3 at index 2, IW2 burst 2)
    // plus lines_per_burst - 1 line intervals.
    const double end = std::max(iw1.burst_start_s[2], iw2.burst_start_s[1]) + (iw1.lines_per_burst - 1) * dt;
    const double far = iw2.near_range_time_s + (iw2.samples_per_burst - 1) * iw2.range_pixel_spacing_m /
                                                   kC;
    EXPECT_NEAR(m.azimuthStart, start, 1e-9);
    EXPECT_NEAR(m.azimuthTimeInterval, dt, 1e-12);
    // The line count is the rounded span over dt, with no extra line added. For example, a span of
    // 2.998 s at dt = 0.002 s gives 1499.
    EXPECT_EQ(m.lines, static_cast<int>(std::lround((end - start) / dt)));
    EXPECT_NEAR(m.rangeStart, iw1.near_range_time_s, 1e-12);
    EXPECT_NEAR(m.rangeSampleTime, dr, 1e-15);
    EXPECT_EQ(m.samples, static_cast<int>(std::lround((far - iw1.near_range_time_s) / dr)));
    EXPECT_NEAR(m.wavelength, iw1.wavelength_m, 1e-12);

    // One orbit over the acquisition on the 10 s grid.
    const OrbitStateVectors& sv = state.primaryStateVectors;
    // At least eight vectors on a 10 s grid that starts before the mosaic's first line and ends
    // after its last.
    ASSERT_GE(sv.count, 8);
    EXPECT_LT(sv.time.front(), start);
    EXPECT_GT(sv.time.back(), end);
    for (int k = 1; k < sv.count; ++k) EXPECT_NEAR(sv.time[k] - sv.time[k - 1], 10.0, 1e-6);
}

TEST_F(PrepareProject, RefusalsLeaveThePreviousState)
{
    PsExportState state;
    // A sentinel value: each refusal below must leave it untouched.
    state.pairNames = {"kept"};
    // No dem90.tif: refused before any product is read (the primary folder is empty).
    set_param("masterdata_dir", work / "empty");
    EXPECT_EQ(error_text([&] { state.prepare_master_geometry(); }),
              "dem file don't be created in interf process :" + out + "/dem90.tif \n");
    set_param("masterdata_dir", stack_->truth.primary_dir);
    // dem90.tif is still missing at this point, yet the multilook message is expected, so the
    // multilook parameters are checked before the DEM file.
    set_param("multi_az", "x");
    EXPECT_EQ(error_text([&] { state.prepare_master_geometry(); }), "wrong multilook parameter \n");
    set_param("multi_az", "2");
    // No burst cover.
    fs::copy_file(stack_->truth.dem_path, out + "/dem90.tif");
    EXPECT_EQ(error_text([&] { state.prepare_master_geometry(); }),
              "can not open burstcoverpath : " + list + "/burstcover.txt \n");
    // No pair folder of the list.
    ASSERT_TRUE(write_burst_cover(list + "/burstcover.txt", selection_2_3()));
    // The primary is paired with this file's A, which has no pair folder under list, so no pair
    // survives. The expected message ends in a newline followed by a space.
    write_bytes(list + "/IntfListFormatConvert.txt", stack_->truth.dates[0].date + "-" + A + "\n");
    EXPECT_EQ(error_text([&] { state.prepare_master_geometry(); }), "no valid interfermetry pairs to process \n ");
    // After four refusals pairNames still holds the sentinel and primaryDate is unset.
    EXPECT_EQ(state.pairNames, std::vector<std::string>{"kept"});
    EXPECT_TRUE(state.primaryDate.empty());
}

TEST_F(PrepareProject, PairLoadingNeedsDateFolders)
{
    // The BurstInterferogram folder exists but is empty.
    fs::create_directories(out + "/BurstInterferogram");
    set_param("useDatethrs", "1");
    set_param("datethrs1", "0");
    set_param("datethrs2", "12");
    ExternalUI hub;
    EXPECT_EQ(error_text([&] { load_intf_pairs(&hub); }), "No folder found in: " + out + "/BurstInterferogram");
    // Because the refusal happens first, load_intf_pairs leaves no IntfList.txt behind.
    EXPECT_FALSE(file_exists(list + "/IntfList.txt"));
}
