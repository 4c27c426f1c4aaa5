// Tessellan's run on Coregan's output for a generated stack of three dates with two
// bursts per subswath, once per case into its own result folder: the burst cover it
// writes follows Coregan's burst selection and the polygon drawn on the map; a continue
// run after a pair was added makes that pair alone, a reprocessing run every pair again;
// a burst cover that cannot be written fails the run; what the run records comes after
// the files it speaks for are on the disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "apps/tessellan/stacking.h"
#include "apps/tessellan/unwrap_task.h"
#include "foundation/files.h"
#include "foundation/gdal_image.h"
#include "foundation/param_store.h"
#include "foundation/pending_files.h"
#include "foundation/platform.h"
#include "interferogram/geocode.h"
#include "interferogram/pair_list.h"
#include "interferogram/unwrap.h"
#include "tests/coregan_run.h"
#include "tests/raster_test_io.h"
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
    // One pair, (0, 2), of the bursts of IW2.
    static void one_pair()
    {
        set_param("datethrs1", "13");
        select("0 0\r\n1 1\r\n0 0\r\n");
    }
    // Every file the runs wrote, with its bytes: those of the result folder and the ESD
    // offsets beside Coregan's bursts (not the folder's hidden-name list, which is no
    // product).
    std::map<std::string, std::string> written_files() const
    {
        std::map<std::string, std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(results_))
            if (e.is_regular_file() && e.path().filename() != ".hidden")
                files[e.path().string()] = testsupport::file_bytes(e.path().string());
        for (const auto& e : fs::recursive_directory_iterator(project_->outputDir + "/BurstInterferogram"))
            if (e.is_regular_file() && (e.path().filename() == "offset.txt" || e.path().filename() == "alloffset.txt"))
                files[e.path().string()] = testsupport::file_bytes(e.path().string());
        return files;
    }
    // Each file of `before` is there and whole: a raster or picture reads to its last
    // block (or is as it was, when it was cut short before), a KML ends with its closing
    // element, any other file holds its earlier bytes (the done-list may also be empty:
    // reprocessing empties it before the first pair).
    void expect_whole(const std::map<std::string, std::string>& before) const
    {
        const std::string doneList = results_ + "/ProcessedInterferograms.txt";
        for (const auto& [path, bytes] : before) {
            SCOPED_TRACE(path);
            ASSERT_TRUE(fs::is_regular_file(path));
            const std::string ext = fs::path(path).extension().string();
            std::string why;
            if (ext == ".tif" || ext == ".png")
                EXPECT_TRUE(raster_is_whole(path, why) || testsupport::file_bytes(path) == bytes) << why;
            else if (ext == ".kml")
                EXPECT_NE(testsupport::file_bytes(path).find("</kml>"), std::string::npos);
            else if (path == doneList && testsupport::file_bytes(path).empty())
                continue;
            else
                EXPECT_EQ(testsupport::file_bytes(path), bytes);
        }
    }
    // The names a commit works with that are left in the result folder.
    std::vector<std::string> pending_names() const
    {
        std::vector<std::string> left;
        for (const auto& e : fs::recursive_directory_iterator(results_))
            if (is_pending_file_name(e.path().filename().string())) left.push_back(e.path().string());
        return left;
    }
    // What an error about a failing sync of `synced` names: the file written (its
    // temporary's or its journal's sync), or a file of the folder (the folder's sync, or
    // the sync of the folder's hidden-name list, kept for the file being written).
    static std::string named_by_failure(const std::string& synced)
    {
        std::string named = synced;
        if (named.size() > 5 && named.compare(named.size() - 5, 5, ".part") == 0) named.resize(named.size() - 5);
        if (fs::is_directory(named)) return named + "/";
        if (path_filename(named) == ".hidden") return path_dirname(named) + "/";
        return named;
    }
    // The window's "Unwrap" of the pair (0, 2) with the stand-in unwrapper, the mask made
    // from the coherence, the unwrapped phase geocoded.
    void unwrap(Recorder& rec) const
    {
        const MosaicGeometry g = prepareMosaicGeometry(results_, get_param("masterdata_dir"),
                                                       get_param("preciseOrbitDir"), "2", "8");
        auto hub = std::make_shared<ExternalUI>();
        testsupport::connect_all(*hub, rec);
        UnwrapJob job;
        job.pairName = pair(0, 2);
        job.cohThreshold = 0.3;
        job.maskMode = static_cast<int>(UnwrapMaskMode::Threshold);
        job.hub = hub;
        job.state = std::make_shared<PairRunState>();
        job.mosaic = g.primary.mosaic;
        job.orbit = g.primary.orbit;
        job.outputIntfDir = results_;
        job.multiAz = 2;
        job.multiRg = 8;
        job.dem = run_dems().geocoding;
        job.totalPairs = 1;
        job.unwrapper = testsupport::bin_dir() + "/fake_unwrapper";
        ASSERT_TRUE(job.state->begin());
        testsupport::run_on_worker(rec, [&] { unwrapTask(job); });
    }
    // The window's "Stacking" of the pair (0, 2).
    void stack(Recorder& rec) const
    {
        ExternalUI hub;
        testsupport::connect_all(hub, rec);
        StackingJob job;
        job.workList = {pair(0, 2)};
        job.outputIntfDir = results_;
        testsupport::run_on_worker(rec, [&] { stackingTask(job, &hub); });
    }
    // The messages of a task.
    static std::vector<std::string> prompts(const Recorder& rec)
    {
        std::vector<std::string> out;
        for (const std::string& c : rec.calls)
            if (c.rfind("setMessageBoxInfo Prompt: ", 0) == 0) out.push_back(c.substr(26));
        return out;
    }
    // The line of a reader that rolled back such a set.
    static std::string rolled_back(const std::string& folder, const std::vector<std::string>& names)
    {
        std::string line = "A commit cut short in " + folder + " was rolled back; these files are as they were before it: ";
        for (std::size_t k = 0; k < names.size(); ++k) line += (k ? ", " : "") + names[k];
        return line;
    }
    // The path of the nth sync (from 1) of the noted calls whose path holds `part`.
    static std::string nth_sync(const std::vector<std::string>& calls, const std::string& part, int nth)
    {
        for (const std::string& c : calls) {
            const std::size_t space = c.find(' ');
            const std::string kind = c.substr(0, space), path = c.substr(space + 1);
            if ((kind == "sync" || kind == "syncfs") && path.find(part) != std::string::npos && --nth == 0) return path;
        }
        return "<none>";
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
// folder synced before the done-list with the pair's line is synced. List files that are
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
    // The done-list is replaced whole at each record; the first replacement empties it.
    const std::string doneList = dir + "/ProcessedInterferograms.txt";
    std::size_t record = find("rename " + doneList + ".part " + doneList, 0);
    for (const IntfPair& p : pairs) {
        const std::string pairDir = dir + "/" + std::to_string(p.date1) + "-" + std::to_string(p.date2);
        std::size_t productsOnDisk = 0;
        for (const char* product : {"dint_multi.tif", "coh_multi.tif", "dint_filter.tif"}) {
            const auto [renamed, folderSynced] = placed(pairDir, product);
            EXPECT_LT(listsOnDisk, renamed) << product;
            productsOnDisk = std::max(productsOnDisk, folderSynced);
        }
        // The pair's line: the next sync of a new done-list.
        record = find("sync " + doneList + ".part", record + 1);
        ASSERT_NE(record, none) << pairDir;
        EXPECT_LT(productsOnDisk, record) << pairDir;
    }
}

// The pairs' products are committed beside the next steps; the mean coherence, which
// reads the pairs' coherence under its own names, waits for them. Held at the sync of the
// pair's coherence (its commit not yet renamed in), the run does not compute the mean
// before it is let go; once let go, it ends with the mean of the one pair: its coherence.
TEST_F(TessellanRerun, MeanCoherenceWaitsForThePairsToBeInPlace)
{
    one_pair();
    set_param("meanCoh_flag", "1");
    const std::string pairDir = fs::canonical(results_).string() + "/" + pair(0, 2);
    testsupport::arm_file_fault(testsupport::kSyncCall, 1, testsupport::RenameFault::Hold, pairDir + "/coh_multi.tif");
    bool held = false;
    std::thread release([&held] {
        held = testsupport::wait_until_held();
        // Time for the run to reach the mean coherence, were it not to wait.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        testsupport::release_held_rename();
    });
    Recorder rec;
    const std::string error = testsupport::error_text([&] { testsupport::run_tessellan(0, rec); });
    release.join();
    testsupport::disarm_file_fault();
    EXPECT_TRUE(held);
    EXPECT_EQ(error, "<no exception>");
    EXPECT_TRUE(contains(shown(rec), "Done!\n"));
    const matrix<real4> coh = testsupport::read_float(pairDir + "/coh_multi.tif");
    const matrix<real4> mean = testsupport::read_float(results_ + "/meanCOH_multi.tif");
    ASSERT_EQ(mean.size(), coh.size());
    EXPECT_TRUE(std::equal(coh.begin(), coh.end(), mean.begin()));
}

// A sync that fails (EIO) anywhere in a run over earlier results fails it, with a message
// naming the file, and loses no file that was there: each is the earlier one or the new
// one, whole. The next run ends with every file whole, the pair listed and nothing a
// commit left behind. Swept over every sync of Tessellan's reprocessing run (the lists,
// the ESD offsets, the pair's products, the done-list's record, the mean maps), which
// then does not say "Done!"; of the unwrapping of the pair whose unwrapped phase a crash
// cut short (the mask, the unwrapped phase, its geocoded copy), which then does not count
// the pair as unwrapped; and of the stacking over an earlier stack (Stacking.tif and its
// geocoded copy), which then does not say it completed. (One pair, the bursts of IW2,
// mean maps on.)
TEST_F(TessellanRerun, FailingSyncFailsTheRunAndLosesNoEarlierFile)
{
    one_pair();
    for (const char* key : {"meanAMP_flag", "meanCoh_flag"}) set_param(key, "1");
    Recorder first, unwrapped, stacked;
    testsupport::run_tessellan(0, first);
    unwrap(unwrapped);
    stack(stacked);
    ASSERT_TRUE(contains(prompts(stacked), "Calculation completed!"));
    const std::string doneList = results_ + "/ProcessedInterferograms.txt";
    const std::string listed = testsupport::file_bytes(doneList);
    ASSERT_EQ(listed, date(0) + " " + date(2) + "\r\n");
    const std::string phase = results_ + "/" + pair(0, 2) + "/unwrap_pha.tif";
    const std::string part = fs::canonical(project_->stack.dir.path()).string() + "/";

    // A task's run: whether it ended whole, and the errors it reported.
    struct Outcome {
        bool whole = false;
        std::vector<std::string> errors;
    };
    const auto processing = [&](int mode) {
        Recorder rec;
        Outcome o;
        const std::string error = testsupport::error_text([&] { testsupport::run_tessellan(mode, rec); });
        if (error != "<no exception>") o.errors.push_back(error);
        o.whole = contains(shown(rec), "Done!\n");
        return o;
    };
    const auto task = [&](bool unwrapping, const std::string& success) {
        Recorder rec;
        unwrapping ? unwrap(rec) : stack(rec);
        Outcome o;
        // Any message but the one of success and the unwrapping's counts is an error.
        for (const std::string& m : prompts(rec)) {
            if (m == success)
                o.whole = true;
            else if (m.find(" interferograms unwrapped!\n") == std::string::npos)
                o.errors.push_back(m);
        }
        return o;
    };
    const std::string unwrappedOne = "1 interferograms unwrapped!\n0 other interferograms failed or already exist!";
    const struct {
        const char* name;
        std::function<void()> prepare;  // what an earlier run left for the task to redo
        std::function<Outcome()> run, next;
    } tasks[] = {
        {"processing", [] {}, [&] { return processing(0); }, [&] { return processing(1); }},
        {"unwrapping", [&] { fs::resize_file(phase, fs::file_size(phase) / 2); },
         [&] { return task(true, unwrappedOne); }, [&] { return task(true, unwrappedOne); }},
        {"stacking", [] {}, [&] { return task(false, "Calculation completed!"); },
         [&] { return task(false, "Calculation completed!"); }},
    };
    for (const auto& t : tasks) {
        SCOPED_TRACE(t.name);
        t.prepare();
        testsupport::arm_file_fault(testsupport::kSyncCall, 100000, testsupport::RenameFault::Fail, part);
        const Outcome counted = t.run();
        const int syncs = testsupport::disarm_file_fault();
        ASSERT_TRUE(counted.whole);
        ASSERT_GE(syncs, 4);
        for (int k = 1; k <= syncs; ++k) {
            SCOPED_TRACE(k);
            t.prepare();
            const std::map<std::string, std::string> before = written_files();
            testsupport::arm_file_fault(testsupport::kSyncCall, k, testsupport::RenameFault::Fail, part);
            testsupport::start_recording_file_calls();
            const Outcome failed = t.run();
            const std::vector<std::string> calls = testsupport::stop_recording_file_calls();
            testsupport::disarm_file_fault();
            const std::string synced = nth_sync(calls, part, k), named = named_by_failure(synced);
            if (synced == "<none>") {
                // Fewer syncs than the counted run's: the unwrapping's work folder was
                // still named in the hidden-name list (an earlier failure to take its
                // mark off), which then needs no new list. Nothing failed.
                EXPECT_TRUE(failed.whole);
                continue;
            }
            EXPECT_EQ(std::count_if(failed.errors.begin(), failed.errors.end(),
                                    [&](const std::string& e) { return e.find(named) != std::string::npos; }),
                      1)
                << synced;
            // The unwrapping's last step, the hidden mark of its emptied work folder taken
            // off, may fail after the pair is unwrapped: reported, the pair counted.
            if (path_filename(synced) != ".hidden.part" || std::string(t.name) != "unwrapping")
                EXPECT_FALSE(failed.whole);
            expect_whole(before);

            const Outcome next = t.next();
            EXPECT_EQ(next.errors, std::vector<std::string>{});
            expect_whole(before);
            EXPECT_EQ(testsupport::file_bytes(doneList), listed);
            EXPECT_EQ(pending_names(), std::vector<std::string>{});
        }
    }
}

// Continue with a listed pair whose filtered phase a crash cut short: the pair is taken
// off the done-list before its first product is replaced, so that a run that fails
// between its commits (here the new filtered phase cannot be put in place) leaves it
// unlisted, new stitched products beside the old filtered phase; the next run makes it
// again and lists it once more.
TEST_F(TessellanRerun, PairMadeAgainIsOffTheDoneListUntilItsProductsAreInPlace)
{
    one_pair();
    Recorder first;
    testsupport::run_tessellan(0, first);
    const std::string doneList = results_ + "/ProcessedInterferograms.txt", key = date(0) + " " + date(2);
    const std::string filter = fs::canonical(results_).string() + "/" + pair(0, 2) + "/dint_filter.tif";
    ASSERT_EQ(read_text_lines(doneList), std::vector<std::string>{key});
    fs::resize_file(filter, fs::file_size(filter) / 2);

    testsupport::arm_rename_fault(1, testsupport::RenameFault::Fail, filter + ".part");
    Recorder failing;
    const std::string error = testsupport::error_text([&] { testsupport::run_tessellan(1, failing); });
    testsupport::disarm_rename_fault();
    EXPECT_NE(error.find(filter), std::string::npos) << error;
    EXPECT_TRUE(contains(shown(failing), "  Process interferometry pair : 1 of 1"));
    EXPECT_EQ(read_text_lines(doneList), std::vector<std::string>{});

    Recorder next;
    testsupport::run_tessellan(1, next);
    EXPECT_TRUE(contains(shown(next), "  Process interferometry pair : 1 of 1"));
    EXPECT_TRUE(contains(shown(next), "Done!\n"));
    std::string why;
    EXPECT_TRUE(raster_is_whole(filter, why)) << why;
    EXPECT_EQ(read_text_lines(doneList), std::vector<std::string>{key});
}

// A commit of Coregan's cut short by a kill in a burst folder of the pair's secondary
// date (the products of another date put in, its journal left): Tessellan's run rolls it
// back before it reads the folder, says so in its log and the pane, and stitches the pair
// from the whole earlier set, as the run before it did.
TEST_F(TessellanRerun, CommitCutShortInABurstFolderIsRolledBackBeforeItIsRead)
{
    one_pair();
    Recorder first;
    testsupport::run_tessellan(0, first);
    const std::string pairDir = results_ + "/" + pair(0, 2);
    const matrix<complr4> dint = testsupport::read_complex(pairDir + "/dint_multi.tif");
    const matrix<real4> coh = testsupport::read_float(pairDir + "/coh_multi.tif");

    // The second burst folder of IW2 of date 2, and the same burst of date 1.
    const auto second_burst = [&](int d) {
        std::vector<std::string> folders;
        list_folder_paths(project_->outputDir + "/BurstInterferogram/" + date(d) + "/subswath2", folders);
        return folders.at(1);
    };
    const std::string interrupted = second_burst(2), other = second_burst(1);
    // The set in Coregan's order: the interferogram first.
    std::vector<std::string> names = {"dint1.tif", "coh.tif", "DopplerRate.dat"};
    for (const auto& e : fs::directory_iterator(interrupted))
        if (e.path().extension() == ".meta") names.push_back(e.path().filename().string());
    ASSERT_EQ(names.size(), 4u);
    std::map<std::string, std::string> whole, foreign;
    for (const std::string& name : names) {
        whole[name] = testsupport::file_bytes(interrupted + "/" + name);
        const std::string ext = fs::path(name).extension().string();
        for (const auto& e : fs::directory_iterator(other))
            if (e.path().extension() == ext) foreign[name] = testsupport::file_bytes(e.path().string());
    }
    ASSERT_NO_FATAL_FAILURE(testsupport::kill_commit_midway(interrupted, names, foreign));
    ASSERT_EQ(testsupport::file_bytes(interrupted + "/dint1.tif"), foreign["dint1.tif"]);

    Recorder again;
    testsupport::run_tessellan(0, again);
    const std::string rolledBack = rolled_back(interrupted, names);
    const std::vector<std::string> lines = shown(again);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), rolledBack), 1) << rolledBack;
    EXPECT_NE(testsupport::file_bytes(project_->outputDir + "/mosaic_log.txt").find(rolledBack), std::string::npos);
    EXPECT_TRUE(contains(lines, "Done!\n"));
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(interrupted)) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(left, sorted);
    for (const std::string& name : names) EXPECT_EQ(testsupport::file_bytes(interrupted + "/" + name), whole[name]) << name;
    const matrix<complr4> dintAgain = testsupport::read_complex(pairDir + "/dint_multi.tif");
    const matrix<real4> cohAgain = testsupport::read_float(pairDir + "/coh_multi.tif");
    ASSERT_EQ(dintAgain.size(), dint.size());
    ASSERT_EQ(cohAgain.size(), coh.size());
    EXPECT_TRUE(std::equal(dint.begin(), dint.end(), dintAgain.begin()));
    EXPECT_TRUE(std::equal(coh.begin(), coh.end(), cohAgain.begin()));
}

// A commit cut short by a kill in the pair folder (its journal left, its first file new,
// a text that is no raster): the unwrapping, which reads the stitched coherence and checks
// the unwrapped phase's geocoded copy, and the stacking, which reads the unwrapped phase,
// roll it back before they read the folder, say so, and end whole on the earlier files.
TEST_F(TessellanRerun, ReadersOfAPairFolderRollBackACommitCutShortThere)
{
    one_pair();
    Recorder first, unwrapped;
    testsupport::run_tessellan(0, first);
    unwrap(unwrapped);
    const std::string pairDir = results_ + "/" + pair(0, 2), phase = pairDir + "/unwrap_pha.tif";
    const struct {
        const char* reader;
        std::vector<std::string> set; // the set cut short, its first file new
        std::function<void(Recorder&)> run;
        std::string success;
    } cases[] = {
        {"unwrapping", {"coh_multi.tif", "dint_multi.tif"},
         [&](Recorder& rec) {
             fs::resize_file(phase, fs::file_size(phase) / 2); // unwrapped again
             unwrap(rec);
         },
         "1 interferograms unwrapped!\n0 other interferograms failed or already exist!"},
        // Whole again, the unwrapped phase and its geocoded copy are kept.
        {"unwrapping, its geocoded copy", {"unwrap_pha_geocode.tif", "unwrap_pha_geocode.png"},
         [&](Recorder& rec) { unwrap(rec); },
         "0 interferograms unwrapped!\n1 other interferograms failed or already exist!"},
        {"stacking", {"unwrap_pha.tif", "coh_multi.tif"}, [&](Recorder& rec) { stack(rec); }, "Calculation completed!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reader);
        std::map<std::string, std::string> earlier, cut;
        for (const std::string& name : c.set) {
            earlier[name] = testsupport::file_bytes(pairDir + "/" + name);
            cut[name] = "a set whose commit was cut short";
        }
        ASSERT_NO_FATAL_FAILURE(testsupport::kill_commit_midway(pairDir, c.set, cut));
        ASSERT_EQ(testsupport::file_bytes(pairDir + "/" + c.set[0]), cut[c.set[0]]);
        Recorder rec;
        c.run(rec);
        EXPECT_EQ(prompts(rec), std::vector<std::string>{c.success});
        EXPECT_TRUE(contains(shown(rec), rolled_back(pairDir, c.set)));
        for (const std::string& name : c.set)
            EXPECT_EQ(testsupport::file_bytes(pairDir + "/" + name), earlier[name]) << name;
        EXPECT_EQ(pending_names(), std::vector<std::string>{});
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
