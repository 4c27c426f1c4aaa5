// A whole Tessellan run from the window, with the real processing, on Coregan's output
// for a generated stack of three dates: Coregan hands over (AutorunProgram = 2), the
// window starts the run at once, builds the pair list (pairs within 24 days), processes
// every pair and the mean maps, resets the hand-over and keeps the project file beside
// the results. The pair table's baselines are checked against the generator's, and the
// baseline chart is drawn after the baseline file was rebuilt from the project.
#include <QFile>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <cmath>
#include <filesystem>
#include <qcustomplot.h>

#include "foundation/platform.h"
#include "tessellan/window_fixture.h"
#include "tests/coregan_run.h"

namespace fs = std::filesystem;

namespace {

s1sim::SimConfig three_dates()
{
    s1sim::SimConfig c;
    c.dates = 3;
    return c;
}

// The pairs' baselines are measured at another point of the scene than the
// generator's (the mosaic's middle against the scene centre): a few decimetres.
constexpr double kBperpToleranceM = 1.0;

} // namespace

TEST_F(WindowTest, WholeRunFromTheWindowAfterTheHandOver)
{
    testsupport::CoreganProject project(three_dates());
    testsupport::Recorder coregan;
    project.run(0, coregan);
    const s1sim::StackTruth& truth = project.stack.truth;
    const std::string results = project.stack.dir.path() + "/intf";
    writeProject({{"AutorunProgram", "2"},
                  {"masterdata_dir", q(truth.primary_dir)},
                  {"processing_dir", q(truth.secondary_dir)},
                  {"processed_dir", q(project.processedDir)},
                  {"output_dir", q(project.outputDir)},
                  {"outputIntfList_dir", q(results)},
                  {"preciseOrbitDir", q(truth.orbit_dir)},
                  {"dempath", q(truth.dem_path)},
                  {"multi_az", "2"},
                  {"multi_rg", "8"},
                  {"Alpha", "0.5"},
                  {"determineIntfPairs", "0"},
                  {"datethrs1", "1"},
                  {"datethrs2", "24"},
                  {"intf_flag", "1"},
                  {"amp_flag", "0"},
                  {"meanAMP_flag", "1"},
                  {"meanCoh_flag", "1"},
                  {"geocode_flag", "1"},
                  {"Tessellan_use_aoi_flag", "0"}});

    TessellanOptions options;  // the real processing
    options.prompter = &prompter;
    options.loadMap = false;
    options.updateAddress = QString("http://127.0.0.1:%1/").arg(tessellan_test::closed_port());
    Tessellan w(options);
    EXPECT_FALSE(buttonsEnabled(w));  // the run was committed by the constructor
    ASSERT_TRUE(QTest::qWaitFor([&] { return !prompter.messages.empty(); }, 20 * 60 * 1000));
    ASSERT_EQ(prompter.messages.size(), 1u) << prompter.messages[1].text.toStdString();
    ASSERT_EQ(prompter.messages[0].text, "Processing completed!");
    ASSERT_TRUE(wait([&] { return buttonsEnabled(w); }));
    EXPECT_TRUE(prompter.questions.empty());

    // The pair table: pairs within 24 days, baselines against the earlier date.
    const auto& d = truth.dates;
    const std::vector<std::pair<int, int>> pairs = {{0, 1}, {0, 2}, {1, 2}};
    auto* table = child<QTableWidget>(w, "tableWidget_result");
    ASSERT_EQ(table->rowCount(), 3);
    std::string intfList, doneList;
    for (int r = 0; r < 3; ++r) {
        SCOPED_TRACE(r);
        const auto& a = d[pairs[r].first];
        const auto& b = d[pairs[r].second];
        EXPECT_EQ(table->item(r, 0)->text().toStdString(), a.date);
        EXPECT_EQ(table->item(r, 1)->text().toStdString(), b.date);
        EXPECT_NEAR(table->item(r, 2)->text().toDouble(), std::fabs(b.bperp_m - a.bperp_m), kBperpToleranceM);
        EXPECT_EQ(table->item(r, 3)->text().toInt(), static_cast<int>(std::lround(b.days_from_primary - a.days_from_primary)));
        const std::string pair = a.date + "-" + b.date;
        for (const char* product : {"dint_multi.tif", "coh_multi.tif", "dint_filter.tif", "dint_geocode.tif",
                                    "dint_geocode.png", "dint_geocode.kml", "coh_geocode.tif", "coh_geocode.png",
                                    "coh_geocode.kml"})
            EXPECT_TRUE(fs::is_regular_file(results + "/" + pair + "/" + product)) << pair << "/" << product;
        intfList += a.date + " " + b.date + "\r\n";
    }
    EXPECT_EQ(testsupport::file_bytes(results + "/IntfList.txt"), intfList);
    EXPECT_EQ(testsupport::file_bytes(results + "/ProcessedInterferograms.txt"), intfList);
    for (const char* product : {"burstcover.txt", "meanAMP_multi.tif", "meanAMP_geocode.tif", "meanCOH_multi.tif",
                                "meanCOH_geocode.tif", "outlat.dat", "outlon.dat", "outdem.dat"})
        EXPECT_TRUE(fs::is_regular_file(results + "/" + product)) << product;

    // The hand-over is reset, and the project file of the run lies beside the results.
    EXPECT_EQ(projectValue("AutorunProgram"), "0");
    EXPECT_EQ(testsupport::file_bytes(results + "/ProcessingParameters.txt"),
              testsupport::file_bytes(projectPath.toStdString()));
    EXPECT_FALSE(w.burstsLoaded());

    // The baseline chart: the project has no baseline file yet; the rebuild writes it
    // and the next refresh draws one line per pair at the generator's baselines.
    prompter.answers = {QMessageBox::Yes};
    child<QPushButton>(w, "btn_ShowBaseline")->click();
    auto* log = child<QPlainTextEdit>(w, "plainTextEdit_Info");
    ASSERT_TRUE(wait([&] { return log->toPlainText().contains("SystemOutputBasep.txt update completed"); }));
    child<QPushButton>(w, "btn_ShowBaseline")->click();
    auto* chart = child<QCustomPlot>(w, "widget_baseline");
    ASSERT_EQ(chart->graphCount(), 3);
    for (int g = 0; g < 3; ++g) {
        auto p = chart->graph(g)->data()->constBegin();
        EXPECT_NEAR(p->value, d[pairs[g].first].bperp_m, kBperpToleranceM) << g;
        EXPECT_NEAR((p + 1)->value, d[pairs[g].second].bperp_m, kBperpToleranceM) << g;
    }
    EXPECT_EQ(prompter.messages.size(), 1u);
}
