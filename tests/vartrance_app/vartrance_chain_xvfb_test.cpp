// The whole chain on a synthetic stack, ending in Vartrance's window on an X server with
// its map scene: Wayfold's dialog creates the project and sets its data folders,
// Coregan's run coregisters (through its run function: its window is not part of this
// build's tests), Tessellan's window makes the interferograms and mean maps, and
// Vartrance's window loads the pairs, shows the PS candidates over the mean amplitude
// and writes the StaMPS files, then steps through the pairs' interferograms with "Show
// Image". With INSAR_SCREENSHOT_DIR set, the map, the baseline chart, the PS picture and
// an interferogram are saved there as vartrance_map.png, vartrance_baseline.png,
// vartrance_ps.png and vartrance_show_image.png.
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QQuickWidget>
#include <QSettings>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <cstdio>
#include <gtest/gtest.h>
#include <qcustomplot.h>

#include "apps/tessellan/tessellan.h"
#include "apps/vartrance/vartrance.h"
#include "apps/wayfold/params_dialog.h"
#include "desktop/app_settings.h"
#include "desktop/dialog_set_params.h"
#include "desktop/project_settings.h"
#include "desktop/report_slots.h"
#include "desktop/scripted_prompter.h"
#include "foundation/files.h"
#include "foundation/gdal_image.h"
#include "foundation/param_store.h"
#include "tests/coregan_run.h"

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

bool wait(const std::function<bool()>& cond, int ms = 120000) { return QTest::qWaitFor(cond, ms); }

bool has_message(const ScriptedPrompter& p, const QString& text)
{
    for (const auto& m : p.messages)
        if (m.text == text) return true;
    return false;
}

} // namespace

TEST(VartranceChain, FromProjectToStampsExport)
{
    testsupport::TempDir home;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, q(home.path()));
    s1sim::SimConfig config;
    config.dates = 3;
    config.coherence_min = 0.3;
    config.coherence_max = 0.9;
    testsupport::CoreganProject project(config);
    const s1sim::StackTruth& truth = project.stack.truth;
    const std::string intfDir = project.stack.dir / "intf";
    const std::string stampsDir = project.outputDir + "/Stamps";

    // Wayfold: a new project in an empty folder, and its data folders.
    ScriptedPrompter prompter;
    const std::string projectFolder = home / "demo";
    QDir().mkpath(q(projectFolder));
    {
        wayfold::DialogSetParams wayfoldDialog(nullptr, &prompter);
        prompter.paths = {q(projectFolder), q(truth.primary_dir), q(truth.secondary_dir), q(truth.orbit_dir)};
        for (const char* button : {"btn_New", "btn_PathMaster", "btn_PathSlave", "btn_PathOrbit"})
            wayfoldDialog.findChild<QPushButton*>(button)->click();
    }
    const QString projectPath = q(projectFolder + "/demo.path");
    ASSERT_EQ(open_application_settings()->value(kProjectPathKey).toString(), projectPath);

    // Coregan: its run, and the keys its dialog writes into the project.
    testsupport::Recorder coregan;
    project.run(0, coregan);
    {
        ProjectSettings file(projectPath);
        file.setValue("output_dir", q(project.outputDir));
        file.setValue("processed_dir", q(project.processedDir));
        file.setValue("dempath", q(truth.dem_path));
        file.setValue("outputIntfList_dir", q(intfDir));
        file.setValue("multi_az", "2");
        file.setValue("multi_rg", "8");
        file.setValue("datethrs1", "1");
        file.setValue("datethrs2", "24");
    }
    QDir().mkpath(q(intfDir));

    // Tessellan: its window's run over the pairs of the time window.
    {
        TessellanOptions options;
        options.prompter = &prompter;
        options.mapPlugin = QStringLiteral("itemsoverlay");
        options.updateAddress = QStringLiteral("http://127.0.0.1:1/");
        Tessellan tessellan(options);
        // The mean amplitude, which the template leaves off, is what Vartrance draws on.
        tessellan.paramsDialog().findChild<QCheckBox*>("checkBox_meanAMP")->setChecked(true);
        tessellan.paramsDialog().saveParams();
        tessellan.on_btn_runProc_clicked();
        ASSERT_TRUE(wait([&] { return has_message(prompter, "Processing completed!"); }, 600000))
            << (prompter.messages.empty() ? std::string() : prompter.messages.back().text.toStdString());
        QTest::qWait(200);
    }
    ASSERT_TRUE(file_exists(intfDir + "/meanAMP_multi.tif"));
    prompter.messages.clear();

    // Vartrance: start-up on the project, "Set Path" OK loads the pairs and draws the bursts.
    VartranceOptions options;
    options.prompter = &prompter;
    options.mapPlugin = QStringLiteral("itemsoverlay");
    options.updateAddress = QStringLiteral("http://127.0.0.1:1/");
    Vartrance window(options);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(get_param("outputStamps_dir"), stampsDir);
    auto* table = window.findChild<QTableWidget*>("tableWidget_result");
    auto* log = window.findChild<QPlainTextEdit*>("plainTextEdit_Info");
    auto idle = [&] { return window.findChild<QPushButton*>("btn_runProc")->isEnabled(); };
    window.paramsDialog().findChild<QPushButton*>("btn_OK")->click();
    auto* progress = window.findChild<CaptionProgressBar*>();
    ASSERT_TRUE(wait([&] { return table->rowCount() == 3 && progress->text() == "done 100%" && idle(); }))
        << table->rowCount() << " rows; " << progress->text().toStdString() << "; " << log->toPlainText().toStdString();
    EXPECT_TRUE(prompter.messages.empty()) << prompter.messages[0].text.toStdString();
    QTest::qWait(1500);  // the map's colour animation
    const QByteArray shots = qgetenv("INSAR_SCREENSHOT_DIR");
    if (!shots.isEmpty()) {
        QDir().mkpath(QString::fromUtf8(shots));
        EXPECT_TRUE(window.grab().save(QString::fromUtf8(shots) + "/vartrance_map.png"));
    }

    // "Refresh Baseline": no baseline file yet; its rebuild reads the folders of the
    // project file (primary, secondary, processed) and the chart then shows the pairs.
    prompter.answers = {QMessageBox::Yes};
    window.findChild<QPushButton*>("btn_ShowBaseline")->click();
    ASSERT_EQ(prompter.questions.size(), 1u);
    ASSERT_TRUE(wait([&] { return log->toPlainText().contains("update completed, please try again!") && idle(); }))
        << (prompter.messages.empty() ? std::string() : prompter.messages.back().text.toStdString());
    window.findChild<QPushButton*>("btn_ShowBaseline")->click();
    auto* chart = window.findChild<QCustomPlot*>("widget_baseline");
    ASSERT_EQ(chart->graphCount(), 3);
    // Each line joins its two dates at the generator's perpendicular baselines (the
    // rebuild reads the annotation orbits, which the generator offsets by up to 0.15 m).
    for (int row = 0; row < 3; ++row)
        for (int end = 0; end < 2; ++end) {
            const std::string date = table->item(row, end)->text().toStdString();
            double truthBperp = 1e9;
            for (const s1sim::DateTruth& d : truth.dates)
                if (d.date == date) truthBperp = d.bperp_m;
            EXPECT_NEAR(chart->graph(row)->data()->at(end)->value, truthBperp, 0.6) << date;
        }
    if (!shots.isEmpty()) EXPECT_TRUE(window.grab().save(QString::fromUtf8(shots) + "/vartrance_baseline.png"));

    // The first "Convert" shows the candidates, the second exports them.
    window.findChild<QLineEdit*>("lineEdit_coh_thres")->setText("0.75");
    window.findChild<QPushButton*>("btn_runProc")->click();
    ASSERT_TRUE(wait([&] { return log->toPlainText().contains("Press button \"Convert\"") && idle(); }, 300000))
        << (prompter.messages.empty() ? std::string() : prompter.messages.back().text.toStdString());
    EXPECT_TRUE(log->toPlainText().contains("3 valid intf pairs found!"));
    EXPECT_TRUE(window.lastPsDisplay().valid);
    EXPECT_TRUE(file_exists(stampsDir + "/outdem.dat"));

    // The picture: the geocoded mean amplitude with the cells above the threshold in the
    // top colour; every candidate of the picture has a mean coherence above 0.75.
    auto* plot = window.findChild<QCustomPlot*>("widget");
    QCPColorMap* map = nullptr;
    for (int i = 0; i < plot->plottableCount(); ++i)
        if (auto* m = qobject_cast<QCPColorMap*>(plot->plottable(i))) map = m;
    ASSERT_NE(map, nullptr);
    GdalImage cohImage;
    cohImage.openRead(intfDir + "/meanCOH_geocode.tif");
    matrix<real4> coh(cohImage.height(), cohImage.width());
    cohImage.readBlock(0, 0, cohImage.width(), cohImage.height(), coh);
    ASSERT_EQ(map->data()->keySize(), cohImage.width());
    ASSERT_EQ(map->data()->valueSize(), cohImage.height());
    const double top = map->dataRange().upper;
    int candidates = 0, covered = 0;
    for (int r = 0; r < cohImage.height(); ++r)
        for (int c = 0; c < cohImage.width(); ++c) {
            if (coh[r][c] > 0.0f) ++covered;
            if ((r || c) && map->data()->cell(c, r) == top) {
                ++candidates;
                EXPECT_GT(coh[r][c], 0.75f);
            }
        }
    EXPECT_GT(candidates, 0);
    EXPECT_LT(candidates, covered);
    std::printf("PS picture: %d of %d cells with data are candidates\n", candidates, covered);
    if (!shots.isEmpty()) EXPECT_TRUE(window.grab().save(QString::fromUtf8(shots) + "/vartrance_ps.png"));

    window.findChild<QPushButton*>("btn_runProc")->click();
    ASSERT_TRUE(wait([&] { return has_message(prompter, "Processing completed!") && idle(); }, 300000))
        << (prompter.messages.empty() ? std::string() : prompter.messages.back().text.toStdString());
    for (const char* name : {"pscands.1.ij", "pscands.1.ll", "pscands.1.hgt", "pscands.1.ph"})
        EXPECT_TRUE(file_exists(stampsDir + "/" + name)) << name;
    EXPECT_FALSE(testsupport::file_bytes(stampsDir + "/pscands.1.ij").empty());

    // "Show Image" on the "Image" tab: the filtered interferogram of the row it selects,
    // as Tessellan's run wrote it, in the jet scale; two clicks show two different pairs.
    window.findChild<QTabWidget*>("tabWidget")->setCurrentIndex(1);
    const size_t messages = prompter.messages.size();
    std::vector<int> shownRows;
    for (int click = 0; click < 3 && shownRows.size() < 2; ++click) {
        window.findChild<QPushButton*>("btn_Show")->click();
        if (shownRows.empty() || shownRows.back() != table->currentRow()) shownRows.push_back(table->currentRow());
    }
    ASSERT_EQ(shownRows.size(), 2u);
    EXPECT_EQ(prompter.messages.size(), messages) << prompter.messages.back().text.toStdString();
    const std::string pairDir = intfDir + "/" + table->item(shownRows[1], 0)->text().toStdString() + "-" +
                                table->item(shownRows[1], 1)->text().toStdString();
    GdalImage phaseImage;
    phaseImage.openRead(pairDir + "/dint_filter.tif");
    matrix<real4> phase(phaseImage.height(), phaseImage.width());
    phaseImage.readBlock(0, 0, phaseImage.width(), phaseImage.height(), phase);
    ASSERT_EQ(map->data()->keySize(), phaseImage.width());
    ASSERT_EQ(map->data()->valueSize(), phaseImage.height());
    EXPECT_EQ(map->gradient(), QCPColorGradient(QCPColorGradient::gpJet));
    int drawn = 0, equal = 0;
    for (int r = 0; r < phaseImage.height(); ++r)
        for (int c = 0; c < phaseImage.width(); ++c) {
            if (phase[r][c] == 0.0f) {
                EXPECT_EQ(map->data()->alpha(c, r), 0);
                continue;
            }
            ++drawn;
            if (map->data()->cell(c, r) == phase[r][c]) ++equal;
        }
    EXPECT_GT(drawn, 0);
    EXPECT_EQ(equal, drawn);
    QTest::qWait(200);
    if (!shots.isEmpty())
        EXPECT_TRUE(window.grab().save(QString::fromUtf8(shots) + "/vartrance_show_image.png"));
    prompter.answers = {QMessageBox::Yes};
}
