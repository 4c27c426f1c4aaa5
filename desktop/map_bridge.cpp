/*
 * Turns hub reports into calls of functions on the map scene's root object. Each call goes through
 * call_scene, which packs the arguments as variants and turns a script array result into a plain
 * list. connectHub picks which hub signals reach the slots. The polygon query is the one blocking
 * path: a worker waits while the slot asks the scene on the GUI thread. addOverlayFromFile reads
 * the image box from fixed lines of a KML file beside the raster, then places the PNG in that box.
 */
#include "desktop/map_bridge.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QJSValue>
#include <QMetaObject>
#include <QThread>
#include <QUrl>
#include <QVariant>
#include <QtGlobal>

#include "foundation/external_ui.h"

namespace {

// Calls a function of the scene with the arguments as variants; returns its result
// (invalid without a root or when the call failed, which Qt logs).
QVariant call_scene(QObject* root, const char* function, Qt::ConnectionType type, const QVariantList& args,
                    bool wantResult = false)
{
    // root_ is a QPointer, so a scene that has been destroyed arrives here as null and the call
    // does nothing.
    if (root == nullptr)
        return {};
    // invokeMethod takes at most ten arguments; the slots left over stay as empty
    // QGenericArguments. The assertion is checked only in debug builds.
    Q_ASSERT(args.size() <= 10);
    QGenericArgument a[10];
    // Q_ARG keeps a pointer to args[k], which lives in the caller's list until invokeMethod
    // returns.
    for (int k = 0; k < args.size(); ++k)
        a[k] = Q_ARG(QVariant, args[k]);
    QVariant result;
    if (wantResult)
        QMetaObject::invokeMethod(root, function, type, Q_RETURN_ARG(QVariant, result), a[0], a[1], a[2], a[3],
                                  a[4], a[5], a[6], a[7], a[8], a[9]);
    else
        QMetaObject::invokeMethod(root, function, type, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8],
                                  a[9]);
    // A script function returns arrays as script values.
    if (result.userType() == qMetaTypeId<QJSValue>())
        result = result.value<QJSValue>().toVariant();
    return result;
}

// Replaces outline `name` (0 DEM, 1 area of interest) by the pairs of the list, with
// the first pair repeated at the end when `close`. An odd last value is ignored.
void draw_outline(QObject* root, int name, const std::vector<double>& latLon, bool close)
{
    // Direct calls keep the clear and the vertex additions in order, and clearing first makes each
    // call replace the outline rather than extend it.
    call_scene(root, "invokeClearPolylinePath", Qt::DirectConnection, {name});
    // An odd count drops the last value: for example, 7 values give 3 pairs.
    const std::size_t pairs = latLon.size() / 2;
    for (std::size_t k = 0; k < pairs; ++k)
        call_scene(root, "invokeAddPolylineLatLon", Qt::DirectConnection, {name, latLon[2 * k], latLon[2 * k + 1]});
    // Closing repeats vertex 0, so A, B, C becomes A, B, C, A; an empty list adds nothing.
    if (close && pairs > 0)
        call_scene(root, "invokeAddPolylineLatLon", Qt::DirectConnection, {name, latLon[0], latLon[1]});
}

}  // namespace

MapBridge::MapBridge(QObject* mapRoot, ExternalUI* hub, QString caption, QObject* parent)
    : QObject(parent), root_(mapRoot), hub_(hub), caption_(std::move(caption))
{
}

void MapBridge::connectHub(Features features)
{
    if (features & Footprints) {
        // qOverload picks one of the two signals and slots that share the name; the eight-double
        // form carries a single footprint.
        connect(hub_, qOverload<double, double, double, double, double, double, double, double>(&ExternalUI::addPolygin),
                this, qOverload<double, double, double, double, double, double, double, double>(&MapBridge::addPolygin));
        connect(hub_, qOverload<ExternalUI::vector<burst_geo>>(&ExternalUI::addPolygin), this,
                qOverload<vector<burst_geo>>(&MapBridge::addPolygin));
    }
    if (features & Outlines) {
        connect(hub_, &ExternalUI::addDEMPolyline, this, &MapBridge::addDEMPolyline);
        connect(hub_, &ExternalUI::addAOIPolyline, this, &MapBridge::addAOIPolyline);
    }
    if (features & Colours) {
        connect(hub_, qOverload<int, QString, double>(&ExternalUI::changePolyginColor), this,
                qOverload<int, QString, double>(&MapBridge::changePolyginColor));
        connect(hub_, qOverload<int, int>(&ExternalUI::changePolyginColor), this,
                qOverload<int, int>(&MapBridge::changePolyginColor));
        connect(hub_, &ExternalUI::changePolyginColorToPink, this, &MapBridge::changePolyginColorToPink);
    }
    if (features & Magenta)
        connect(hub_, &ExternalUI::changePolyginColorToMagenta, this, &MapBridge::changePolyginColorToMagenta);
    if (features & PolygonQuery) {
        // The query blocks its sender until the GUI thread has answered; sent from the
        // GUI thread it would wait for itself forever. This check runs on the sending
        // thread, before the blocking call is posted.
        connect(
            hub_, &ExternalUI::getPolylinePath, this,
            [this] {
                if (QThread::currentThread() == thread())
                    qFatal("getPolylinePath was sent on the GUI thread; it may only be sent by a worker");
            },
            Qt::DirectConnection);
        // Blocking queued: the sending worker waits until the slot has run on the bridge's thread.
        connect(hub_, &ExternalUI::getPolylinePath, this, &MapBridge::getPolylinePath,
                Qt::BlockingQueuedConnection);
    }
    // A string-based connection from signal to signal, because the scene's cSClearMark exists only
    // in the loaded scene, not in C++.
    if ((features & ClearMark) && root_)
        connect(hub_, SIGNAL(clearMark()), root_, SIGNAL(cSClearMark()));
}

void MapBridge::connectControls(QComboBox* mapType, QAbstractButton* clearAll, QAbstractButton* home)
{
    // Without a root the controls are left unconnected.
    if (!root_)
        return;
    if (mapType != nullptr)
        connect(mapType, SIGNAL(currentIndexChanged(int)), root_, SIGNAL(cSChangeMapType(int)));
    if (clearAll != nullptr)
        connect(clearAll, SIGNAL(clicked()), root_, SIGNAL(cSClearMark()));
    if (home != nullptr)
        connect(home, SIGNAL(clicked()), root_, SIGNAL(cSGoHome()));
}

void MapBridge::addPolygin(double i1, double j1, double i2, double j2, double i3, double j3, double i4, double j4)
{
    // AutoConnection calls the scene directly when already on its thread and queues the call
    // otherwise.
    call_scene(root_, "invokeAddPolygin", Qt::AutoConnection, {i1, j1, i2, j2, i3, j3, i4, j4});
}

void MapBridge::addPolygin(vector<burst_geo> burst_region)
{
    const std::size_t n = burst_region.size();
    for (std::size_t k = 0; k < n; ++k) {
        const burst_geo& b = burst_region[k];
        addPolygin(b.lat1, b.lon1, b.lat2, b.lon2, b.lat3, b.lon3, b.lat4, b.lon4);
        // Progress is the integer percentage drawn so far: with n = 3 it reports 33, 66 and 100.
        // An empty list never enters the loop, so nothing is divided by zero.
        emit hub_->setProgressBar(static_cast<int>(100 * (k + 1) / n), caption_, 0, 100);
    }
}

void MapBridge::goPso() { call_scene(root_, "invokeGoPso", Qt::AutoConnection, {}); }

void MapBridge::addRectangle(double i1, double j1, double i2, double j2)
{
    call_scene(root_, "invokeAddRectangle", Qt::AutoConnection, {i1, j1, i2, j2});
}

void MapBridge::addDEMPolyline(vector<double> dEMPolyline) { draw_outline(root_, 0, dEMPolyline, true); }

void MapBridge::addAOIPolyline(vector<double> aoiPolyline) { draw_outline(root_, 1, aoiPolyline, false); }

void MapBridge::changePolyginColor(int i, QString text, double angle)
{
    call_scene(root_, "invokeChangePolyginColor", Qt::AutoConnection, {i, text, angle});
}

void MapBridge::changePolyginColorToPink(int i)
{
    call_scene(root_, "invokeChangePolyginColorToPink", Qt::AutoConnection, {i});
}

void MapBridge::changePolyginColorToMagenta(int i)
{
    call_scene(root_, "invokeChangePolyginColorToMagenta", Qt::AutoConnection, {i});
}

void MapBridge::changePolyginColor(int i, int colorIdx)
{
    call_scene(root_, "invokeChangePolyginColorSpecified", Qt::AutoConnection, {i, colorIdx});
}

void MapBridge::addMapImage(double lat, double lon, string url, double height, double width)
{
    // The URL bytes are read as UTF-8 and passed as a QString, so the scene receives text.
    call_scene(root_, "invokeAddMapImage", Qt::AutoConnection,
               {lat, lon, QString::fromUtf8(url.data(), static_cast<int>(url.size())), height, width});
}

MapBridge::vector<double> MapBridge::getPolylinePath()
{
    // This slot runs on the GUI thread, so a direct call answers at once. A missing root or a
    // failed call gives an invalid variant, whose list is empty.
    const QVariantList list = call_scene(root_, "invokeGetPolylinePath", Qt::DirectConnection, {}, true).toList();
    vector<double> path;
    path.reserve(static_cast<std::size_t>(list.size()));
    // A list entry that is not a number becomes 0.
    for (const QVariant& v : list)
        path.push_back(v.toDouble());
    return path;
}

MapBridge::vector<double> MapBridge::getLatLon() { return {}; }

void MapBridge::addOverlayFromFile(const std::string& rasterPath)
{
    const QString path = QString::fromUtf8(rasterPath.data(), static_cast<int>(rasterPath.size()));
    // Drops the last four characters, a dot and a three-letter extension: /d/out.tif gives
    // /d/out.png and /d/out.kml. A path shorter than four characters is used as it is.
    const QString base = path.size() < 4 ? path : path.left(path.size() - 4);
    const QString pngPath = base + QStringLiteral(".png");
    const QString kmlPath = base + QStringLiteral(".kml");

    QFile kml(kmlPath);
    // Only a missing KML stops the overlay; a missing PNG is logged and the image is still placed.
    if (!kml.open(QIODevice::ReadOnly)) {
        emit hub_->setMessageBoxInfo(QStringLiteral("File Error"), QStringLiteral("File is not exist!\n") + kmlPath);
        return;
    }
    if (!QFileInfo::exists(pngPath))
        emit hub_->appendShowText(QStringLiteral("File is not exist!\n") + pngPath);

    // The geocoding writes the box on the lines 10 to 13 (from 0): north, south, east,
    // west, each as "<tag>number</tag>".
    constexpr int firstLine = 10;
    constexpr int boxLines = 4;
    double box[boxLines] = {};
    int line = 0;
    for (; line < firstLine + boxLines && !kml.atEnd(); ++line) {
        const QByteArray text = kml.readLine();
        if (line < firstLine)
            continue;
        const int open = text.indexOf('>');
        // The number lies between the first '>' and the next '<' after it, so
        // "<north>45.2</north>" yields 45.2.
        const int close = open < 0 ? -1 : text.indexOf('<', open + 1);
        bool ok = false;
        if (open >= 0 && close > open)
            box[line - firstLine] = text.mid(open + 1, close - open - 1).trimmed().toDouble(&ok);
        // A missing tag or text that does not parse stops the overlay before any image is placed.
        if (!ok) {
            emit hub_->setMessageBoxInfo(
                QStringLiteral("File Error"),
                QStringLiteral("Line %1 of %2 holds no number between its tags; the image's bounds cannot be read.")
                    .arg(line + 1)
                    .arg(kmlPath));
            return;
        }
    }
    // Fewer than fourteen lines read means the file ended before the box was complete; a 12-line
    // file leaves line at 12.
    if (line < firstLine + boxLines) {
        emit hub_->setMessageBoxInfo(
            QStringLiteral("File Error"),
            QStringLiteral("%1 ends after %2 lines; the image's bounds are on lines %3 to %4.")
                .arg(kmlPath)
                .arg(line)
                .arg(firstLine + 1)
                .arg(firstLine + boxLines));
        return;
    }
    const double north = box[0], south = box[1], east = box[2], west = box[3];
    // The PNG is handed to the scene as a percent-encoded file URL.
    const QByteArray url = QUrl::fromLocalFile(pngPath).toString(QUrl::FullyEncoded).toUtf8();
    // The centre is the box midpoint and the size its extent: north 46, south 44, east 12, west 10
    // give centre (45, 11), height 2 and width 2.
    addMapImage((south + north) / 2, (west + east) / 2, url.toStdString(), north - south, east - west);
}
