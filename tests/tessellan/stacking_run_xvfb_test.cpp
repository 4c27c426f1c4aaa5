// Unwrapping and stacking from Tessellan's window on a synthetic stack whose ground moves
// with a known line-of-sight velocity: Coregan's run and Tessellan's processing run make
// the pairs; then the window's "Unwrap" (the unwrapper program, one task per pair) and
// "Stacking" buttons, and its viewer. The geocoded rate map is compared with the
// generator's velocity field, referenced like the stack at the mosaic's centre cell and
// scaled by the bias of the rate conversion's constants. Screenshots of the rate map in
// the Image plot and on the map go to INSAR_SCREENSHOT_DIR when that is set.
#include <QDir>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QQuickItem>
#include <QQuickWidget>
#include <QSettings>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>

#include "apps/tessellan/tessellan.h"
#include "desktop/report_slots.h"
#include "desktop/scripted_prompter.h"
#include "foundation/external_ui.h"
#include "foundation/param_store.h"
#include "interferogram/burst_cover.h"
#include "interferogram/intf_run.h"
#include "interferogram/pair_list.h"
#include "tests/coregan_run.h"
#include "tests/stack_chain.h"

namespace fs = std::filesystem;

namespace {

constexpr int kMultiAz = 2, kMultiRg = 8;

void save_screenshot(QWidget& window, const char* name)
{
    const QByteArray dir = qgetenv("INSAR_SCREENSHOT_DIR");
    const QImage shot = window.grab().toImage();
    ASSERT_FALSE(shot.isNull());
    if (dir.isEmpty()) return;
    QDir().mkpath(QString::fromUtf8(dir));
    EXPECT_TRUE(shot.save(QString::fromUtf8(dir) + "/" + name));
}

bool wait_for_message(const ScriptedPrompter& prompter, const QString& part, int seconds)
{
    return QTest::qWaitFor(
        [&] {
            return std::any_of(prompter.messages.begin(), prompter.messages.end(),
                               [&](const ScriptedPrompter::Message& m) { return m.text.contains(part); });
        },
        seconds * 1000);
}

} // namespace

TEST(StackingOnX, RateMapFromTheWindowMatchesTheKnownVelocity)
{
    s1sim::SimConfig config;
    config.dates = 5;
    // A wide bowl whose rate the pairs of up to 36 days sample: the phases of the 36-day
    // pairs span more than pi over the cells compared, so the unwrapping has work to do.
    config.los_velocity_m_per_year = 0.2;
    config.bowl_sigma_m = 3000.0;
    config.coherence_min = 0.6;
    config.coherence_max = 1.0;
    config.timing_error_s = {0.0, 3e-5, -2e-5, 4e-5, -3e-5};
    testsupport::CoreganProject project(config);
    testsupport::Recorder coregan, tessellan;
    project.run(0, coregan);
    const std::string resultDir = project.stack.dir / "intf";
    project.set_tessellan_params(resultDir, kMultiAz, kMultiRg, 36);
    {
        ExternalUI hub;
        testsupport::connect_all(hub, tessellan);
        SharedBurstSelection selection;
        testsupport::run_on_worker(tessellan, [&] {
            build_intf_list(&hub);
            load_master_bursts(&hub, selection);
            run_interferogram_processing(0, &hub, selection);
        });
    }
    const std::vector<IntfPair> pairs = read_intf_list(resultDir + "/IntfList.txt");
    ASSERT_EQ(pairs.size(), 9u);

    testsupport::TempDir home;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(home.path()));
    ScriptedPrompter prompter;
    TessellanOptions options;
    options.prompter = &prompter;
    options.mapPlugin = QStringLiteral("itemsoverlay");
    options.updateAddress = QStringLiteral("http://127.0.0.1:1/");
    Tessellan window(options);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    for (const IntfPair& p : pairs)
        emit window.hub()->addTableWidget(-1, {std::to_string(p.date1), std::to_string(p.date2), "0", "0"});

    // Unwrap every pair from the window, with the unwrapper program.
    window.findChild<QPushButton*>("btn_unwrap")->click();
    ASSERT_TRUE(wait_for_message(prompter, "interferograms unwrapped!", 600));
    ASSERT_EQ(prompter.messages.size(), 1u) << prompter.messages[0].text.toStdString();
    EXPECT_EQ(prompter.messages[0].text, "9 interferograms unwrapped!\n0 other interferograms failed or already exist!");
    EXPECT_FALSE(fs::exists(resultDir + "/.Temp"));
    for (const IntfPair& p : pairs) {
        const std::string dir = resultDir + "/" + std::to_string(p.date1) + "-" + std::to_string(p.date2);
        EXPECT_TRUE(fs::exists(dir + "/unwrap_pha_geocode.tif")) << dir;
        EXPECT_TRUE(fs::exists(dir + "/unwrap_pha_geocode.png")) << dir;
    }

    // Stack them.
    prompter.messages.clear();
    window.findChild<QPushButton*>("btn_stacking")->click();
    ASSERT_TRUE(wait_for_message(prompter, "Calculation completed!", 300));
    ASSERT_EQ(prompter.messages.size(), 1u) << prompter.messages[0].text.toStdString();
    QTest::qWait(100);  // the reports after the message
    const QString log = window.findChild<QPlainTextEdit*>("plainTextEdit_Info")->toPlainText();
    for (const char* line : {"Prepare for geocoding...", "sucessed   20200511-20200616", "9 intf pairs.",
                             "Stacking is complete.\nGet the average deformation rate in LOS (m/year)", "Geocoding...",
                             "Calculation completed!"})
        EXPECT_TRUE(log.contains(line)) << line;
    EXPECT_EQ(window.findChild<CaptionProgressBar*>()->text(), "Completed 100%");

    // The geocoded rate against the truth over the coherent cells.
    const testsupport::RateComparison cmp =
        testsupport::compare_geocoded_rate(config, project.stack.truth, resultDir, 0.9);
    std::printf("wavelength %.8f m: the constants' bias is x %.6f (%+.3f %%), %.2f mm/yr at the peak of %.2f m/yr\n",
                cmp.wavelength, cmp.bias, (cmp.bias - 1) * 100,
                (cmp.bias - 1) * config.los_velocity_m_per_year * 1000, config.los_velocity_m_per_year);
    const testsupport::RateErrors errors = cmp.all();
    ASSERT_GT(errors.mm.size(), 5000u);
    const double rms = errors.rms(), p95 = errors.quantile(0.95), worst = errors.quantile(1.0);
    std::printf("rate map against the truth over %zu coherent cells (truth %.1f .. %.1f mm/yr): rms %.3f, 95 %% "
                "%.3f, max %.3f mm/yr\n",
                errors.mm.size(), cmp.truthLo * 1000, cmp.truthHi * 1000, rms, p95, worst);
    const double span36Rad = (cmp.truthHi - cmp.truthLo) / cmp.bias * 36 / 365.25 * 4 * M_PI / cmp.wavelength;
    std::printf("the 36-day pairs' truth phases span %.2f rad over those cells\n", span36Rad);
    EXPECT_GT(span36Rad, M_PI);
    EXPECT_LT(rms, 1.0);
    EXPECT_LT(p95, 2.0);

    // The viewer: the rate map as the overlay on the map, and in the Image plot.
    auto* tabs = window.findChild<QTabWidget*>("tabWidget");
    tabs->setCurrentIndex(0);
    // Without footprints on it the map has not zoomed to the scene: a zoom at which the
    // overlay (about 0.24 x 0.13 degrees) is a few hundred pixels wide.
    window.findChild<QQuickWidget*>("quickWidget_map")->rootObject()->findChild<QObject*>("map")->setProperty(
        "zoomLevel", 11.0);
    window.on_btn_ShowStacking_clicked();
    QTest::qWait(6000);  // the map centres on the overlay
    const QObject* overlay =
        window.findChild<QQuickWidget*>("quickWidget_map")->rootObject()->findChild<QObject*>("overlayImage");
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(overlay->property("source").toString().contains("/intf/Stacking_geocode.png"));
    save_screenshot(window, "tessellan_stacking_map.png");
    tabs->setCurrentIndex(1);
    QTest::qWait(500);
    save_screenshot(window, "tessellan_stacking_image.png");
}
