// The map scene of the main windows. The window code reaches it only through the
// functions invoke*/keySpacePressed and the signals cS* of this root item.
//
// One set of files serves all four programs; the program is told by where the scene
// was loaded from: "qrc:/<Program>/main.qml" for Tessellan, Coregan and Vartrance,
// "qrc:/main.qml" for Wayfold. Components that a program does not ship (Coregan has
// no MyMapImage, Wayfold neither MyMapImage nor MyMapRectangle) are simply absent
// from its resources, so creating them fails and changes nothing.
//
// Coordinates are latitude, longitude in degrees throughout.
import QtQuick 2.11
import QtQuick.Window 2.11
import QtLocation 5.11
import QtPositioning 5.11

Rectangle {
    id: root
    width: 512
    height: 512

    signal cSChangeMapType(int i)
    signal cSClearMark()
    signal cSGoHome()

    // "Tessellan", "Coregan", "Vartrance" or "Wayfold", from the scene's resource folder.
    readonly property string program: {
        var folder = Qt.resolvedUrl(".").toString();
        var m = folder.match(/^qrc:\/([^\/]+)\/$/);
        return m ? m[1] : "Wayfold";
    }
    readonly property bool isWayfold: program === "Wayfold"
    // The geo-service plugin; the window may name another one (tests use one that
    // needs no network) through the context property mapPluginName.
    readonly property string pluginName: (typeof mapPluginName === "string" && mapPluginName.length > 0)
                                         ? mapPluginName : "esri"

    // Footprint polygons live at the resource root in every program.
    readonly property url polygonComponentUrl: "qrc:/MyMapPolygon.qml"

    Plugin {
        id: mapPlugin
        name: root.pluginName
    }

    Map {
        id: map
        objectName: "map"
        anchors.fill: parent
        plugin: mapPlugin
        zoomLevel: 7
        center: QtPositioning.coordinate(38.9, -116.6)

        // Sums of the latitudes (X) and longitudes (Y) of the centres of every
        // footprint and rectangle added; 8888 until the first one.
        property double posAllX: 8888
        property double posAllY: 8888
        // 1 while the user draws an area of interest.
        property int selectingPoints: 0
        property var polyline: null       // the polygon drawn by the user
        property var dEMPolyline: null    // outline of the elevation model (yellow)
        property var aoiPolyline: null    // outline of the area of interest (red)
        property var objectText: null     // the one label
        property var objectImage: null    // the one result image
        // Footprints and rectangles in the order added: the index of the colour functions.
        property var points: []
        // Centre of every footprint polygon in the order added: the label position.
        property var textCoordinate: []
        // Once the first result image has been shown, the centre animation goes there.
        property bool centreOnImage: false

        CoordinateAnimation {
            id: centreAnimation
            objectName: "centreAnimation"
            target: map
            property: "center"
            duration: 5000
            easing.type: Easing.OutBack
        }

        NumberAnimation {
            id: zoomAnimation
            objectName: "zoomAnimation"
            target: map
            property: "zoomLevel"
            to: root.isWayfold ? 6 : 8
            duration: 3600
            easing.type: Easing.OutBack
        }

        MouseArea {
            id: mouseArea
            objectName: "mouseArea"
            anchors.fill: parent
            hoverEnabled: true
            focus: true
            acceptedButtons: Qt.LeftButton | Qt.RightButton

            onPressed: {
                centreAnimation.stop();
                zoomAnimation.stop();
                forceActiveFocus();
            }
            onClicked: {
                if (map.selectingPoints !== 1 || map.polyline === null)
                    return;
                if (mouse.button === Qt.LeftButton) {
                    map.polyline.addCoordinate(map.toCoordinate(Qt.point(mouse.x, mouse.y)));
                } else if (mouse.button === Qt.RightButton && map.polyline.pathLength() > 1) {
                    map.selectingPoints = 0;
                    map.polyline.addCoordinate(map.polyline.coordinateAt(0));
                    showOperation.text = "";
                }
            }
            onDoubleClicked: startCentreAnimation(true)
            onPositionChanged: {
                var c = map.toCoordinate(Qt.point(mouse.x, mouse.y));
                showOperation1.text = "Lat: " + c.latitude.toLocaleString(Qt.locale(), "f", 2)
                                      + " Lon: " + c.longitude.toLocaleString(Qt.locale(), "f", 2);
            }
            Keys.onPressed: {
                if (event.key === Qt.Key_Space) {
                    if (map.selectingPoints === 0 && map.polyline === null)
                        startDrawing();
                    event.accepted = true;
                } else if (event.key === Qt.Key_Escape) {
                    removeDrawnPolygon();
                    event.accepted = true;
                }
            }
        }
    }

    MapSliders {
        id: sliders
        objectName: "sliders"
        mapSource: map
        showOpacity: root.program === "Tessellan" || root.program === "Vartrance"
        z: map.z + 3
    }

    Text {
        id: showOperation
        objectName: "showOperation"
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.leftMargin: 40
        anchors.topMargin: 8
        font.family: "Calibri"
        font.pointSize: 16
        font.bold: true
        color: "#00BFFF"
        text: ""
    }

    Text {
        id: showOperation1
        objectName: "showOperation1"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 6
        font.family: "Calibri"
        font.pointSize: 12
        text: ""
    }

    onCSChangeMapType: {
        if (i >= 0 && i < map.supportedMapTypes.length)
            map.activeMapType = map.supportedMapTypes[i];
    }

    onCSClearMark: {
        removeDrawnPolygon();
        map.clearMapItems();
        // The items go with the map's list; the result image is kept as an object,
        // so the next image takes over its opacity (and leaves the view where it is).
        for (var k = 0; k < map.points.length; ++k)
            map.points[k].destroy();
        if (map.objectText !== null)
            map.objectText.destroy();
        if (map.dEMPolyline !== null)
            map.dEMPolyline.destroy();
        if (map.aoiPolyline !== null)
            map.aoiPolyline.destroy();
        map.objectText = null;
        map.dEMPolyline = null;
        map.aoiPolyline = null;
        map.points = [];
        map.textCoordinate = [];
        map.posAllX = 8888;
        map.posAllY = 8888;
    }

    onCSGoHome: {
        startCentreAnimation(true);
        if (isWayfold)
            zoomAnimation.start();
    }

    // Creates one component object as a child of the map, or returns null (with the
    // engine's message in the log) when the component is missing or broken.
    function createItem(url, properties) {
        var component = Qt.createComponent(url);
        if (component.status !== Component.Ready) {
            console.warn("map: cannot create " + url + ": " + component.errorString());
            return null;
        }
        var item = component.createObject(map, properties || {});
        if (item === null)
            console.warn("map: cannot create " + url);
        return item;
    }

    function addCentre(lat, lon) {
        if (map.posAllX === 8888) {
            map.posAllX = lat;
            map.posAllY = lon;
        } else {
            map.posAllX += lat;
            map.posAllY += lon;
        }
    }

    // Moves the map to the mean centre of the footprints and rectangles (or to the first
    // result image once one was shown). restart: a running animation starts over
    // towards the new target; otherwise a running one goes on.
    function startCentreAnimation(restart) {
        if (centreAnimation.running && !restart)
            return;
        if (!map.centreOnImage) {
            var n = map.points.length;
            if (n === 0 || map.posAllX === 8888)
                return;
            centreAnimation.to = QtPositioning.coordinate(map.posAllX / n, map.posAllY / n);
        }
        centreAnimation.restart();
    }

    function validIndex(i, what) {
        if (i >= 0 && i < map.points.length && map.points[i] !== undefined)
            return true;
        console.warn("map: " + what + ": no footprint " + i);
        return false;
    }

    function startDrawing() {
        removeDrawnPolygon();
        var line = createItem("MyPolyline.qml");
        if (line === null)
            return;
        map.polyline = line;
        map.addMapItem(line);
        map.selectingPoints = 1;
        showOperation.text = "Left-click to select a point \nRight-click to complete \nEsc to clear";
        mouseArea.forceActiveFocus();
    }

    function removeDrawnPolygon() {
        if (map.polyline !== null) {
            map.removeMapItem(map.polyline);
            map.polyline.destroy();
        }
        map.polyline = null;
        map.selectingPoints = 0;
        showOperation.text = "";
    }

    function invokeAddPolygin(i1, j1, i2, j2, i3, j3, i4, j4) {
        if (!isWayfold)
            zoomAnimation.start();
        var polygon = createItem(polygonComponentUrl, {
            "hasMagenta": program === "Tessellan" || program === "Vartrance",
            "hasColorIndex": !isWayfold
        });
        if (polygon === null)
            return;
        polygon.path = [QtPositioning.coordinate(i1, j1), QtPositioning.coordinate(i2, j2),
                        QtPositioning.coordinate(i3, j3), QtPositioning.coordinate(i4, j4)];
        map.addMapItem(polygon);
        map.points.push(polygon);
        var lat = (i1 + i2 + i3 + i4) / 4;
        var lon = (j1 + j2 + j3 + j4) / 4;
        map.textCoordinate.push(QtPositioning.coordinate(lat, lon));
        addCentre(lat, lon);
        if (!isWayfold)
            startCentreAnimation(true);
    }

    function invokeAddRectangle(i1, j1, i2, j2) {
        var rectangle = createItem("MyMapRectangle.qml");
        if (rectangle === null)
            return;
        zoomAnimation.start();
        rectangle.topLeft = QtPositioning.coordinate(i1, j1);
        rectangle.bottomRight = QtPositioning.coordinate(i2, j2);
        map.addMapItem(rectangle);
        map.points.push(rectangle);
        addCentre((i1 + i2) / 2, (j1 + j2) / 2);
        startCentreAnimation(false);
    }

    // Wayfold only: moves to the mean centre of what the map holds.
    function invokeGoPso() {
        if (!isWayfold) {
            console.warn("map: invokeGoPso is Wayfold's");
            return;
        }
        startCentreAnimation(true);
        zoomAnimation.start();
    }

    function invokeChangePolyginColor(i, text, angle) {
        if (!validIndex(i, "invokeChangePolyginColor"))
            return;
        map.points[i].procOver();
        if (map.objectText !== null) {
            map.removeMapItem(map.objectText);
            map.objectText.destroy();
            map.objectText = null;
        }
        // Labels go to the centres of the footprint polygons only (rectangles have none).
        if (i < map.textCoordinate.length) {
            var label = createItem("MyMapText.qml", { "coordinate": map.textCoordinate[i] });
            if (label !== null) {
                label.setText(text, angle);
                map.addMapItem(label);
                map.objectText = label;
            }
        }
        startCentreAnimation(false);
    }

    function invokeChangePolyginColorToPink(i) {
        if (!validIndex(i, "invokeChangePolyginColorToPink"))
            return;
        map.points[i].changeColorToPink();
        removeDrawnPolygon();
    }

    function invokeChangePolyginColorToMagenta(i) {
        if (!validIndex(i, "invokeChangePolyginColorToMagenta"))
            return;
        if (map.points[i].hasMagenta !== true) {
            console.warn("map: footprint " + i + " has no magenta");
            return;
        }
        map.points[i].changeColorToMagenta();
        removeDrawnPolygon();
    }

    function invokeChangePolyginColorSpecified(i, colorIdx) {
        if (!validIndex(i, "invokeChangePolyginColorSpecified"))
            return;
        if (map.points[i].hasColorIndex !== true) {
            console.warn("map: footprint " + i + " has no colour index");
            return;
        }
        map.points[i].changeColor(colorIdx);
        removeDrawnPolygon();
    }

    // One result image at a time, height and width in degrees; the new image keeps the
    // opacity of the one it replaces.
    function invokeAddMapImage(lat, lon, source, height, width) {
        var opacity = map.objectImage !== null ? map.objectImage.opacity : 1;
        var image = createItem("MyMapImage.qml", {
            "coordinate": QtPositioning.coordinate(lat, lon),
            "opacity": opacity
        });
        if (image === null)
            return;
        var first = map.objectImage === null;
        if (!first) {
            map.removeMapItem(map.objectImage);
            map.objectImage.destroy();
        }
        image.setImage(source, height, width);
        map.addMapItem(image);
        map.objectImage = image;
        if (first) {
            map.centreOnImage = true;
            centreAnimation.to = QtPositioning.coordinate(lat, lon);
            centreAnimation.start();
        }
    }

    // name 0: the DEM outline, 1: the area-of-interest outline.
    function invokeClearPolylinePath(name) {
        if (name !== 0 && name !== 1)
            return;
        var old = name === 0 ? map.dEMPolyline : map.aoiPolyline;
        if (old !== null) {
            map.removeMapItem(old);
            old.destroy();
        }
        var line = createItem("MyPolyline.qml");
        if (line === null)
            return;
        line.line.width = 3;
        line.line.color = name === 0 ? "yellow" : "red";
        map.addMapItem(line);
        if (name === 0)
            map.dEMPolyline = line;
        else
            map.aoiPolyline = line;
    }

    function invokeAddPolylineLatLon(name, lat, lon) {
        var line = name === 0 ? map.dEMPolyline : (name === 1 ? map.aoiPolyline : undefined);
        if (line === undefined)
            return;
        if (line === null) {
            console.warn("map: invokeAddPolylineLatLon: outline " + name + " does not exist");
            return;
        }
        line.addCoordinate(QtPositioning.coordinate(lat, lon));
    }

    // The drawn polygon as lat0, lon0, lat1, lon1, ... in drawing order; empty without one.
    function invokeGetPolylinePath() {
        var out = [];
        if (map.polyline === null)
            return out;
        var n = map.polyline.pathLength();
        for (var k = 0; k < n; ++k) {
            var c = map.polyline.coordinateAt(k);
            out.push(c.latitude);
            out.push(c.longitude);
        }
        return out;
    }

    function keySpacePressed() {
        startDrawing();
    }
}
