// Burst cover file, first/last subswath, burst folders, and the primary bursts with
// Coregan's burst-selection file on a synthetic date.
#include <gtest/gtest.h>

#include <QObject>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "foundation/external_ui.h"
#include "foundation/param_store.h"
#include "interferogram/burst_cover.h"
#include "interferogram/burst_folders.h"
#include "tests/generated_stack.h"
#include "tests/test_support.h"

namespace {

// Tests the burst cover text format, the burst-folder helpers and the loading of the primary's
// burst selection. write_burst_cover and read_burst_cover are checked by a round trip and by
// hand-written files holding one line per subswath: a count, then 0/1 flags.
// selected_burst_folders is checked on folders named burst<number>_<mm>_<ss> against a flag list.
// The PrimaryBursts suite generates a one-date, three-burst stack once and points masterdata_dir
// and output_dir at it before each case. A Recorder captures what load_master_bursts sends to an
// ExternalUI. slurp and put work in binary so CR LF line ends pass unchanged.
std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(BurstCover, WriteReadRoundTripKeepsEveryList)
{
    testsupport::TempDir dir;
    BurstSelection sel;
    sel.IW1 = {true, false, true};
    sel.IW3 = {false, true};
    ASSERT_TRUE(write_burst_cover(dir / "burstcover.txt", sel));
    // Each line is the count, then each flag followed by a space, ending in " \r\n". IW1 {1,0,1}
    // becomes "3 1 0 1 \r\n", and the empty IW2 becomes "0 \r\n".
    EXPECT_EQ(slurp(dir / "burstcover.txt"), "3 1 0 1 \r\n0 \r\n2 0 1 \r\n");
    BurstSelection back;
    ASSERT_TRUE(read_burst_cover(dir / "burstcover.txt", back));
    EXPECT_EQ(back.IW1, sel.IW1);
    EXPECT_TRUE(back.IW2.empty());
    EXPECT_EQ(back.IW3, sel.IW3);
    // A path in a folder that does not exist makes the writer return false rather than throw.
    EXPECT_FALSE(write_burst_cover(dir / "missing/burstcover.txt", sel));
}

TEST(BurstCover, ReaderStopsAtTheEndOfTheDataAndRefusesAnEmptyCover)
{
    testsupport::TempDir dir;
    struct Case {
        const char* text;
        std::vector<bool> iw1, iw2, iw3;
    } cases[] = {
        {"2 1 1\n1 0\n3 0 0 1\n", {true, true}, {false}, {false, false, true}},
        // A huge count: the flags that are there, no more.
        {"2000000000 0 1 7\n", {false, true, true}, {}, {}},
        // A value that is not a number reads as 0.
        {"3 1 x 1\n0\n0\n", {true, false, true}, {}, {}},
    };
    // In the second case the count 2000000000 far exceeds the three values present. The reader
    // keeps only those three, reads 7 as a true flag, and leaves IW2 and IW3 empty.
    for (const Case& c : cases) {
        put(dir / "c.txt", c.text);
        BurstSelection s;
        ASSERT_TRUE(read_burst_cover(dir / "c.txt", s)) << c.text;
        EXPECT_EQ(s.IW1, c.iw1) << c.text;
        EXPECT_EQ(s.IW2, c.iw2) << c.text;
        EXPECT_EQ(s.IW3, c.iw3) << c.text;
    }
    // An empty file, three zero counts, or a count of 5 with no flags all give the same "lists no
    // burst" error.
    for (const char* empty : {"", "0\n0\n0\n", "5\n"}) {
        put(dir / "e.txt", empty);
        BurstSelection s;
        EXPECT_EQ(testsupport::error_text([&] { read_burst_cover(dir / "e.txt", s); }),
                  "the burst cover file " + (dir / "e.txt") + " lists no burst \n");
    }
    BurstSelection s;
    // A file that cannot be opened gives a different message, naming the path.
    EXPECT_EQ(testsupport::error_text([&] { read_burst_cover(dir / "none.txt", s); }),
              "can not open burstcoverpath : " + (dir / "none.txt") + " \n");
}

TEST(BurstCover, FirstAndLastSubswath)
{
    struct Case {
        std::vector<bool> iw1, iw2, iw3;
        bool found;
        int first, last;
    } cases[] = {
        {{false, false}, {false, true}, {false}, true, 1, 1},
        {{true}, {false}, {false, true}, true, 0, 2},
        {{}, {true}, {true}, true, 1, 2},
        {{false}, {false}, {}, false, -7, -9},
    };
    // first and last are the 0-based subswaths holding any true flag; IW1 {true} with IW3 {false,
    // true} gives 0 and 2. With no true flag the function returns false, and the -7/-9 starting
    // values show it leaves both outputs untouched.
    for (const Case& c : cases) {
        BurstSelection s;
        s.IW1 = c.iw1, s.IW2 = c.iw2, s.IW3 = c.iw3;
        int first = -7, last = -9;
        EXPECT_EQ(first_last_subswath(first, last, s), c.found);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(last, c.last);
    }
}

TEST(BurstFolders, NumbersAndSelection)
{
    // The number is read from the digits after "burst", so "burst007_12_59" gives 7 and a name
    // with a backslash separator and no suffix works too.
    EXPECT_EQ(burst_number_from_folder("/a/b/burst007_12_59"), 7);
    EXPECT_EQ(burst_number_from_folder("x\\burst12"), 12);
    // No digits, a non-digit after "burst", a name too short, or another prefix all raise the same
    // error.
    for (const char* bad : {"/a/.Temp", "/a/burst_01_02", "/a/burstx1_01_02", "/a/bur", "/a/image001_01_02"})
        EXPECT_EQ(testsupport::error_text([&] { burst_number_from_folder(bad); }),
                  std::string("not a burst folder (burst<number>_<mm>_<ss>): ") + bad + " \n");

    testsupport::TempDir dir;
    // burst001 is created too, so the selection has a folder to drop; it is created last but is
    // not among the results.
    for (const char* name : {"burst003_10_01", "burst004_10_04", "burst006_10_09", "burst001_09_58"})
        std::filesystem::create_directories(dir / name);
    // Flag k selects burst k + 1, so bursts 3, 4 and 6 are kept and burst 1 is dropped. The
    // results come back in burst-number order.
    const std::vector<bool> flags = {false, false, true, true, false, true};
    const std::vector<BurstFolder> kept = selected_burst_folders(dir.path(), flags);
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0].number, 3);
    EXPECT_EQ(kept[1].path, dir / "burst004_10_04");
    EXPECT_EQ(kept[2].number, 6);
    // A folder numbered beyond the selection is an error, not a read past its end.
    EXPECT_EQ(testsupport::error_text([&] { selected_burst_folders(dir.path(), {true, true, true}); }),
              "burst folder " + (dir / "burst004_10_04") + " lies outside the 3 bursts of the selection \n");
}

// What the window receives from load_master_bursts.
struct Recorder {
    // footprints keeps only the last list sent with addPolygin, coloured collects every id passed
    // to changePolyginColor, and log collects every appendShowText line.
    std::vector<burst_geo> footprints;
    std::vector<int> coloured;
    std::vector<std::string> log;
    explicit Recorder(ExternalUI& ui)
    {
        // The signals are overloaded, so qOverload picks the one with these argument types.
        QObject::connect(&ui, qOverload<std::vector<burst_geo>>(&ExternalUI::addPolygin),
                         [this](std::vector<burst_geo> v) { footprints = v; });
        QObject::connect(&ui, qOverload<int, QString, double>(&ExternalUI::changePolyginColor),
                         [this](int i, QString, double) { coloured.push_back(i); });
        QObject::connect(&ui, &ExternalUI::appendShowText, [this](QString t) { log.push_back(t.toStdString()); });
    }
};

class PrimaryBursts : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s1sim::SimConfig c;
        c.dates = 1;
        c.bursts = 3;
        c.write_slc = false;
        c.write_truth_rasters = false;
        // Grid rows exactly at the burst starts (the footprint check below compares the
        // first-line corners with grid points).
        c.grid_row_offset_s = 0;
        stack_ = std::make_unique<testsupport::GeneratedStack>(c);
    }
    static void TearDownTestSuite() { stack_.reset(); }
    // Each case recreates out_ and resets both parameters, because other cases delete
    // SystemOutputAoi.txt or clear output_dir.
    void SetUp() override
    {
        out_ = stack_->dir / "out";
        std::filesystem::create_directories(out_);
        set_param("masterdata_dir", stack_->truth.primary_dir);
        set_param("output_dir", out_);
    }
    static std::unique_ptr<testsupport::GeneratedStack> stack_;
    std::string out_;
};
std::unique_ptr<testsupport::GeneratedStack> PrimaryBursts::stack_;

TEST_F(PrimaryBursts, SelectionFileFillsTheSharedSelectionAndColoursTheBursts)
{
    put(out_ + "/SystemOutputAoi.txt", "1 0 1\r\n\r\n0 1\r\n");
    ExternalUI ui;
    Recorder rec(ui);
    SharedBurstSelection shared;
    load_master_bursts(&ui, shared);
    const BurstSelection s = shared.get();
    EXPECT_EQ(s.IW1, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(s.IW2, (std::vector<bool>{false})); // an empty line is one flag 0
    EXPECT_EQ(s.IW3, (std::vector<bool>{false, true}));
    // The coloured ids are subswath * 3 + burst of the true flags: IW1 bursts 0 and 2 give 0 and
    // 2, and IW3 burst 1 gives 2 * 3 + 1 = 5.
    EXPECT_EQ(rec.coloured, (std::vector<int>{0, 2, 5}));

    // Nine footprints, ids in order; the corners are the generator's own ground points.
    ASSERT_EQ(rec.footprints.size(), 9u);
    for (int k = 0; k < 9; ++k) EXPECT_EQ(rec.footprints[k].id, k);
    for (int sw = 0; sw < 3; ++sw) {
        const s1sim::SubswathTruth& t = stack_->truth.dates[0].subswaths[sw];
        for (int b = 0; b < 3; ++b) {
            const burst_geo& g = rec.footprints[sw * 3 + b];
            // The generator's grid has a row at every burst start, with its first and last
            // columns at the near and far range: the first-line corners are grid points.
            const std::size_t row = static_cast<std::size_t>(b * t.grid_cols);
            const std::size_t lastCol = row + static_cast<std::size_t>(t.grid_cols - 1);
            // This holds only because the suite set grid_row_offset_s to 0.
            ASSERT_NEAR(t.grid_time_s[row], t.burst_start_s[b], 1e-9);
            EXPECT_NEAR(g.lat1, t.grid_lat_deg[row], 2e-5);
            EXPECT_NEAR(g.lon1, t.grid_lon_deg[row], 2e-5);
            EXPECT_NEAR(g.lat2, t.grid_lat_deg[lastCol], 2e-5);
            EXPECT_NEAR(g.lon2, t.grid_lon_deg[lastCol], 2e-5);
            // end = 3 * grid_cols is the first column of row 3, the row after the third burst's
            // start row.
            if (b == 2) { // the last burst ends on the grid's last row
                const std::size_t end = static_cast<std::size_t>(3 * t.grid_cols);
                EXPECT_NEAR(g.lat4, t.grid_lat_deg[end], 2e-5);
                EXPECT_NEAR(g.lon3, t.grid_lon_deg[end + static_cast<std::size_t>(t.grid_cols - 1)], 2e-5);
            }
        }
    }
    // A successful load writes nothing to the log.
    EXPECT_TRUE(rec.log.empty());
}

// Without a report hub the selection is read all the same; a missing file is the same
// error.
TEST_F(PrimaryBursts, WithoutAHubTheSelectionIsReadAllTheSame)
{
    put(out_ + "/SystemOutputAoi.txt", "1 0 1\r\n0 0 0\r\n0 1 0\r\n");
    SharedBurstSelection shared;
    load_master_bursts(nullptr, shared);
    const BurstSelection s = shared.get();
    EXPECT_EQ(s.IW1, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(s.IW2, (std::vector<bool>{false, false, false}));
    EXPECT_EQ(s.IW3, (std::vector<bool>{false, true, false}));
    // Once the file is deleted, even a load without a hub throws the same message.
    std::filesystem::remove(out_ + "/SystemOutputAoi.txt");
    EXPECT_EQ(testsupport::error_text([&] { load_master_bursts(nullptr, shared); }),
              "Please check if the OUTPUT path is correct. \nIf it is correct, the files \"SystemOutputAoi.txt\" in it "
              "have been deleted, \nplease use \"Coregan\" to re-process.");
}

TEST_F(PrimaryBursts, MissingSelectionFileLogsAndThrows)
{
    std::filesystem::remove(out_ + "/SystemOutputAoi.txt");
    ExternalUI ui;
    Recorder rec(ui);
    SharedBurstSelection shared;
    BurstSelection before;
    before.IW1 = {true};
    shared.set(before);
    EXPECT_EQ(testsupport::error_text([&] { load_master_bursts(&ui, shared); }),
              "Please check if the OUTPUT path is correct. \nIf it is correct, the files \"SystemOutputAoi.txt\" in it "
              "have been deleted, \nplease use \"Coregan\" to re-process.");
    // With a hub, the failure is also logged as the file's path followed by "--Open failed!".
    EXPECT_EQ(rec.log, (std::vector<std::string>{out_ + "/SystemOutputAoi.txt--Open failed!"}));
    EXPECT_EQ(rec.footprints.size(), 9u); // the map has them before the failure
    // The selection set before the call is cleared by the failed load, not left in place.
    EXPECT_TRUE(shared.get().IW1.empty());

    // With output_dir empty, the error asks for that parameter instead of naming the missing file.
    set_param("output_dir", "");
    EXPECT_EQ(testsupport::error_text([&] { load_master_bursts(&ui, shared); }),
              "Please select the corresponding path of \"output_dir\"");
}

} // namespace
