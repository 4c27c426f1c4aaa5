#include <QApplication>
#include <QColor>
#include <QDir>
#include <QGeoCoordinate>
#include <QImage>
#include <QJSValue>
#include <QMouseEvent>
#include <QQmlListReference>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWidget>
#include <QTest>
#include <QUrl>
#include <QVariant>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "desktop/map_bridge.h"
#include "desktop/map_view.h"
#include "foundation/external_ui.h"
#include "test_support.h"

// The map scene as the programs load it, from their resources, driven through the
// window-side bridge and with real mouse and key events. It runs on a virtual X server:
// the map draws with OpenGL. The geo-service plugin is one that needs no network.
//
// With INSAR_MAP_SCREENSHOTS naming a folder, the tests leave pictures of the map there.

namespace {

constexpr int kViewSize = 600;

// The length of a script array held by a property.
int js_length(const QVariant& v)
{
    if (v.userType() == qMetaTypeId<QList<QObject*>>())
        return v.value<QList<QObject*>>().size();
    if (v.userType() == qMetaTypeId<QJSValue>())
        return v.value<QJSValue>().property("length").toInt();
    return v.toList().size();
}

QObject* object_of(const QVariant& v)
{
    if (v.userType() == qMetaTypeId<QJSValue>())
        return v.value<QJSValue>().toQObject();
    return v.value<QObject*>();
}

// Waits (delivering events) until done() holds or timeoutMs passes; returns done().
bool wait_until(const std::function<bool()>& done, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs && !done(); waited += 20)
        QTest::qWait(20);
    return done();
}

void expect_colour_near(QColor actual, QColor expected, int tolerance, const std::string& what)
{
    EXPECT_NEAR(actual.red(), expected.red(), tolerance) << what;
    EXPECT_NEAR(actual.green(), expected.green(), tolerance) << what;
    EXPECT_NEAR(actual.blue(), expected.blue(), tolerance) << what;
}

// A colour of the given opacity over the background.
QColor over(QColor background, QColor c, double opacity)
{
    auto blend = [&](int v, int b) { return static_cast<int>(std::lround(v * opacity + b * (1 - opacity))); };
    return QColor(blend(c.red(), background.red()), blend(c.green(), background.green()),
                  blend(c.blue(), background.blue()));
}

class MapScene {
public:
    explicit MapScene(const QString& program)
    {
        root = load_map_view(view, map_scene_url(program), QStringLiteral("itemsoverlay"));
        if (root == nullptr)
            return;
        map = root->findChild<QObject*>(QStringLiteral("map"));
        bridge = std::make_unique<MapBridge>(root, &hub);
        bridge->connectHub(MapBridge::AllFeatures);
        view.resize(kViewSize, kViewSize);
        view.show();
        exposed = QTest::qWaitForWindowExposed(&view);
        // Keys reach the scene through the focused widget of the active window.
        view.activateWindow();
        QApplication::setActiveWindow(&view);
        view.setFocus();
        active = QTest::qWaitForWindowActive(&view);
        background = map->property("color").value<QColor>();
    }

    QVariant get(const char* name) const { return map->property(name); }
    void set(const char* name, const QVariant& value) { map->setProperty(name, value); }
    QObject* child(const char* name) const { return root->findChild<QObject*>(QString::fromLatin1(name)); }

    void stopAnimations()
    {
        QMetaObject::invokeMethod(child("centreAnimation"), "stop");
        QMetaObject::invokeMethod(child("zoomAnimation"), "stop");
    }

    // Puts the map still at the given view, so that pixels and coordinates are fixed.
    void lookAt(double lat, double lon, double zoom)
    {
        stopAnimations();
        set("center", QVariant::fromValue(QGeoCoordinate(lat, lon)));
        set("zoomLevel", zoom);
        QTest::qWait(50);
    }

    QPointF toScreen(double lat, double lon) const
    {
        QPointF p;
        QMetaObject::invokeMethod(map, "fromCoordinate", Q_RETURN_ARG(QPointF, p),
                                  Q_ARG(QGeoCoordinate, QGeoCoordinate(lat, lon)), Q_ARG(bool, false));
        return p;
    }

    QImage grab(const char* screenshotName = nullptr)
    {
        QTest::qWait(100);
        QImage image = view.grabFramebuffer();
        const QByteArray dir = qgetenv("INSAR_MAP_SCREENSHOTS");
        if (screenshotName != nullptr && !dir.isEmpty())
            image.save(QDir(QString::fromLocal8Bit(dir)).filePath(QString::fromLatin1(screenshotName) + ".png"));
        return image;
    }

    QVariant call(const char* function, const QVariantList& args = {})
    {
        QGenericArgument a[10];
        for (int k = 0; k < args.size(); ++k)
            a[k] = Q_ARG(QVariant, args[k]);
        QVariant result;
        const bool ok = QMetaObject::invokeMethod(root, function, Q_RETURN_ARG(QVariant, result), a[0], a[1], a[2],
                                                  a[3], a[4], a[5], a[6], a[7], a[8], a[9]);
        EXPECT_TRUE(ok) << function;
        return result;
    }

    int mapItemCount() const { return js_length(map->property("mapItems")); }

    // The slider control of one column of the slider panel.
    QQuickItem* sliderControl(const char* column) const
    {
        auto* item = qobject_cast<QQuickItem*>(child(column));
        if (item == nullptr)
            return nullptr;
        for (QQuickItem* c : item->childItems())
            if (c->property("orientation").isValid() && c->property("pressed").isValid())
                return c;
        return nullptr;
    }

    // Drags a slider of the opened panel as a user does: a press on its middle, moves
    // with the button held, a release at the given fraction of its length from the top.
    void dragSlider(const char* column, double fromTop)
    {
        QQuickItem* slider = sliderControl(column);
        ASSERT_NE(slider, nullptr) << column;
        const QPointF from = slider->mapToScene(QPointF(slider->width() / 2, slider->height() / 2));
        const QPointF to = slider->mapToScene(QPointF(slider->width() / 2, slider->height() * fromTop));
        auto send = [&](QEvent::Type type, QPointF p, Qt::MouseButtons buttons) {
            QMouseEvent e(type, p, view.mapToGlobal(p.toPoint()), Qt::LeftButton, buttons, Qt::NoModifier);
            QCoreApplication::sendEvent(view.quickWindow(), &e);
        };
        send(QEvent::MouseMove, from, Qt::NoButton);
        send(QEvent::MouseButtonPress, from, Qt::LeftButton);
        for (int k = 1; k <= 10; ++k) {
            send(QEvent::MouseMove, from + (to - from) * (k / 10.0), Qt::LeftButton);
            QTest::qWait(10);
        }
        send(QEvent::MouseButtonRelease, to, Qt::NoButton);
        QTest::qWait(50);
    }

    QObject* footprint(int i) const
    {
        return object_of(map->property("points").value<QJSValue>().property(static_cast<quint32>(i)).toVariant());
    }

    // The fill of footprint i once its colour animations have ended (they run on the
    // animation clock, which a loaded machine slows down).
    QColor settledColour(int i) const
    {
        QObject* item = footprint(i);
        if (item == nullptr)
            return {};
        auto animating = [&] {
            for (QObject* child : item->children())
                if (child->inherits("QQuickAbstractAnimation") && child->property("running").toBool())
                    return true;
            return false;
        };
        QTest::qWait(20);
        EXPECT_TRUE(wait_until([&] { return !animating(); }, 20000)) << "footprint " << i << " still animating";
        return item->property("color").value<QColor>();
    }

    QQuickWidget view;
    ExternalUI hub;
    QObject* root = nullptr;
    QObject* map = nullptr;
    bool exposed = false;
    bool active = false;
    QColor background;  // of the map where it has no tiles
    std::unique_ptr<MapBridge> bridge;
};

}  // namespace

// The first footprint puts its own centre into the sums, the next ones add theirs; the
// centre animation heads for the mean, the zoom animation for level 8. Cleared, the map
// starts counting afresh, and labels go to the footprints added since.
TEST(MapScene, FootprintCentreSumsAnimationsAndLabels)
{
    MapScene s(QStringLiteral("Tessellan"));
    ASSERT_NE(s.root, nullptr);
    ASSERT_NE(s.map, nullptr);
    EXPECT_EQ(s.get("posAllX").toDouble(), 8888);
    EXPECT_EQ(s.get("posAllY").toDouble(), 8888);

    s.bridge->addPolygin(38.0, -117.0, 38.0, -116.0, 39.0, -116.0, 39.0, -117.0);  // centre 38.5, -116.5
    EXPECT_DOUBLE_EQ(s.get("posAllX").toDouble(), 38.5);
    EXPECT_DOUBLE_EQ(s.get("posAllY").toDouble(), -116.5);
    s.bridge->addPolygin(39.0, -116.0, 39.0, -115.0, 40.0, -115.0, 40.0, -116.0);  // centre 39.5, -115.5
    EXPECT_DOUBLE_EQ(s.get("posAllX").toDouble(), 38.5 + 39.5);
    EXPECT_DOUBLE_EQ(s.get("posAllY").toDouble(), -116.5 - 115.5);
    EXPECT_EQ(js_length(s.get("points")), 2);

    QObject* centre = s.child("centreAnimation");
    QObject* zoom = s.child("zoomAnimation");
    EXPECT_TRUE(centre->property("running").toBool());
    const QGeoCoordinate target = centre->property("to").value<QGeoCoordinate>();
    EXPECT_DOUBLE_EQ(target.latitude(), 39.0);
    EXPECT_DOUBLE_EQ(target.longitude(), -116.0);
    EXPECT_TRUE(zoom->property("running").toBool());
    EXPECT_EQ(zoom->property("to").toDouble(), 8.0);

    // A press stops both animations.
    QTest::mouseClick(&s.view, Qt::LeftButton, {}, QPoint(300, 300));
    EXPECT_FALSE(centre->property("running").toBool());
    EXPECT_FALSE(zoom->property("running").toBool());

    // Drawn in grey; processed, it turns green and carries the label at its centre.
    s.lookAt(39.0, -116.0, 8);
    const QPointF inFirst = s.toScreen(38.5, -116.5);
    QImage image = s.grab();
    expect_colour_near(image.pixel(inFirst.toPoint()), over(s.background, QColor("gray"), 0.6), 12, "grey footprint");
    s.bridge->changePolyginColor(0, QStringLiteral("20200511"), 30.0);
    EXPECT_EQ(s.settledColour(0), QColor("green"));
    s.stopAnimations();
    image = s.grab("footprints");
    expect_colour_near(image.pixel(inFirst.toPoint()), over(s.background, QColor("green"), 0.6), 12, "processed footprint");
    QObject* label = object_of(s.get("objectText"));
    ASSERT_NE(label, nullptr);
    QGeoCoordinate at = label->property("coordinate").value<QGeoCoordinate>();
    EXPECT_DOUBLE_EQ(at.latitude(), 38.5);
    EXPECT_DOUBLE_EQ(at.longitude(), -116.5);

    // Pink and magenta (Tessellan has both); an index without a footprint changes nothing.
    s.bridge->changePolyginColorToPink(1);
    s.bridge->changePolyginColorToMagenta(0);
    s.bridge->changePolyginColor(7, 1);
    EXPECT_EQ(s.settledColour(1), QColor("pink"));
    EXPECT_EQ(s.settledColour(0), QColor("magenta"));
    s.bridge->changePolyginColor(1, 1);
    s.bridge->changePolyginColor(0, 2);
    EXPECT_EQ(s.settledColour(1), QColor("gray"));
    EXPECT_EQ(s.settledColour(0), QColor("magenta"));

    // Cleared: empty map, sums back to 8888; the next footprint is number 0 again.
    emit s.hub.clearMark();
    EXPECT_EQ(s.mapItemCount(), 0);
    EXPECT_EQ(js_length(s.get("points")), 0);
    EXPECT_EQ(s.get("posAllX").toDouble(), 8888);
    s.bridge->addPolygin(10.0, 20.0, 10.0, 22.0, 12.0, 22.0, 12.0, 20.0);
    EXPECT_DOUBLE_EQ(s.get("posAllX").toDouble(), 11.0);
    EXPECT_DOUBLE_EQ(s.get("posAllY").toDouble(), 21.0);
    s.bridge->changePolyginColor(0, QStringLiteral("after"), 0.0);
    label = object_of(s.get("objectText"));
    ASSERT_NE(label, nullptr);
    at = label->property("coordinate").value<QGeoCoordinate>();
    EXPECT_DOUBLE_EQ(at.latitude(), 11.0);
    EXPECT_DOUBLE_EQ(at.longitude(), 21.0);

    // A rectangle adds its centre and takes a colour index, but has no label position.
    s.bridge->addRectangle(14.0, 20.0, 12.0, 24.0);
    EXPECT_DOUBLE_EQ(s.get("posAllX").toDouble(), 11.0 + 13.0);
    EXPECT_DOUBLE_EQ(s.get("posAllY").toDouble(), 21.0 + 22.0);
    EXPECT_EQ(js_length(s.get("points")), 2);
    EXPECT_EQ(js_length(s.get("textCoordinate")), 1);
}

// Drawing an area of interest with the mouse and the keyboard.
TEST(MapScene, DrawingWithClicksRightClickSpaceAndEscape)
{
    MapScene s(QStringLiteral("Tessellan"));
    ASSERT_NE(s.root, nullptr);
    ASSERT_TRUE(s.active);
    QObject* hint = s.child("showOperation");
    auto path = [&] { return s.bridge->getPolylinePath(); };
    auto click = [&](Qt::MouseButton b, QPoint p) { QTest::mouseClick(&s.view, b, {}, p, 50); };

    // Idle: clicks draw nothing.
    click(Qt::LeftButton, {100, 100});
    EXPECT_TRUE(path().empty());

    QTest::keyClick(&s.view, Qt::Key_Space);
    EXPECT_EQ(s.get("selectingPoints").toInt(), 1);
    EXPECT_EQ(hint->property("text").toString(),
              "Left-click to select a point \nRight-click to complete \nEsc to clear");

    const std::vector<QPoint> clicks = {{150, 160}, {420, 200}, {300, 430}};
    click(Qt::LeftButton, clicks[0]);
    click(Qt::RightButton, {500, 500});  // one vertex: still drawing
    EXPECT_EQ(s.get("selectingPoints").toInt(), 1);
    EXPECT_EQ(path().size(), 2u);
    click(Qt::LeftButton, clicks[1]);
    click(Qt::LeftButton, clicks[2]);
    EXPECT_EQ(path().size(), 6u);  // what a worker sees while the user draws
    click(Qt::RightButton, {500, 500});
    EXPECT_EQ(s.get("selectingPoints").toInt(), 0);
    EXPECT_EQ(hint->property("text").toString(), "");
    s.grab("aoi_drawn");

    // Closed ring: the first vertex again at the end; every vertex lies under its click.
    const std::vector<double> ring = path();
    ASSERT_EQ(ring.size(), 8u);
    EXPECT_EQ(ring[6], ring[0]);
    EXPECT_EQ(ring[7], ring[1]);
    for (std::size_t k = 0; k < clicks.size(); ++k) {
        const QPointF p = s.toScreen(ring[2 * k], ring[2 * k + 1]);
        EXPECT_NEAR(p.x(), clicks[k].x(), 1.0) << "vertex " << k;
        EXPECT_NEAR(p.y(), clicks[k].y(), 1.0) << "vertex " << k;
    }
    // Clicks on a closed ring change nothing, nor does Space.
    click(Qt::LeftButton, {200, 200});
    QTest::keyClick(&s.view, Qt::Key_Space);
    EXPECT_EQ(path(), ring);
    EXPECT_EQ(s.get("selectingPoints").toInt(), 0);

    // The window's "Draw AOI" discards the closed ring and starts a new one.
    s.call("keySpacePressed");
    EXPECT_EQ(s.get("selectingPoints").toInt(), 1);
    EXPECT_TRUE(path().empty());
    click(Qt::LeftButton, {250, 250});
    click(Qt::LeftButton, {350, 250});
    EXPECT_EQ(path().size(), 4u);
    s.grab("aoi_drawing");

    // Escape: back to idle with nothing drawn.
    QTest::keyClick(&s.view, Qt::Key_Escape);
    EXPECT_EQ(s.get("selectingPoints").toInt(), 0);
    EXPECT_TRUE(path().empty());
    EXPECT_EQ(hint->property("text").toString(), "");
    EXPECT_EQ(s.mapItemCount(), 0);

    // The colour functions remove a drawn polygon too.
    s.bridge->addPolygin(38.0, -117.0, 38.0, -116.0, 39.0, -116.0, 39.0, -117.0);
    s.stopAnimations();
    QTest::keyClick(&s.view, Qt::Key_Space);
    click(Qt::LeftButton, {200, 300});
    EXPECT_EQ(path().size(), 2u);
    s.bridge->changePolyginColorToPink(0);
    EXPECT_TRUE(path().empty());
    EXPECT_EQ(s.get("selectingPoints").toInt(), 0);

    // Moving the mouse shows the position under the cursor.
    QMouseEvent move(QEvent::MouseMove, QPointF(300, 300), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&s.view, &move);
    EXPECT_TRUE(s.child("showOperation1")->property("text").toString().startsWith("Lat: "));
}

// Outlines are replaced, not accumulated; name 0 is yellow, 1 red, both 3 pixels wide.
TEST(MapScene, OutlinesClearAndAdd)
{
    MapScene s(QStringLiteral("Tessellan"));
    ASSERT_NE(s.root, nullptr);
    auto outline = [&](const char* name) { return object_of(s.get(name)); };
    auto vertices = [&](QObject* line) { return line->property("path").toList(); };

    // No outline yet: adding a point changes nothing.
    s.call("invokeAddPolylineLatLon", {0, 1.0, 2.0});
    EXPECT_EQ(outline("dEMPolyline"), nullptr);

    s.bridge->addDEMPolyline({38.0, -117.0, 38.0, -116.0, 39.0, -116.0});
    QObject* dem = outline("dEMPolyline");
    ASSERT_NE(dem, nullptr);
    const QVariantList demPath = vertices(dem);
    ASSERT_EQ(demPath.size(), 4);
    EXPECT_EQ(demPath[3].value<QGeoCoordinate>(), QGeoCoordinate(38.0, -117.0));
    EXPECT_EQ(demPath[1].value<QGeoCoordinate>(), QGeoCoordinate(38.0, -116.0));
    EXPECT_EQ(QQmlProperty::read(dem, "line.color").value<QColor>(), QColor("yellow"));
    EXPECT_EQ(QQmlProperty::read(dem, "line.width").toDouble(), 3.0);

    s.bridge->addAOIPolyline({38.2, -116.8, 38.8, -116.2, 38.2, -116.2, 38.2, -116.8});
    QObject* aoi = outline("aoiPolyline");
    ASSERT_NE(aoi, nullptr);
    EXPECT_EQ(vertices(aoi).size(), 4);
    EXPECT_EQ(QQmlProperty::read(aoi, "line.color").value<QColor>(), QColor("red"));
    EXPECT_EQ(QQmlProperty::read(aoi, "line.width").toDouble(), 3.0);
    EXPECT_EQ(s.mapItemCount(), 2);
    s.lookAt(38.5, -116.5, 8);
    s.grab("outlines");

    // A new DEM outline replaces the old one; clearing leaves an empty one.
    s.bridge->addDEMPolyline({10.0, 10.0, 11.0, 11.0});
    EXPECT_EQ(vertices(outline("dEMPolyline")).size(), 3);
    EXPECT_EQ(s.mapItemCount(), 2);
    s.call("invokeClearPolylinePath", {0});
    EXPECT_TRUE(vertices(outline("dEMPolyline")).isEmpty());
    EXPECT_EQ(s.mapItemCount(), 2);
    s.call("invokeClearPolylinePath", {2});
    s.call("invokeAddPolylineLatLon", {2, 1.0, 2.0});
    EXPECT_EQ(s.mapItemCount(), 2);
    EXPECT_EQ(vertices(outline("aoiPolyline")).size(), 4);
}

// One result image at a time, sized 118 x 91 pixels per degree at zoom 7, drawn with the
// opacity of the slider; the next image keeps it.
TEST(MapScene, ResultImageOpacity)
{
    testsupport::TempDir dir;
    const QString png = QString::fromStdString(dir / "dint geocode.png");
    {
        QImage red(20, 10, QImage::Format_ARGB32);
        red.fill(QColor(255, 0, 0));
        ASSERT_TRUE(red.save(png, "PNG"));
    }
    const std::string url = QUrl::fromLocalFile(png).toString(QUrl::FullyEncoded).toStdString();

    MapScene s(QStringLiteral("Tessellan"));
    ASSERT_NE(s.root, nullptr);
    s.bridge->addMapImage(30.0, 100.0, url, 1.0, 2.0);
    QObject* overlay = object_of(s.get("objectImage"));
    ASSERT_NE(overlay, nullptr);
    QObject* image = overlay->findChild<QObject*>(QStringLiteral("overlayImage"));
    ASSERT_NE(image, nullptr);
    ASSERT_TRUE(wait_until([&] { return image->property("status").toInt() == 1; }, 20000));  // Image.Ready
    EXPECT_EQ(image->property("height").toDouble(), 118.0);
    EXPECT_EQ(image->property("width").toDouble(), 182.0);
    EXPECT_EQ(overlay->property("opacity").toDouble(), 1.0);
    // The first image becomes the centre animation's target.
    const QGeoCoordinate target = s.child("centreAnimation")->property("to").value<QGeoCoordinate>();
    EXPECT_EQ(target, QGeoCoordinate(30.0, 100.0));

    // The Opacity slider of the opened panel.
    QQuickItem* toggle = qobject_cast<QQuickItem*>(s.child("sliderToggle"));
    ASSERT_NE(toggle, nullptr);
    const QPointF t = toggle->mapToScene(QPointF(toggle->width() / 2, toggle->height() / 2));
    QTest::mouseClick(&s.view, Qt::LeftButton, {}, t.toPoint());
    EXPECT_TRUE(s.child("sliderPanel")->property("visible").toBool());
    QObject* opacity = s.child("opacitySlider");
    ASSERT_NE(opacity, nullptr);
    EXPECT_TRUE(opacity->property("visible").toBool());
    EXPECT_DOUBLE_EQ(opacity->property("value").toDouble(), 1.0);  // the image's own
    s.dragSlider("opacitySlider", 0.6);  // towards 0.4 (the top is 1)
    const double set = opacity->property("value").toDouble();
    EXPECT_NEAR(set, 0.4, 0.15);
    EXPECT_NEAR(overlay->property("opacity").toDouble(), set, 1e-9);

    s.lookAt(30.0, 100.0, 7);
    QImage shot = s.grab("overlay");
    expect_colour_near(shot.pixel(kViewSize / 2, kViewSize / 2), over(s.background, QColor(255, 0, 0), set), 12,
                       "image at the slider's opacity");
    // 182 x 118 pixels at zoom 7: just inside and outside its left edge.
    expect_colour_near(shot.pixel(kViewSize / 2 - 86, kViewSize / 2), over(s.background, QColor(255, 0, 0), set), 12,
                       "inside");
    expect_colour_near(shot.pixel(kViewSize / 2 - 96, kViewSize / 2), s.background, 12, "outside");

    // The second image replaces the first and keeps its opacity; the view stays.
    s.bridge->addMapImage(31.0, 101.0, url, 1.0, 1.0);
    QObject* second = object_of(s.get("objectImage"));
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, overlay);
    EXPECT_NEAR(second->property("opacity").toDouble(), set, 1e-9);
    EXPECT_NEAR(opacity->property("value").toDouble(), set, 1e-9);
    EXPECT_EQ(s.mapItemCount(), 1);
    EXPECT_FALSE(s.child("centreAnimation")->property("running").toBool());
}

// The panel's sliders follow the map, and the map follows the user's drags of them.
TEST(MapScene, SlidersAreBoundBothWays)
{
    MapScene s(QStringLiteral("Vartrance"));
    ASSERT_NE(s.root, nullptr);
    EXPECT_FALSE(s.child("sliderPanel")->property("visible").toBool());  // starts closed
    QObject* zoom = s.child("zoomSlider");
    QObject* bearing = s.child("bearingSlider");
    s.stopAnimations();
    s.set("zoomLevel", 5.5);
    s.set("bearing", 90.0);
    EXPECT_DOUBLE_EQ(zoom->property("value").toDouble(), 5.5);
    EXPECT_DOUBLE_EQ(bearing->property("value").toDouble(), 90.0);
    s.child("sliders")->setProperty("expanded", true);
    EXPECT_TRUE(s.child("sliderPanel")->property("visible").toBool());
    EXPECT_TRUE(s.child("opacitySlider")->property("visible").toBool());
    QTest::qWait(50);
    // A drag to the top quarter: zoom towards three quarters of its range, bearing 270.
    const double zoomMin = s.get("minimumZoomLevel").toDouble(), zoomMax = s.get("maximumZoomLevel").toDouble();
    s.dragSlider("zoomSlider", 0.25);
    s.dragSlider("bearingSlider", 0.25);
    EXPECT_NEAR(s.get("zoomLevel").toDouble(), zoomMin + 0.75 * (zoomMax - zoomMin), 0.1 * (zoomMax - zoomMin));
    EXPECT_DOUBLE_EQ(zoom->property("value").toDouble(), s.get("zoomLevel").toDouble());
    EXPECT_NEAR(s.get("bearing").toDouble(), 270.0, 36.0);
    EXPECT_DOUBLE_EQ(bearing->property("value").toDouble(), s.get("bearing").toDouble());
    // Without an image the opacity slider changes nothing.
    s.dragSlider("opacitySlider", 0.7);
    EXPECT_EQ(object_of(s.get("objectImage")), nullptr);
}

// What differs between the programs' scenes.
TEST(MapScene, ProgramDifferences)
{
    testsupport::TempDir dir;
    const QString png = QString::fromStdString(dir / "x.png");
    QImage(4, 4, QImage::Format_ARGB32).save(png, "PNG");
    const std::string url = QUrl::fromLocalFile(png).toString().toStdString();

    {
        MapScene coregan(QStringLiteral("Coregan"));
        ASSERT_NE(coregan.root, nullptr);
        coregan.bridge->addMapImage(1.0, 2.0, url, 1.0, 1.0);
        EXPECT_EQ(object_of(coregan.get("objectImage")), nullptr);  // no result images
        coregan.child("sliders")->setProperty("expanded", true);
        EXPECT_TRUE(coregan.child("zoomSlider")->property("visible").toBool());
        EXPECT_FALSE(coregan.child("opacitySlider")->property("visible").toBool());
        coregan.bridge->addPolygin(0, 0, 0, 1, 1, 1, 1, 0);
        coregan.bridge->addRectangle(3, 0, 2, 1);
        EXPECT_EQ(js_length(coregan.get("points")), 2);
        coregan.bridge->changePolyginColor(0, QString(), 0.0);
        ASSERT_EQ(coregan.settledColour(0), QColor("green"));
        coregan.bridge->changePolyginColorToMagenta(0);  // Coregan has no magenta
        EXPECT_EQ(coregan.settledColour(0), QColor("green"));
        EXPECT_EQ(coregan.child("zoomAnimation")->property("to").toDouble(), 8.0);
    }
    {
        MapScene wayfold(QStringLiteral("Wayfold"));
        ASSERT_NE(wayfold.root, nullptr);
        QObject* centre = wayfold.child("centreAnimation");
        QObject* zoom = wayfold.child("zoomAnimation");
        wayfold.call("invokeAddPolygin", {0.0, 0.0, 0.0, 2.0, 2.0, 2.0, 2.0, 0.0});
        EXPECT_EQ(js_length(wayfold.get("points")), 1);
        EXPECT_FALSE(centre->property("running").toBool());  // adding does not move the map
        EXPECT_FALSE(zoom->property("running").toBool());
        wayfold.call("invokeAddRectangle", {3.0, 0.0, 2.0, 1.0});  // no rectangles
        EXPECT_EQ(js_length(wayfold.get("points")), 1);
        wayfold.child("sliders")->setProperty("expanded", true);
        EXPECT_TRUE(wayfold.child("zoomSlider")->property("visible").toBool());
        EXPECT_FALSE(wayfold.child("opacitySlider")->property("visible").toBool());
        wayfold.call("invokeGoPso");
        EXPECT_TRUE(centre->property("running").toBool());
        EXPECT_TRUE(zoom->property("running").toBool());
        EXPECT_EQ(zoom->property("to").toDouble(), 6.0);
        EXPECT_EQ(centre->property("to").value<QGeoCoordinate>(), QGeoCoordinate(1.0, 1.0));
        wayfold.stopAnimations();
        QMetaObject::invokeMethod(wayfold.root, "cSGoHome");
        EXPECT_TRUE(zoom->property("running").toBool());  // Home zooms as well in Wayfold
    }
    {
        MapScene tessellan(QStringLiteral("Tessellan"));
        ASSERT_NE(tessellan.root, nullptr);
        QMetaObject::invokeMethod(tessellan.root, "cSGoHome");
        EXPECT_FALSE(tessellan.child("zoomAnimation")->property("running").toBool());
        tessellan.call("invokeGoPso");  // Wayfold's only
        EXPECT_FALSE(tessellan.child("centreAnimation")->property("running").toBool());
    }
}

// The product's plugin: the map type box's names are the plugin's map types in order.
TEST(MapScene, EsriMapTypesMatchTheBoxNames)
{
    QQuickWidget view;
    QObject* root = load_map_view(view, map_scene_url(QStringLiteral("Tessellan")));
    ASSERT_NE(root, nullptr);
    QObject* map = root->findChild<QObject*>(QStringLiteral("map"));
    ASSERT_NE(map, nullptr);
    view.resize(200, 200);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // The plugin reads its map types when the map is first laid out.
    QQmlListReference types(map, "supportedMapTypes");
    wait_until([&] { return types.count() > 0; }, 20000);
    const QStringList names = esri_map_type_names();
    ASSERT_EQ(types.count(), names.size());
    for (int i = 0; i < names.size(); ++i)
        EXPECT_EQ(types.at(i)->property("name").toString(), names[i]) << i;

    QMetaObject::invokeMethod(root, "cSChangeMapType", Q_ARG(int, 3));
    EXPECT_EQ(object_of(map->property("activeMapType"))->property("name").toString(), names[3]);
    QMetaObject::invokeMethod(root, "cSChangeMapType", Q_ARG(int, 12));  // no such type
    EXPECT_EQ(object_of(map->property("activeMapType"))->property("name").toString(), names[3]);
}
