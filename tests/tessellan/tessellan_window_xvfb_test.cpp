#include <QDir>
#include <QPlainTextEdit>
#include <QQuickWidget>
#include <QSettings>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

#include "apps/tessellan/tessellan.h"
#include "desktop/report_slots.h"
#include "desktop/scripted_prompter.h"
#include "foundation/external_ui.h"
#include "test_support.h"

// The whole window on an X server with its map scene (a tile-less plugin, so no network
// is needed): the scene loads, the hub's footprints reach the map through the bridge,
// and a screenshot of the window is written to INSAR_SCREENSHOT_DIR when that is set.
TEST(TessellanOnX, WindowWithMapScene)
{
    testsupport::TempDir home;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(home.path()));
    ScriptedPrompter prompter;
    TessellanOptions options;
    options.prompter = &prompter;
    options.mapPlugin = QStringLiteral("itemsoverlay");
    options.updateAddress = QStringLiteral("http://127.0.0.1:1/");
    Tessellan window(options);
    window.resize(1280, 800);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* map = window.findChild<QQuickWidget*>("quickWidget_map");
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(map->status(), QQuickWidget::Ready);
    ASSERT_NE(map->rootObject(), nullptr);

    ExternalUI* hub = window.hub();
    std::vector<burst_geo> bursts;
    for (int k = 0; k < 4; ++k) {
        const float lat = 39.0f + 0.2f * k, lon = -116.0f;
        bursts.push_back({k, lon, lat, lon + 0.9f, lat + 0.05f, lon + 0.85f, lat + 0.25f, lon - 0.05f, lat + 0.2f});
    }
    emit hub->addPolygin(bursts);
    EXPECT_EQ(window.findChild<CaptionProgressBar*>()->text(), "Drawing  100%");
    emit hub->changePolyginColor(1, QStringLiteral("IW1 2"), 0.0);
    const char* rows[][4] = {{"20200101", "20200113", "35.21", "12"},
                             {"20200101", "20200125", "-12.80", "24"},
                             {"20200113", "20200125", "48.01", "12"},
                             {"20200113", "20200206", "-", "24"}};
    for (const auto& r : rows) emit hub->addTableWidget(-1, {r[0], r[1], r[2], r[3]});
    emit hub->setTableWidgetRowColor(3, QColor(0, 255, 0, 60));
    emit hub->appendShowText("20200101-20200113 done");
    emit hub->setProgressBar(2, "pair ", 0, 4);
    QTest::qWait(1500);  // the colour animation

    const QImage shot = window.grab().toImage();
    ASSERT_FALSE(shot.isNull());
    const QByteArray dir = qgetenv("INSAR_SCREENSHOT_DIR");
    if (!dir.isEmpty()) {
        QDir().mkpath(QString::fromUtf8(dir));
        EXPECT_TRUE(shot.save(QString::fromUtf8(dir) + "/tessellan.png"));
    }
}
