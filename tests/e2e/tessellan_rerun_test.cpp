// Tessellan's run on Coregan's output for a generated stack of three dates with two
// bursts per subswath, once per case into its own result folder: the burst cover it
// writes follows Coregan's burst selection and the polygon drawn on the map; a continue
// run after a pair was added makes that pair alone, a reprocessing run every pair again;
// a burst cover that cannot be written fails the run; what the run records comes after
// the files it speaks for are on the disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "foundation/param_store.h"
#include "foundation/platform.h"
#include "interferogram/pair_list.h"
#include "tests/coregan_run.h"
#include "tests/rename_faults.h"
#include "tests/tessellan_run.h"

namespace fs = std::filesystem;
using testsupport::Recorder;

namespace {

class TessellanRerun : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s1sim::SimConfig c;
        c.dates = 3;
        c.bursts = 2;
        project_ = new testsupport::CoreganProject(c);
        Recorder coregan;
        project_->run(0, coregan);
    }
    static void TearDownTestSuite()
    {
        delete project_;
        project_ = nullptr;
    }
    // A fresh result folder; the pairs within `maxDays`, no mean maps, no geocoding;
    // Coregan's selection file selecting every burst.
    void SetUp() override
    {
        results_ = project_->stack.dir / ("intf_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::create_directories(results_);
        project_->set_tessellan_params(results_, 2, 8, 24);
        for (const char* key : {"meanAMP_flag", "meanCoh_flag", "geocode_flag"}) set_param(key, "0");
        select("1 1\r\n1 1\r\n1 1\r\n");
    }
    static void select(const std::string& lines)
    {
        testsupport::write_bytes(project_->outputDir + "/SystemOutputAoi.txt", lines);
    }
    static std::string date(int d) { return project_->stack.truth.dates[static_cast<std::size_t>(d)].date; }
    static std::string pair(int a, int b) { return date(a) + "-" + date(b); }
    std::string dint(int a, int b) const { return results_ + "/" + pair(a, b) + "/dint_multi.tif"; }
    static std::vector<std::string> shown(const Recorder& rec)
    {
        std::vector<std::string> lines;
        for (const std::string& c : rec.calls)
            if (c.rfind("appendShowText ", 0) == 0) lines.push_back(c.substr(15));
        return lines;
    }
    static bool contains(const std::vector<std::string>& lines, const std::string& text)
    {
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }

    static testsupport::CoreganProject* project_;
    std::string results_;
};
testsupport::CoreganProject* TessellanRerun::project_ = nullptr;

// The cover is Coregan's selection within the drawn polygon, whatever either selects
// outside the other.
TEST_F(TessellanRerun, BurstCoverIsCoreganSelectionWithinTheDrawnPolygon)
{
    const struct {
        const char* name;
        const char* coreganSelection;
        int drawnOverIw2Burst;  // -1: nothing drawn
        const char* cover;
    } cases[] = {
        {"IW2 and the second burst of IW3 selected", "0 0\r\n1 1\r\n0 1\r\n", -1, "2 0 0 \r\n2 1 1 \r\n2 0 1 \r\n"},
        {"IW2 selected, its first burst drawn", "0 0\r\n1 1\r\n0 0\r\n", 0, "2 0 0 \r\n2 1 0 \r\n2 0 0 \r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        select(c.coreganSelection);
        Recorder rec;
        if (c.drawnOverIw2Burst >= 0)
            rec.drawn_polygon = testsupport::drawn_over_iw2_burst(project_->stack.truth, c.drawnOverIw2Burst);
        testsupport::run_tessellan(0, rec);
        EXPECT_EQ(testsupport::file_bytes(results_ + "/burstcover.txt"), c.cover);
        EXPECT_TRUE(fs::is_regular_file(dint(1, 2)));
    }
}

// Continue after a pair was added to the list: the listed pairs done before are left as
// they were, the new one is made. Reprocessing then empties the done-list and makes
// every pair again.
TEST_F(TessellanRerun, ContinueMakesTheAddedPairAndReprocessingMakesEveryPair)
{
    set_param("datethrs2", "12");  // (0, 1) and (1, 2)
    Recorder first;
    testsupport::run_tessellan(0, first);
    const std::string list = results_ + "/IntfList.txt", doneList = results_ + "/ProcessedInterferograms.txt";
    const std::string key01 = date(0) + " " + date(1), key12 = date(1) + " " + date(2), key02 = date(0) + " " + date(2);
    ASSERT_EQ(read_text_lines(doneList), (std::vector<std::string>{key01, key12}));
    ASSERT_FALSE(fs::exists(dint(0, 2)));
    const auto time01 = fs::last_write_time(dint(0, 1)), time12 = fs::last_write_time(dint(1, 2));

    write_crlf_lines(list, {key01, key12, key02});
    Recorder added;
    testsupport::run_tessellan(1, added);
    const std::vector<std::string> addedLines = shown(added);
    EXPECT_TRUE(contains(addedLines, "  Existing interferometry pair : 1 of 3"));
    EXPECT_TRUE(contains(addedLines, "  Existing interferometry pair : 2 of 3"));
    EXPECT_TRUE(contains(addedLines, "  Process interferometry pair : 3 of 3"));
    EXPECT_FALSE(contains(addedLines, "  Process interferometry pair : 1 of 3"));
    EXPECT_FALSE(contains(addedLines, "  Process interferometry pair : 2 of 3"));
    EXPECT_EQ(fs::last_write_time(dint(0, 1)), time01);
    EXPECT_EQ(fs::last_write_time(dint(1, 2)), time12);
    ASSERT_TRUE(fs::is_regular_file(dint(0, 2)));
    EXPECT_EQ(read_text_lines(doneList), (std::vector<std::string>{key01, key12, key02}));

    const auto time02 = fs::last_write_time(dint(0, 2));
    set_param("datethrs2", "24");  // the list rebuilt: (0, 1), (0, 2), (1, 2)
    Recorder again;
    testsupport::run_tessellan(0, again);
    const std::vector<std::string> againLines = shown(again);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_TRUE(contains(againLines, "  Process interferometry pair : " + std::to_string(i) + " of 3")) << i;
        EXPECT_FALSE(contains(againLines, "  Existing interferometry pair : " + std::to_string(i) + " of 3")) << i;
    }
    EXPECT_GT(fs::last_write_time(dint(0, 1)), time01);
    EXPECT_GT(fs::last_write_time(dint(1, 2)), time12);
    EXPECT_GT(fs::last_write_time(dint(0, 2)), time02);
    EXPECT_EQ(read_text_lines(doneList), (std::vector<std::string>{key01, key02, key12}));
}

// Nothing the run records or hands on counts before the files it speaks for are on the
// disk. The pair list, the burst cover, the ESD offsets and the emptied done-list are each
// synced under
// their temporary name, renamed into place and their folder synced before the first
// pair's products are put in place; each pair's products are synced, renamed and their
// folder synced before the pair's line in the done-list is synced. List files that are
// links to a user's files elsewhere are replaced, the user's files left as they were.
TEST_F(TessellanRerun, ListsAndProductsAreOnTheDiskBeforeWhatCountsOnThem)
{
    const std::string users = project_->stack.dir / "users_files";
    fs::create_directories(users);
    const char* const lists[] = {"IntfList.txt", "burstcover.txt", "ProcessedInterferograms.txt"};
    for (const char* name : lists) {
        testsupport::write_bytes(users + "/" + name, "the user's own text");
        fs::create_symlink(users + "/" + name, results_ + "/" + name);
    }
    Recorder rec;
    testsupport::start_recording_file_calls();
    testsupport::run_tessellan(0, rec);
    const std::vector<std::string> calls = testsupport::stop_recording_file_calls();
    for (const char* name : lists) {
        EXPECT_EQ(testsupport::file_bytes(users + "/" + name), "the user's own text") << name;
        EXPECT_FALSE(fs::is_symlink(results_ + "/" + name)) << name;
    }

    const std::string dir = fs::canonical(results_).string();
    const std::size_t none = std::string::npos;
    const auto find = [&](const std::string& call, std::size_t from) {
        for (std::size_t k = from; k < calls.size(); ++k)
            if (calls[k] == call) return k;
        return none;
    };
    // A file put in place whole: synced under its temporary name, renamed, and its
    // folder synced after the rename. Returns when that folder sync came.
    const auto placed = [&](const std::string& folder, const std::string& name) {
        SCOPED_TRACE(folder + "/" + name);
        const std::string path = folder + "/" + name;
        const std::size_t renamed = find("rename " + path + ".part " + path, 0);
        const std::size_t synced = find("sync " + path + ".part", 0);
        const std::size_t folderSynced = renamed == none ? none : find("sync " + folder, renamed);
        EXPECT_NE(renamed, none);
        EXPECT_LT(synced, renamed);
        EXPECT_NE(folderSynced, none);
        return std::make_pair(renamed, folderSynced);
    };
    std::size_t listsOnDisk = 0;
    for (const char* name : lists) listsOnDisk = std::max(listsOnDisk, placed(dir, name).second);
    // The ESD offsets of every subswath, which the stitching reads back.
    int offsetFiles = 0;
    for (const std::string& call : calls) {
        const std::size_t to = call.rfind(' ');
        const std::string target = call.substr(to + 1);
        if (call.rfind("rename ", 0) != 0 || target.size() < 10 || target.compare(target.size() - 10, 10, "offset.txt"))
            continue;
        ++offsetFiles;
        listsOnDisk = std::max(listsOnDisk, placed(path_dirname(target), path_filename(target)).second);
    }
    EXPECT_EQ(offsetFiles, 12); // alloffset.txt and offset.txt of 3 subswaths of the 2 secondary dates

    const std::vector<IntfPair> pairs = read_intf_list(results_ + "/IntfList.txt");
    ASSERT_EQ(pairs.size(), 3u);
    EXPECT_EQ(read_text_lines(results_ + "/ProcessedInterferograms.txt").size(), pairs.size());
    std::size_t record = 0;
    for (const IntfPair& p : pairs) {
        const std::string pairDir = dir + "/" + std::to_string(p.date1) + "-" + std::to_string(p.date2);
        std::size_t productsOnDisk = 0;
        for (const char* product : {"dint_multi.tif", "coh_multi.tif", "dint_filter.tif"}) {
            const auto [renamed, folderSynced] = placed(pairDir, product);
            EXPECT_LT(listsOnDisk, renamed) << product;
            productsOnDisk = std::max(productsOnDisk, folderSynced);
        }
        // The pair's line: the next sync of the done-list.
        record = find("sync " + dir + "/ProcessedInterferograms.txt", record + 1);
        ASSERT_NE(record, none) << pairDir;
        EXPECT_LT(productsOnDisk, record) << pairDir;
    }
}

// The unwrapping and stacking read the burst cover back: a run that cannot write it
// fails there, before any pair.
TEST_F(TessellanRerun, BurstCoverThatCannotBeWrittenFailsTheRun)
{
    const std::string cover = results_ + "/burstcover.txt";
    fs::create_directories(cover);  // a folder where the file belongs
    Recorder rec;
    EXPECT_EQ(testsupport::error_text([&] { testsupport::run_tessellan(0, rec); }),
              "can not create burstcoverpath : " + cover + " \n");
    EXPECT_FALSE(fs::exists(dint(0, 1)));
    EXPECT_FALSE(contains(shown(rec), "Done!\n"));
}

} // namespace
