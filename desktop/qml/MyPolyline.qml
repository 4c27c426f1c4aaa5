// A line on the map: the polygon the user draws, and the DEM and area-of-interest
// outlines (which the scene makes 3 pixels wide, yellow and red).
import QtQuick 2.11
import QtLocation 5.11

MapPolyline {
    line.width: 5
    line.color: "red"
    path: []
}
