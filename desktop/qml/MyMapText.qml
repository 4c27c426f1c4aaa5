// The label of a processed footprint: white bold text, centred on its coordinate; it
// scales with the map (drawn at its size at zoom level 7).
import QtQuick 2.11
import QtLocation 5.11

MapQuickItem {
    id: item
    zoomLevel: 7
    anchorPoint.x: label.width / 2
    anchorPoint.y: label.height / 2
    sourceItem: Text {
        id: label
        color: "white"
        font.bold: true
        font.pointSize: 9
        text: "text"
    }

    // angle: rotation of the text in degrees.
    function setText(text, angle) {
        label.text = text;
        label.rotation = angle;
    }
}
