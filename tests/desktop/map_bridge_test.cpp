/*
 * Tests MapBridge, which passes reports from the ExternalUI hub to the map scene's root object,
 * here a RecordingRoot whose invokable methods log each call with its arguments. Hub reports are
 * emitted from a std::thread while run_on_worker pumps the GUI event loop, so delivery across
 * threads is exercised; addRectangle, addPolygin on a second bridge and addOverlayFromFile are
 * called directly on the test thread. connectHub picks which groups of reports a bridge answers.
 * The overlay tests write KML and PNG files into a temporary folder and check the centre, span and
 * file URL passed to invokeAddMapImage, and the message or log line given for a missing or
 * malformed file.
 */
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QObject>
#include <QSignalSpy>
#include <QUrl>
#include <QVariant>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "desktop/map_bridge.h"
#include "foundation/external_ui.h"
#include "test_support.h"

// The window side of the map against a root object that records what the scene is
// asked to do (the scene itself is tested under a real X server).

class RecordingRoot : public QObject {
    Q_OBJECT
public:
    // One recorded invocation: the scene method's name and its arguments in call order.
    struct Call {
        QString name;
        QVariantList args;
    };
    std::vector<Call> calls;
    QVariantList drawnPolygon;  // the answer to invokeGetPolylinePath

    // Records all eight corner values in the order given; the footprint test expects them latitude
    // first, pair by pair.
    Q_INVOKABLE void invokeAddPolygin(QVariant i1, QVariant j1, QVariant i2, QVariant j2, QVariant i3, QVariant j3,
                                      QVariant i4, QVariant j4)
    {
        record("invokeAddPolygin", {i1, j1, i2, j2, i3, j3, i4, j4});
    }
    Q_INVOKABLE void invokeAddRectangle(QVariant i1, QVariant j1, QVariant i2, QVariant j2)
    {
        record("invokeAddRectangle", {i1, j1, i2, j2});
    }
    Q_INVOKABLE void invokeClearPolylinePath(QVariant name) { record("invokeClearPolylinePath", {name}); }
    Q_INVOKABLE void invokeAddPolylineLatLon(QVariant name, QVariant lat, QVariant lon)
    {
        record("invokeAddPolylineLatLon", {name, lat, lon});
    }
    Q_INVOKABLE void invokeChangePolyginColor(QVariant i, QVariant text, QVariant angle)
    {
        record("invokeChangePolyginColor", {i, text, angle});
    }
    Q_INVOKABLE void invokeChangePolyginColorToPink(QVariant i) { record("invokeChangePolyginColorToPink", {i}); }
    Q_INVOKABLE void invokeChangePolyginColorToMagenta(QVariant i)
    {
        record("invokeChangePolyginColorToMagenta", {i});
    }
    Q_INVOKABLE void invokeChangePolyginColorSpecified(QVariant i, QVariant colorIdx)
    {
        record("invokeChangePolyginColorSpecified", {i, colorIdx});
    }
    Q_INVOKABLE void invokeAddMapImage(QVariant lat, QVariant lon, QVariant source, QVariant height, QVariant width)
    {
        record("invokeAddMapImage", {lat, lon, source, height, width});
    }
    // Returns the list wrapped in a QVariant; the tests put ints and a string in it to check that
    // the bridge turns each element into a double.
    Q_INVOKABLE QVariant invokeGetPolylinePath()
    {
        record("invokeGetPolylinePath", {});
        return drawnPolygon;
    }

    // Method names in call order, so a test can compare the whole sequence in one expectation.
    std::vector<QString> names() const
    {
        std::vector<QString> out;
        for (const Call& c : calls)
            out.push_back(c.name);
        return out;
    }

signals:
    // Scene-side signals; clearMark on the hub reaches the scene as cSClearMark, not as a recorded
    // call.
    void cSClearMark();
    void cSChangeMapType(int i);
    void cSGoHome();

private:
    // Names are plain ASCII literals, so Latin-1 conversion keeps them unchanged.
    void record(const char* name, QVariantList args) { calls.push_back({QString::fromLatin1(name), args}); }
};

namespace {

// One setProgressBar report: the value, its label and the range.
struct Progress {
    int value;
    QString text;
    int min, max;
};

// Runs `work` on a thread of its own, as a pool task would, and delivers its queued
// reports on this (the GUI) thread.
void run_on_worker(const std::function<void()>& work)
{
    // Pumps GUI events in slices of up to 10 ms while the worker runs, so calls its emissions
    // queue onto GUI-thread objects are delivered meanwhile; a worker blocked on a reply from the
    // GUI thread, as in getPolylinePath, is answered by this loop.
    bool done = false;
    std::thread worker([&] {
        work();
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    // Delivers anything queued just before the worker finished.
    QCoreApplication::processEvents();
}

// Members are built in declaration order, so root and hub exist before bridge is constructed with
// pointers to them.
class MapBridgeTest : public ::testing::Test {
protected:
    RecordingRoot root;
    ExternalUI hub;
    MapBridge bridge{&root, &hub};
    std::vector<Progress> progress;
    std::vector<std::pair<QString, QString>> messages;
    std::vector<QString> logLines;

    void SetUp() override
    {
        // Connects every group before the recorders below, so each test can emit any report.
        bridge.connectHub(MapBridge::AllFeatures);
        QObject::connect(&hub, &ExternalUI::setProgressBar,
                         [this](int v, QString t, int lo, int hi) { progress.push_back({v, t, lo, hi}); });
        QObject::connect(&hub, &ExternalUI::setMessageBoxInfo,
                         [this](QString title, QString text) { messages.emplace_back(title, text); });
        QObject::connect(&hub, &ExternalUI::appendShowText, [this](QString text) { logLines.push_back(text); });
    }
};

// Converts the arguments from index `from` on and fails for any not held as a double, so float
// corners or int values passed through unwidened are caught.
std::vector<double> doubles(const QVariantList& args, int from = 0)
{
    std::vector<double> out;
    for (int k = from; k < args.size(); ++k) {
        EXPECT_EQ(args[k].userType(), QMetaType::Double) << "argument " << k;
        out.push_back(args[k].toDouble());
    }
    return out;
}

}  // namespace

// Footprints arrive as float longitude/latitude corners; the scene takes latitude first.
// The drawing progress climbs to 100 in equal steps.
TEST_F(MapBridgeTest, FootprintListGoesLatitudeFirstInOrderWithProgress)
{
    // Four footprints, each shifted by k degrees of longitude. The corner values are exact in
    // float, so widened to double they compare equal to the double literals below.
    std::vector<burst_geo> bursts(4);
    for (int k = 0; k < 4; ++k) {
        burst_geo& b = bursts[k];
        b.id = 40 + k;  // not used by the map
        b.lon1 = -117.0f + k, b.lat1 = 38.5f;
        b.lon2 = -116.0f + k, b.lat2 = 38.25f;
        b.lon3 = -116.5f + k, b.lat3 = 39.75f;
        b.lon4 = -117.5f + k, b.lat4 = 39.0f;
    }
    // Emitted from the worker, so each footprint reaches the scene through the event loop pumped
    // by run_on_worker.
    run_on_worker([&] { emit hub.addPolygin(bursts); });

    ASSERT_EQ(root.calls.size(), 4u);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(root.calls[k].name, "invokeAddPolygin");
        // Latitude before longitude for each corner; for k = 0: 38.5, -117, 38.25, -116, 39.75,
        // -116.5, 39, -117.5.
        const std::vector<double> expected = {38.5, -117.0 + k, 38.25, -116.0 + k, 39.75, -116.5 + k, 39.0, -117.5 + k};
        EXPECT_EQ(doubles(root.calls[k].args), expected) << "footprint " << k;
    }
    ASSERT_EQ(progress.size(), 4u);
    for (int k = 0; k < 4; ++k) {
        // Four footprints give steps of 25: 25, 50, 75, 100.
        EXPECT_EQ(progress[k].value, 25 * (k + 1));
        // The label of a bridge built without one, trailing spaces included.
        EXPECT_EQ(progress[k].text, "Drawing  ");
        EXPECT_EQ(progress[k].min, 0);
        EXPECT_EQ(progress[k].max, 100);
    }

    // Three footprints: the steps are cut to integers.
    progress.clear();
    bursts.resize(3);
    // Built with its own label and never passed to connectHub; called directly, it still reports
    // progress through the hub.
    MapBridge coregan(&root, &hub, "Drawing area ");
    coregan.addPolygin(bursts);
    ASSERT_EQ(progress.size(), 3u);
    // With three footprints the steps come out as integers: 33, 66, then exactly 100 for the last.
    EXPECT_EQ(progress[0].value, 33);
    EXPECT_EQ(progress[1].value, 66);
    EXPECT_EQ(progress[2].value, 100);
    EXPECT_EQ(progress[0].text, "Drawing area ");
}

TEST_F(MapBridgeTest, SingleFootprintAndRectanglePassTheirCornersUnchanged)
{
    // The eight-value form passes its values in the order given, without the longitude-latitude
    // swap of footprint lists.
    run_on_worker([&] { emit hub.addPolygin(1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5); });
    bridge.addRectangle(40.0, -120.0, 39.0, -119.0);
    ASSERT_EQ(root.calls.size(), 2u);
    EXPECT_EQ(doubles(root.calls[0].args), (std::vector<double>{1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5}));
    EXPECT_EQ(root.calls[1].name, "invokeAddRectangle");
    EXPECT_EQ(doubles(root.calls[1].args), (std::vector<double>{40.0, -120.0, 39.0, -119.0}));
}

// The DEM outline is closed by the bridge; the area-of-interest outline comes closed.
TEST_F(MapBridgeTest, OutlinesReplaceTheOldOneAndOnlyTheDemOutlineIsClosed)
{
    // One outline: whether it is the DEM's, the flat latitude, longitude input, and every vertex
    // expected to be added.
    struct Case {
        bool dem;
        std::vector<double> latLon;
        std::vector<std::vector<double>> added;  // lat, lon of every added vertex
    };
    // A DEM outline of three vertices gets its first vertex repeated, making four adds; an empty
    // or one-value DEM input adds nothing. An already closed AOI outline adds exactly its four
    // pairs, an odd count drops the lone last value (five values give two vertices), and an empty
    // one adds nothing.
    const std::vector<Case> cases = {
        {true, {10, 20, 11, 21, 12, 22}, {{10, 20}, {11, 21}, {12, 22}, {10, 20}}},
        {true, {}, {}},
        {true, {10}, {}},
        {false, {10, 20, 11, 21, 12, 22, 10, 20}, {{10, 20}, {11, 21}, {12, 22}, {10, 20}}},
        {false, {10, 20, 11, 21, 12}, {{10, 20}, {11, 21}}},
        {false, {}, {}},
    };
    for (const Case& c : cases) {
        root.calls.clear();
        run_on_worker([&] {
            if (c.dem)
                emit hub.addDEMPolyline(c.latLon);
            else
                emit hub.addAOIPolyline(c.latLon);
        });
        // Path index 0 is the DEM outline and 1 the AOI outline; it goes with the clear and with
        // every added vertex.
        const int name = c.dem ? 0 : 1;
        // The clear always comes first, even when no vertex follows, so an old outline is removed
        // by an empty one.
        ASSERT_EQ(root.calls.size(), c.added.size() + 1) << (c.dem ? "DEM" : "AOI") << " of " << c.latLon.size();
        EXPECT_EQ(root.calls[0].name, "invokeClearPolylinePath");
        EXPECT_EQ(root.calls[0].args, QVariantList{name});
        for (std::size_t k = 0; k < c.added.size(); ++k) {
            const RecordingRoot::Call& call = root.calls[k + 1];
            EXPECT_EQ(call.name, "invokeAddPolylineLatLon");
            EXPECT_EQ(call.args[0], QVariant(name));
            EXPECT_EQ(doubles(call.args, 1), c.added[k]);
        }
    }
}

TEST_F(MapBridgeTest, ColourReportsReachTheirSceneFunctionsWithIntegerIndexes)
{
    run_on_worker([&] {
        emit hub.changePolyginColor(2, QStringLiteral("20200511-20200523"), 12.5);
        emit hub.changePolyginColorToPink(3);
        emit hub.changePolyginColorToMagenta(4);
        emit hub.changePolyginColor(5, 1);
    });
    ASSERT_EQ(root.names(), (std::vector<QString>{"invokeChangePolyginColor", "invokeChangePolyginColorToPink",
                                                  "invokeChangePolyginColorToMagenta",
                                                  "invokeChangePolyginColorSpecified"}));
    const QVariantList& label = root.calls[0].args;
    EXPECT_EQ(label[0].userType(), QMetaType::Int);
    EXPECT_EQ(label[0].toInt(), 2);
    EXPECT_EQ(label[1].toString(), "20200511-20200523");
    EXPECT_EQ(label[2].userType(), QMetaType::Double);
    EXPECT_EQ(label[2].toDouble(), 12.5);
    EXPECT_EQ(root.calls[1].args, QVariantList{3});
    EXPECT_EQ(root.calls[2].args, QVariantList{4});
    EXPECT_EQ(root.calls[3].args, (QVariantList{5, 1}));
}

// A window connects only the reports its program answers.
TEST(MapBridgeFeatures, UnconnectedReportsLeaveTheSceneAlone)
{
    RecordingRoot root;
    ExternalUI hub;
    MapBridge bridge(&root, &hub);
    // Under Footprints | Colours only changePolyginColorToPink of the four reports reaches the
    // scene; magenta, the DEM outline and clearMark do not. All are emitted on this thread and
    // checked without pumping events.
    bridge.connectHub(MapBridge::Footprints | MapBridge::Colours);
    emit hub.changePolyginColorToMagenta(1);
    emit hub.addDEMPolyline({1, 2, 3, 4});
    // The spy is set up before clearMark is emitted, so an emission would be counted.
    QSignalSpy cleared(&root, &RecordingRoot::cSClearMark);
    emit hub.clearMark();
    emit hub.changePolyginColorToPink(1);
    EXPECT_EQ(root.names(), std::vector<QString>{"invokeChangePolyginColorToPink"});
    EXPECT_EQ(cleared.count(), 0);
}

TEST_F(MapBridgeTest, ClearMarkFromAWorkerReachesTheScene)
{
    // clearMark reaches the scene as its cSClearMark signal and calls no invokable method.
    QSignalSpy cleared(&root, &RecordingRoot::cSClearMark);
    run_on_worker([&] { emit hub.clearMark(); });
    EXPECT_EQ(cleared.count(), 1);
    EXPECT_TRUE(root.calls.empty());
}

// A worker waits for the polygon the user drew; every element comes back as a double.
TEST_F(MapBridgeTest, WorkerReceivesTheDrawnPolygonAsDoubles)
{
    // Mixed elements: 39 is an int and "-117.5" a string, and both must come back as doubles.
    root.drawnPolygon = {38.5, -116.25, 39, QStringLiteral("-117.5"), 38.5, -116.25};
    std::vector<double> received;
    run_on_worker([&] { received = hub.getPolylinePath(); });
    EXPECT_EQ(received, (std::vector<double>{38.5, -116.25, 39.0, -117.5, 38.5, -116.25}));
    EXPECT_EQ(root.names(), std::vector<QString>{"invokeGetPolylinePath"});

    // An empty drawn path gives an empty vector.
    root.drawnPolygon.clear();
    run_on_worker([&] { received = hub.getPolylinePath(); });
    EXPECT_TRUE(received.empty());

    // The bridge's own getLatLon, called directly while the drawn path is empty, also gives an
    // empty vector.
    EXPECT_TRUE(bridge.getLatLon().empty());
}

TEST(MapBridgeWithoutScene, CallsDoNothingAndTheQueryIsEmpty)
{
    ExternalUI hub;
    // With no scene every report is dropped and the blocking query returns at once with an empty
    // result; received is seeded with 1.0 to show it was overwritten.
    MapBridge bridge(nullptr, &hub);
    bridge.connectHub(MapBridge::AllFeatures);
    std::vector<double> received = {1.0};
    run_on_worker([&] {
        emit hub.addPolygin(1, 2, 3, 4, 5, 6, 7, 8);
        emit hub.addDEMPolyline({1, 2, 3, 4});
        emit hub.clearMark();
        received = hub.getPolylinePath();
    });
    EXPECT_TRUE(received.empty());
}

// Sent on the GUI thread the blocking query would wait for itself; it stops the
// program with a message instead.
TEST(MapBridgeDeathTest, PolygonQueryOnTheGuiThreadIsAProgrammingError)
{
    // The threadsafe style runs the death test in a freshly started child process, the gtest style
    // for code that runs with other threads, as Qt can.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            RecordingRoot root;
            ExternalUI hub;
            MapBridge bridge(&root, &hub);
            bridge.connectHub(MapBridge::PolygonQuery);
            hub.getPolylinePath();
        },
        "getPolylinePath was sent on the GUI thread");
}

// Overlays: the geocoding writes X.png and X.kml beside X.tif, the box on the KML's
// lines 10 to 13 (from 0).
namespace {

// Binary mode keeps "\n" unchanged, so the line counts the bridge reads are those written.
void write_text(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    ASSERT_TRUE(out.good()) << path;
}

std::string read_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_kml(const std::string& path, double north, double south, double east, double west, int lines = 26)
{
    std::vector<std::string> text = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
        "<kml xmlns=\"http://www.opengis.net/kml/2.2\">",
        "\t<Document>",
        "\t\t<name>coh_geocode</name>",
        "\t\t<GroundOverlay>",
        "\t\t\t<name>coh_geocode</name>",
        "\t\t\t<Icon>",
        "\t\t\t\t<href>coh_geocode.png</href>",
        "\t\t\t</Icon>",
        "\t\t\t<LatLonBox>",
    };
    char line[128];
    std::snprintf(line, sizeof line, "\t\t\t<north>%.6f</north>", north);
    text.push_back(line);
    std::snprintf(line, sizeof line, "\t\t\t<south>%.6f</south>", south);
    text.push_back(line);
    std::snprintf(line, sizeof line, "\t\t\t<east>%.6f</east>", east);
    text.push_back(line);
    std::snprintf(line, sizeof line, "\t\t\t<west>%.6f</west>", west);
    text.push_back(line);
    text.push_back("\t\t\t\t<rotation>0</rotation>");
    text.push_back("\t\t\t</LatLonBox>");
    while (text.size() < 24)
        text.push_back("\t\t");
    text.push_back("\t</Document>");
    text.push_back("</kml>");
    text.resize(static_cast<std::size_t>(lines));
    std::string all;
    for (const std::string& l : text)
        all += l + "\n";
    write_text(path, all);
}

// A 4 by 4 red image, enough for a PNG that loads.
void write_png(const std::string& path)
{
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(QString::fromStdString(path), "PNG"));
}

}  // namespace

TEST_F(MapBridgeTest, OverlayIsCentredInTheKmlBoxWithAFileUrl)
{
    testsupport::TempDir dir;
    // A folder name a plain "file:///" + path text would break: a blank and a '#'.
    const std::string folder = dir / "pair #1 result";
    std::filesystem::create_directories(folder);
    const std::string base = folder + "/coh_geocode";
    write_kml(base + ".kml", 39.25, 38.5, -116.0, -117.5);
    write_png(base + ".png");

    // Called with the TIFF's path; the bridge finds the KML and PNG by swapping the extension.
    bridge.addOverlayFromFile(base + ".tif");

    ASSERT_EQ(root.names(), std::vector<QString>{"invokeAddMapImage"});
    const QVariantList& a = root.calls[0].args;
    // Centre latitude (39.25 + 38.5) / 2 = 38.875 and longitude (-116 - 117.5) / 2 = -116.75;
    // height is north - south = 0.75 and width is east - west = 1.5, in the argument order of
    // invokeAddMapImage.
    EXPECT_DOUBLE_EQ(a[0].toDouble(), (39.25 + 38.5) / 2);
    EXPECT_DOUBLE_EQ(a[1].toDouble(), (-116.0 - 117.5) / 2);
    EXPECT_DOUBLE_EQ(a[3].toDouble(), 0.75);
    EXPECT_DOUBLE_EQ(a[4].toDouble(), 1.5);
    // The source must parse as a local-file URL that leads back to the PNG's exact path.
    const QUrl url(a[2].toString());
    EXPECT_TRUE(url.isLocalFile()) << a[2].toString().toStdString();
    EXPECT_EQ(url.toLocalFile().toStdString(), base + ".png");
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(logLines.empty());
}

TEST_F(MapBridgeTest, OverlayFileFaults)
{
    testsupport::TempDir dir;
    // No files exist yet under this name.
    const std::string base = dir / "dint_geocode";

    // No KML: a message box naming it, nothing on the map.
    bridge.addOverlayFromFile(base + ".tif");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].first, "File Error");
    EXPECT_EQ(messages[0].second.toStdString(), "File is not exist!\n" + base + ".kml");
    EXPECT_TRUE(root.calls.empty());

    // KML without PNG: a log line, and the (empty) image still goes on the map.
    messages.clear();
    // A valid box of 1 by 1 degree; the PNG is still missing, which gives a log line rather than a
    // message box.
    write_kml(base + ".kml", 1, 0, 1, 0);
    bridge.addOverlayFromFile(base + ".tif");
    ASSERT_EQ(logLines.size(), 1u);
    EXPECT_EQ(logLines[0].toStdString(), "File is not exist!\n" + base + ".png");
    EXPECT_EQ(root.names(), std::vector<QString>{"invokeAddMapImage"});
    EXPECT_TRUE(messages.empty());

    // A KML file cut before its box, or with no number in it: a message box, no image.
    write_png(base + ".png");
    struct Case {
        const char* what;
        std::string text;
        const char* message;
    };
    write_kml(base + ".kml", 1, 0, 1, 0, 12);
    std::string shortKml = read_text(base + ".kml");
    write_kml(base + ".kml", 1, 0, 1, 0);
    std::string noNumber = read_text(base + ".kml");
    noNumber.replace(noNumber.find("<east>1.000000"), 14, "<east>");
    const std::vector<Case> cases = {
        {"12 lines", shortKml, "ends after 12 lines"},
        {"empty east", noNumber, "Line 13 of"},
    };
    // Each malformed file must leave the scene untouched and raise one File Error box that
    // contains the expected text.
    for (const Case& c : cases) {
        root.calls.clear();
        messages.clear();
        write_text(base + ".kml", c.text);
        bridge.addOverlayFromFile(base + ".tif");
        EXPECT_TRUE(root.calls.empty()) << c.what;
        ASSERT_EQ(messages.size(), 1u) << c.what;
        EXPECT_EQ(messages[0].first, "File Error");
        EXPECT_NE(messages[0].second.indexOf(QString::fromLatin1(c.message)), -1) << messages[0].second.toStdString();
    }
}

#include "map_bridge_test.moc"
