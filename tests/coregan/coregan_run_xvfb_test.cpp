// Coregan's window on an X server, with its map scene and the real processing, on a
// generated stack of two dates: OK in the parameter dialog (hand-over box ticked) loads
// the date table and draws the primary footprints; "Draw AOI" and clicks on the map draw
// an area of interest over the middle subswath; "Run" coregisters the bursts under it,
// then starts the Tessellan program from the folder of the executable, which finds the
// hand-over in the project file and processes the pair at once.
//
// Screenshots of the parameter dialog and of the window with the footprints and the
// drawn area are written to INSAR_SCREENSHOT_DIR (coregan_params.png, coregan.png) when
// that is set.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGeoCoordinate>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QQuickWidget>
#include <QSettings>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>

#include "apps/coregan/coregan.h"
#include "apps/coregan/params_dialog.h"
#include "desktop/app_settings.h"
#include "desktop/report_slots.h"
#include "desktop/scripted_prompter.h"
#include "foundation/external_ui.h"
#include "foundation/files.h"
#include "foundation/param_store.h"
#include "foundation/platform.h"
#include "tests/coregan_run.h"

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// The Tessellan process the window started; ended with the test.
struct ChildProcess {
    std::atomic<qint64> pid{-1};
    ~ChildProcess()
    {
        if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGTERM);
    }
};

// Footprint corners are (first line, near), (first line, far), (last line, far),
// (last line, near).
QPointF corner(const burst_geo& b, int k)
{
    const float lon[] = {b.lon1, b.lon2, b.lon3, b.lon4}, lat[] = {b.lat1, b.lat2, b.lat3, b.lat4};
    return {lon[k], lat[k]};
}

// Saves the widget's picture as INSAR_SCREENSHOT_DIR/name when that is set.
void save_screenshot(QWidget& widget, const char* name)
{
    const QImage shot = widget.grab().toImage();
    ASSERT_FALSE(shot.isNull());
    const QByteArray shots = qgetenv("INSAR_SCREENSHOT_DIR");
    if (shots.isEmpty()) return;
    QDir().mkpath(QString::fromUtf8(shots));
    EXPECT_TRUE(shot.save(QString::fromUtf8(shots) + "/" + name));
}

} // namespace

TEST(CoreganOnX, RunFromTheWindowHandsOverToTessellan)
{
    s1sim::SimConfig config;
    config.dates = 2;
    testsupport::CoreganProject stack(config);
    const s1sim::StackTruth& truth = stack.stack.truth;
    const std::string home = stack.stack.dir / "home";
    const std::string intfDir = stack.outputDir + "/intf_list";
    QDir().mkpath(q(home));

    // Application settings here, for this process and for the Tessellan it starts.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, q(home));
    qputenv("XDG_CONFIG_HOME", home.c_str());
    const QString projectPath = q(home + "/demo.path");
    open_application_settings()->setValue(kProjectPathKey, projectPath);
    {
        QSettings project(projectPath, QSettings::IniFormat);
        const std::pair<const char*, std::string> keys[] = {
            {"masterdata_dir", truth.primary_dir}, {"processing_dir", truth.secondary_dir},
            {"preciseOrbitDir", truth.orbit_dir},  {"dempath", truth.dem_path},
            {"output_dir", stack.outputDir},       {"processed_dir", stack.processedDir},
            {"outputIntfList_dir", intfDir},       {"Coregan_use_aoi_flag", "0"},
            {"Tessellan_use_aoi_flag", "0"},       {"intf_flag", "1"},
            {"amp_flag", "0"},                     {"meanAMP_flag", "0"},
            {"meanCoh_flag", "1"},                 {"geocode_flag", "1"},
            {"multi_az", "2"},                     {"multi_rg", "8"},
            {"blockSize", "0"},                    {"Alpha", "0.5"},
            {"determineIntfPairs", "0"},           {"datethrs1", "0"},
            {"datethrs2", "37"},                   {"AutorunProgram", "0"}};
        for (const auto& [k, v] : keys) project.setValue(k, q(v));
    }
    // The baseline file Wayfold writes: a header line, then date and baseline.
    {
        std::ofstream basep(truth.primary_dir + "/SystemOutputBasep.txt", std::ios::binary);
        basep << "Time Bperp\r\n";
        for (const auto& d : truth.dates) basep << d.date << " " << QString::number(d.bperp_m, 'f', 2).toStdString() << "\r\n";
    }

    ScriptedPrompter prompter;
    ChildProcess tessellan;
    CoreganOptions options;
    options.prompter = &prompter;
    options.mapPlugin = QStringLiteral("itemsoverlay");
    options.updateAddress = QStringLiteral("http://127.0.0.1:1/");
    const auto start = options.services.start_detached;
    options.services.start_detached = [&, start](const QString& program) {
        tessellan.pid = start(program);
        return tessellan.pid.load();
    };
    Coregan window(options);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* view = window.findChild<QQuickWidget*>("quickWidget_map");
    ASSERT_NE(window.mapRoot(), nullptr);
    QObject* map = window.mapRoot()->findChild<QObject*>("map");
    ASSERT_NE(map, nullptr);

    std::vector<burst_geo> footprints;
    QObject::connect(window.hub(), qOverload<std::vector<burst_geo>>(&ExternalUI::addPolygin), &window,
                     [&](const std::vector<burst_geo>& f) { footprints = f; });

    // OK with the hand-over ticked (the synthetic DEM holds ellipsoid heights and no
    // offset to the data: both corrections off).
    coregan::DialogSetParams& dialog = window.paramsDialog();
    dialog.findChild<QCheckBox*>("checkBoxAutorunProgram")->setChecked(true);
    dialog.findChild<QCheckBox*>("checkBoxgeoidDEM")->setChecked(false);
    dialog.findChild<QCheckBox*>("checkBoxDENSAROffset")->setChecked(false);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    save_screenshot(dialog, "coregan_params.png");
    dialog.findChild<QPushButton*>("btn_OK")->click();
    auto* bar = window.findChild<CaptionProgressBar*>();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->text() == "done 100%"; }, 60000));
    EXPECT_TRUE(prompter.messages.empty());

    // The table shows the baseline file's dates and baselines as written.
    auto* table = window.findChild<QTableWidget*>("tableWidget_result");
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(table->item(1, 0)->text(), q(truth.dates[1].date));
    EXPECT_EQ(table->item(1, 1)->text(), QString::number(truth.dates[1].bperp_m, 'f', 2));
    // Three bursts in each of the three subswaths.
    ASSERT_EQ(footprints.size(), 9u);

    // The view on the footprints, held still so that coordinates map to fixed pixels.
    QTest::qWait(1500);  // the centre and zoom animations
    QMetaObject::invokeMethod(window.mapRoot()->findChild<QObject*>("centreAnimation"), "stop");
    QMetaObject::invokeMethod(window.mapRoot()->findChild<QObject*>("zoomAnimation"), "stop");
    QMetaObject::invokeMethod(map, "fitViewportToVisibleMapItems");
    QTest::qWait(300);

    // An area over the middle of IW2 (footprints 3 to 5): the outer corners of its first
    // and last burst, pulled half-way towards their centre.
    const QPointF outer[] = {corner(footprints[3], 0), corner(footprints[3], 1), corner(footprints[5], 2),
                             corner(footprints[5], 3)};
    QPointF centre;
    for (const QPointF& p : outer) centre += p / 4.0;
    window.findChild<QPushButton*>("btn_drawAOI")->click();
    EXPECT_EQ(map->property("selectingPoints").toInt(), 1);
    for (const QPointF& p : outer) {
        const QPointF lonLat = centre + 0.5 * (p - centre);
        QPointF pixel;
        QMetaObject::invokeMethod(map, "fromCoordinate", Q_RETURN_ARG(QPointF, pixel),
                                  Q_ARG(QGeoCoordinate, QGeoCoordinate(lonLat.y(), lonLat.x())), Q_ARG(bool, false));
        QTest::mouseClick(view, Qt::LeftButton, {}, pixel.toPoint(), 50);
    }
    QTest::mouseClick(view, Qt::RightButton, {}, QPoint(10, 10), 50);
    EXPECT_EQ(map->property("selectingPoints").toInt(), 0);
    QTest::qWait(1500);  // the footprints' colour animation

    save_screenshot(window, "coregan.png");

    // Run: no done-list yet, so no question; the run ends with the hand-over.
    window.findChild<QPushButton*>("btn_runProc")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !prompter.messages.empty(); }, 600000));
    ASSERT_EQ(prompter.messages.size(), 1u) << prompter.messages[0].text.toStdString();
    EXPECT_EQ(prompter.messages[0].text, "Processing completed!");
    EXPECT_TRUE(prompter.questions.empty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->text() == "done100%"; }, 10000));
    // The project tells the Tessellan being started to process at once.
    auto autorun = [&] { return QSettings(projectPath, QSettings::IniFormat).value("AutorunProgram").toString(); };
    EXPECT_EQ(autorun(), "2");

    // The drawn area reached the run: the three bursts of IW2 under it are selected,
    // and not every burst is. (The selection's crossing test has an absolute tolerance
    // that also takes in a few neighbouring bursts of footprints this small.)
    const std::vector<std::string> cover = read_text_lines(stack.outputDir + "/SystemOutputAoi.txt");
    ASSERT_EQ(cover.size(), 3u);
    EXPECT_EQ(cover[1], "1 1 1");
    EXPECT_NE(cover[0] + " " + cover[2], "1 1 1 1 1 1");

    // Tessellan was started from this program's folder and finds the hand-over.
    EXPECT_GT(tessellan.pid, 0);
    ASSERT_TRUE(QFileInfo(QCoreApplication::applicationDirPath() + "/Tessellan").isExecutable());
    // It processes the pair at once and, at the end of a run without error, sets the
    // key back to 0.
    const std::string pair = truth.dates[0].date + "-" + truth.dates[1].date;
    ASSERT_TRUE(QTest::qWaitFor([&] { return autorun() == "0"; }, 600000)) << "AutorunProgram " << autorun().toStdString();
    // Both programs' last messages are in the one message log of the output folder.
    const std::string log = stack.outputDir + "/MessageBoxInfo.log";
    EXPECT_NE(testsupport::file_bytes(log).find("Coregan::  Processing completed!"), std::string::npos);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return testsupport::file_bytes(log).find("Tessellan::  Processing completed!") != std::string::npos; },
        10000));
    const std::vector<std::string> done = read_text_lines(intfDir + "/ProcessedInterferograms.txt");
    EXPECT_EQ(done, std::vector<std::string>{truth.dates[0].date + " " + truth.dates[1].date});
    EXPECT_TRUE(QFile::exists(q(intfDir + "/" + pair + "/coh_multi.tif")));
    EXPECT_TRUE(QFile::exists(q(intfDir + "/ProcessingParameters.txt")));
}
