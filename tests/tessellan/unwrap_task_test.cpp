// The unwrapping run's pieces without a window: the pair list against the table, the
// one-run-at-a-time state, and the unwrap tasks on a pool with the unwrapper program.
#include <QCoreApplication>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>

#include "apps/tessellan/unwrap_task.h"
#include "interferogram/geocode.h"
#include "foundation/external_ui.h"
#include "foundation/param_store.h"
#include "foundation/platform.h"
#include "foundation/png_image.h"
#include "foundation/thread_pool.h"
#include "raster_test_io.h"
#include "test_support.h"

namespace fs = std::filesystem;

TEST(UnwrapWorkList, TableRowsThatAreListedInTableOrder)
{
    testsupport::TempDir dir;
    testsupport::write_bytes(dir / "IntfList.txt", "20200101 20200113\r\n20200113 20200125\n20200101 20200125\r\n");
    const std::vector<std::string> listed = listed_pair_names(dir.path());
    EXPECT_EQ(listed, (std::vector<std::string>{"20200101-20200113", "20200113-20200125", "20200101-20200125"}));
    // Not listed: skipped; listed but not in the table: left out; in two rows: twice.
    const std::vector<PairRow> rows{{"20200113", "20200125"}, {"20200101", "20200201"}, {"20200101", "20200113"},
                                    {"20200113", "20200125"}};
    EXPECT_EQ(pair_work_list(rows, listed),
              (std::vector<std::string>{"20200113-20200125", "20200101-20200113", "20200113-20200125"}));
}

TEST(UnwrapWorkList, ListErrors)
{
    testsupport::TempDir dir;
    EXPECT_EQ(testsupport::error_text([&] { listed_pair_names(dir.path()); }),
              "can not open list file " + (dir / "IntfList.txt") + " \n");
    testsupport::write_bytes(dir / "IntfList.txt", "20200113 20200101\n");
    EXPECT_EQ(testsupport::error_text([&] { listed_pair_names(dir.path()); }),
              " can not read intferometry dates from file " + (dir / "IntfList.txt") +
                  " ,\n please check intf_list_path");
}

TEST(PairRunState, OneRunAtATimeAndOnlyTheLastCountEndsIt)
{
    PairRunState state;
    ASSERT_TRUE(state.begin());
    EXPECT_FALSE(state.begin());
    std::vector<PairRunState::Count> seen;
    const auto record = [&](const PairRunState::Count& c) { seen.push_back(c); };
    state.count(true, 3, record);
    state.count(false, 3, record);
    EXPECT_TRUE(state.active());
    state.count(true, 3, record);
    EXPECT_FALSE(state.active());
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].finished, 3);
    EXPECT_EQ(seen[2].unwrapped, 2);
    EXPECT_EQ(seen[0].last || seen[1].last, false);
    EXPECT_TRUE(seen[2].last);
    // A new run counts from 0 again.
    ASSERT_TRUE(state.begin());
    EXPECT_EQ(state.count(false, 1, [](const PairRunState::Count&) {}).finished, 1);
}

namespace {

// A pair folder whose filtered phase is a wrapped ramp of 3 cycles across, coherence 0.9.
void write_pair(const std::string& dir)
{
    fs::create_directories(dir);
    matrix<real4> phase(16, 24), coh(16, 24);
    for (unsigned r = 0; r < 16; ++r)
        for (unsigned c = 0; c < 24; ++c) {
            phase[r][c] = static_cast<real4>(std::remainder(2 * M_PI * 3 * c / 24.0 + 0.1 * r, 2 * M_PI));
            coh[r][c] = 0.9f;
        }
    testsupport::write_float(dir + "/dint_filter.tif", phase);
    testsupport::write_float(dir + "/coh_multi.tif", coh);
}

} // namespace

// Four pairs on a pool: two unwrapped, one with its results already there, one without
// a folder. The jobs carry no geometry, so the geocoding of the two unwrapped pairs
// fails: reported, and the pairs count as failed. A second run geocodes them again and
// keeps their unwrapped phase.
TEST(UnwrapTask, EveryTaskCountsItselfAndTheLastReportsAndRemovesTheWorkFolder)
{
    testsupport::TempDir dir;
    set_param("outputIntfList_dir", dir.path());
    write_pair(dir / "20200101-20200113");
    write_pair(dir / "20200113-20200125");
    fs::create_directories(dir / "20200101-20200125");
    testsupport::write_float(dir / "20200101-20200125/unwrap_pha.tif", matrix<real4>(4, 4));
    testsupport::write_float(dir / "20200101-20200125/unwrap_pha_geocode.tif", matrix<real4>(4, 4));
    write_rgba_png(dir / "20200101-20200125/unwrap_pha_geocode.png", 4, 4, std::vector<std::uint8_t>(64, 255));
    testsupport::write_bytes(dir / "20200101-20200125/unwrap_pha_geocode.kml",
                             overlay_kml("unwrap_pha_geocode.png", 1, 0, 1, 0));

    QObject receiver;
    std::vector<QString> messages;
    ExternalUI* hub = new ExternalUI;
    QObject::connect(hub, &ExternalUI::setMessageBoxInfo, &receiver,
                     [&](QString title, QString text) { messages.push_back(title + ": " + text); });
    // The progress advances by a quarter with every pair that ends.
    std::vector<std::string> progress;
    QObject::connect(hub, &ExternalUI::setProgressBar, &receiver, [&](int value, QString text, int min, int max) {
        progress.push_back(QString("%1 %2 %3..%4").arg(text).arg(value).arg(min).arg(max).toStdString());
    });
    auto state = std::make_shared<PairRunState>();
    UnwrapJob job;
    job.hub = std::shared_ptr<ExternalUI>(hub);
    job.state = state;
    job.outputIntfDir = dir.path();
    job.totalPairs = 4;
    const auto run = [&] {
        messages.clear();
        progress.clear();
        ASSERT_TRUE(state->begin());
        ThreadPool pool(6);
        for (const char* name : {"20200101-20200113", "20200113-20200125", "20200101-20200125", "20191220-20200101"}) {
            job.pairName = name;
            pool.commit([job] { unwrapTask(job); });
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return !state->active(); }, 60000));
        QCoreApplication::processEvents();
    };
    const fs::path unwrappedFirst = dir / "20200101-20200113/unwrap_pha.tif";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        run();
        ASSERT_EQ(messages.size(), 3u) << messages.back().toStdString();
        std::vector<QString> failed(messages.begin(), messages.begin() + 2);
        std::sort(failed.begin(), failed.end());
        EXPECT_TRUE(failed[0].startsWith("Prompt: 20200101-20200113: ")) << failed[0].toStdString();
        EXPECT_TRUE(failed[1].startsWith("Prompt: 20200113-20200125: ")) << failed[1].toStdString();
        EXPECT_EQ(messages.back(), "Prompt: 0 interferograms unwrapped!\n4 other interferograms failed or already exist!");
        EXPECT_TRUE(fs::is_regular_file(unwrappedFirst));
        EXPECT_EQ(progress, (std::vector<std::string>{"unwrapping...  25 0..100", "unwrapping...  50 0..100",
                                                  "unwrapping...  75 0..100", "unwrapping...  100 0..100"}));
    }
    EXPECT_FALSE(fs::exists(dir / ".Temp"));
    EXPECT_FALSE(is_hidden(dir / ".Temp"));
    // The unwrapped ramp: 3 cycles across, each cell 2 pi / 8 above its left neighbour.
    const matrix<real4> unwrapped = testsupport::read_float(dir / "20200101-20200113/unwrap_pha.tif");
    ASSERT_EQ(unwrapped.pixels(), 24u);
    for (unsigned r = 0; r < 16; ++r)
        EXPECT_NEAR(unwrapped[r][23] - unwrapped[r][0], 2 * M_PI * 3 * 23 / 24.0, 0.05) << r;
}
