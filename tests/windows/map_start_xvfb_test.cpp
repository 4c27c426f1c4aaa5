#include <QDir>
#include <QGeoCoordinate>
#include <QQuickItem>
#include <QQuickWidget>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <string>

#include "windows/program_windows.h"

// Each program's window as a user starts it, at its default size, on an X server (the
// map draws with OpenGL; its plugin is one without tiles, so no network is needed): the
// map opens at zoom level 7 over its start centre with the toolkit's default field of
// view, and the slider panel shows the map's values (Opacity 1, as no image is shown
// yet). Nothing the user did not touch may move the map.

namespace {

constexpr double kStartZoom = 7.0;
constexpr double kDefaultFieldOfView = 45.0;  // QtLocation's Map default
const QGeoCoordinate kStartCentre(38.9, -116.6);

class MapStart : public program_windows::ProgramWindowTest {};

bool wait_until(const std::function<bool()>& done, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs && !done(); waited += 20)
        QTest::qWait(20);
    return done();
}

TEST_P(MapStart, OpensAtTheStartViewWithSlidersShowingIt)
{
    const program_windows::Program& c = GetParam();
    auto* view = window->findChild<QQuickWidget*>(QString::fromLatin1(c.mapWidget));
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->status(), QQuickWidget::Ready);
    QObject* root = view->rootObject();
    ASSERT_NE(root, nullptr);
    QObject* map = root->findChild<QObject*>(QStringLiteral("map"));
    ASSERT_NE(map, nullptr);
    // The scene is up once the map has its size and the plugin's ranges.
    ASSERT_TRUE(wait_until([&] { return map->property("width").toDouble() > 100; }, 20000));
    QTest::qWait(500);

    EXPECT_DOUBLE_EQ(map->property("zoomLevel").toDouble(), kStartZoom) << c.name;
    EXPECT_DOUBLE_EQ(map->property("fieldOfView").toDouble(), kDefaultFieldOfView) << c.name;
    EXPECT_DOUBLE_EQ(map->property("bearing").toDouble(), 0.0) << c.name;
    EXPECT_DOUBLE_EQ(map->property("tilt").toDouble(), 0.0) << c.name;
    const QGeoCoordinate centre = map->property("center").value<QGeoCoordinate>();
    EXPECT_NEAR(centre.latitude(), kStartCentre.latitude(), 1e-6) << c.name;
    EXPECT_NEAR(centre.longitude(), kStartCentre.longitude(), 1e-6) << c.name;

    const struct {
        const char* slider;
        double shown;
    } sliders[] = {{"zoomSlider", kStartZoom},
                   {"bearingSlider", 0.0},
                   {"tiltSlider", 0.0},
                   {"fovSlider", kDefaultFieldOfView},
                   {"opacitySlider", 1.0}};
    for (const auto& s : sliders) {
        QObject* slider = root->findChild<QObject*>(QString::fromLatin1(s.slider));
        ASSERT_NE(slider, nullptr) << s.slider;
        EXPECT_DOUBLE_EQ(slider->property("value").toDouble(), s.shown) << c.name << " " << s.slider;
    }
    // The panel starts closed; opened, it shows the Opacity slider where the program has one.
    EXPECT_FALSE(root->findChild<QObject*>(QStringLiteral("sliderPanel"))->property("visible").toBool());
    root->findChild<QObject*>(QStringLiteral("sliders"))->setProperty("expanded", true);
    EXPECT_EQ(root->findChild<QObject*>(QStringLiteral("opacitySlider"))->property("visible").toBool(),
              c.opacitySlider)
        << c.name;
    EXPECT_DOUBLE_EQ(map->property("zoomLevel").toDouble(), kStartZoom) << c.name;
    EXPECT_TRUE(prompter.messages.empty()) << prompter.messages[0].text.toStdString();

    const QByteArray dir = qgetenv("INSAR_SCREENSHOT_DIR");
    if (!dir.isEmpty()) {
        root->findChild<QObject*>(QStringLiteral("sliders"))->setProperty("expanded", false);
        QTest::qWait(100);
        QDir().mkpath(QString::fromUtf8(dir));
        EXPECT_TRUE(window->grab().save(QString::fromUtf8(dir) + "/" + QString::fromLatin1(c.name).toLower() +
                                        "_start.png"));
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, MapStart, ::testing::ValuesIn(program_windows::all()), program_windows::name_of);

} // namespace
