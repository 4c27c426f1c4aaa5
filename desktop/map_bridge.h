#pragma once
// MapBridge: the window side of the map. Processing tasks describe what the map should
// show in plain numbers and send it through the report hub (ExternalUI); the bridge
// receives those reports on the GUI thread and turns each into a call of a function of
// the map scene's root object (desktop/qml/main.qml). One call goes the other way:
// a task asks for the polygon the user drew and waits for the answer.
//
// A main window owns one bridge over its map root and connects its hub to it with
// connectHub(), naming the map reports its program answers. Without a map root (the
// scene did not load) every call does nothing and the polygon query answers with an
// empty list.
//
// Coordinates are latitude, longitude in degrees; outline lists are flat lat, lon
// lists (latitude first).
#include <QObject>
#include <QPointer>
#include <QString>
#include <string>
#include <vector>

#include "foundation/burst_geo.h"

class ExternalUI;
class QAbstractButton;
class QComboBox;

class MapBridge : public QObject {
    Q_OBJECT
public:
    // The spellings of the hub's signal signatures.
    template <class T>
    using vector = std::vector<T>;
    using string = std::string;

    // The map reports a window answers (Coregan has no magenta, Vartrance no outlines).
    enum Feature {
        Footprints = 0x01,    // both forms of addPolygin
        Outlines = 0x02,      // addDEMPolyline, addAOIPolyline
        Colours = 0x04,       // both forms of changePolyginColor, changePolyginColorToPink
        Magenta = 0x08,       // changePolyginColorToMagenta
        PolygonQuery = 0x10,  // getPolylinePath (blocking, from workers only)
        ClearMark = 0x20,     // clearMark straight to the scene's cSClearMark
        AllFeatures = 0x3f
    };
    Q_DECLARE_FLAGS(Features, Feature)

    // mapRoot: the scene's root object or null. hub: the window's report hub, on which
    // the footprint progress and the overlay loader's messages are emitted. caption: the
    // progress text while footprints are drawn ("Drawing  " in Tessellan, "Drawing area "
    // in Coregan).
    MapBridge(QObject* mapRoot, ExternalUI* hub, QString caption = QStringLiteral("Drawing  "),
              QObject* parent = nullptr);

    QObject* mapRoot() const { return root_; }

    // Connects the hub's signals of the given reports to the slots of the same name.
    void connectHub(Features features);

    // Connects the window's map controls to the scene: the map type box (item i selects
    // the plugin's map type i), "Clear All" and "Home". Nothing without a map root.
    void connectControls(QComboBox* mapType, QAbstractButton* clearAll, QAbstractButton* home);

    // Puts a geocoded result raster on the map: X.png within the box of X.kml, for the
    // path of X.tif (any three-letter extension; UTF-8). A missing KML file is reported
    // by a message box, a missing PNG by a log line (the empty image is still placed); a
    // KML file without the four bounds on its lines 11 to 14 by a message box.
    void addOverlayFromFile(const std::string& rasterPath);

public slots:
    // One footprint from its four corners (latitudes i, longitudes j).
    void addPolygin(double i1, double j1, double i2, double j2, double i3, double j3, double i4, double j4);
    // Every footprint of the list in order, with the drawing progress on the hub.
    void addPolygin(vector<burst_geo> burst_region);
    // A rectangle from its top-left and bottom-right corners.
    void addRectangle(double i1, double j1, double i2, double j2);
    // Replaces the DEM outline by the given one, closed back to its first vertex.
    void addDEMPolyline(vector<double> dEMPolyline);
    // Replaces the area-of-interest outline by the given one (already a closed ring).
    void addAOIPolyline(vector<double> aoiPolyline);
    // Footprint i done (pink turning green), labelled with text turned by angle degrees.
    void changePolyginColor(int i, QString text, double angle);
    void changePolyginColorToPink(int i);
    void changePolyginColorToMagenta(int i);
    // Moves the view to the mean centre of the footprints on the map.
    void goPso();
    // Footprint i takes colour colorIdx (1: grey).
    void changePolyginColor(int i, int colorIdx);
    // The result image: centre, URL text (UTF-8), height and width in degrees.
    void addMapImage(double lat, double lon, string url, double height, double width);
    // The polygon the user drew, lat0, lon0, lat1, lon1, ...; empty when there is none.
    vector<double> getPolylinePath();
    // Always empty: the scene offers no position query.
    vector<double> getLatLon();

private:
    QPointer<QObject> root_;
    ExternalUI* hub_;
    QString caption_;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(MapBridge::Features)
