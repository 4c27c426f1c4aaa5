// Wayfold's window with the real map scene (needs OpenGL, so under Xvfb): the coverage
// of a generated stack puts one footprint per product on the map and one point per
// product on the baseline chart, and the map pans to them. With INSAR_SCREENSHOT_DIR
// set, the window is saved there as wayfold.png.
#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGeoCoordinate>
#include <QJSValue>
#include <QQuickItem>
#include <QQuickWidget>
#include <QSettings>
#include <QThread>
#include <filesystem>
#include <gtest/gtest.h>
#include <qcustomplot.h>

#include "apps/wayfold/holdmere.h"
#include "desktop/scripted_prompter.h"
#include "foundation/param_store.h"
#include "generated_stack.h"

namespace fs = std::filesystem;

TEST(HoldmereXvfb, FootprintsOnTheMapAndTheBaselineChart)
{
    s1sim::SimConfig c;
    c.dates = 4;
    c.write_slc = false;
    c.write_truth_rasters = false;
    c.write_zip = true;
    // Away from the map's start-up view, so the pan to the footprints shows.
    c.centre_lat_deg = 45.5;
    c.centre_lon_deg = 12.3;
    testsupport::GeneratedStack stack(c);
    testsupport::TempDir work;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(work.path()));
    for (const std::string& f : {"zips", "p", "s", "tmp"}) fs::create_directory(work / f);
    for (const auto& d : stack.truth.dates)
        fs::copy_file(d.zip_path, work / ("zips/" + fs::path(d.zip_path).filename().string()));
    set_param("zippath", work / "zips");
    set_param("preciseOrbitDir", work / "tmp");
    set_param("DEMDir", work / "tmp");
    set_param("masterdata_dir", work / "p");
    set_param("processing_dir", work / "s");

    ScriptedPrompter prompter;
    HoldmereOptions o;
    o.prompter = &prompter;
    o.mapPlugin = "itemsoverlay";
    o.tempDir = QString::fromStdString(work / "tmp");
    o.updateAddress = "http://127.0.0.1:9/update";
    Holdmere w(o);
    w.show();
    QQuickWidget* view = w.findChild<QQuickWidget*>("quickWidget");
    ASSERT_NE(view, nullptr);
    QObject* root = view->rootObject();
    ASSERT_NE(root, nullptr) << "the map scene did not load";

    w.action(1)->trigger();
    QElapsedTimer t;
    t.start();
    while ((w.coverageRunning() || t.elapsed() < 3000) && t.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    ASSERT_FALSE(w.coverageRunning());
    ASSERT_TRUE(prompter.messages.empty()) << prompter.messages[0].text.toStdString();
    EXPECT_EQ(w.chart()->graphCount(), 4);
    // The scene keeps one footprint polygon per product.
    QObject* map = root->findChild<QObject*>("map");
    ASSERT_NE(map, nullptr);
    const QVariant points = map->property("points");
    const int polygons = points.userType() == qMetaTypeId<QJSValue>()
                             ? points.value<QJSValue>().property("length").toInt()
                             : points.toList().size();
    EXPECT_EQ(polygons, 4);
    // The map pans from its start-up view to the footprints: its centre settles on the
    // scene centre the stack was generated around.
    QObject* centre = root->findChild<QObject*>("centreAnimation");
    ASSERT_NE(centre, nullptr);
    QElapsedTimer settle;
    settle.start();
    while ((centre->property("running").toBool() || settle.elapsed() < 1000) && settle.elapsed() < 15000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const QGeoCoordinate at = map->property("center").value<QGeoCoordinate>();
    EXPECT_NEAR(at.latitude(), c.centre_lat_deg, 0.05);
    EXPECT_NEAR(at.longitude(), c.centre_lon_deg, 0.05);

    if (const char* dir = std::getenv("INSAR_SCREENSHOT_DIR")) {
        // Close enough for the footprints (about 30 km across) to show their shape.
        map->setProperty("zoomLevel", 9.0);
        QElapsedTimer shown;
        shown.start();
        while (shown.elapsed() < 1000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        const QString path = QString::fromLocal8Bit(dir) + "/wayfold.png";
        EXPECT_TRUE(w.grab().save(path)) << path.toStdString();
    }
}
