// The slider panel on the left edge of the map: a toggle button opens and closes a
// row of vertical sliders bound both ways to the map (zoom, bearing, tilt, field of
// view) and, where the program shows result images, one for the image's opacity.
import QtQuick 2.11
import QtQuick.Controls 1.4

Item {
    id: sliders
    anchors.left: parent.left
    anchors.verticalCenter: parent.verticalCenter
    width: toggle.width + (expanded ? panel.width : 0)
    height: Math.max(toggle.height, expanded ? panel.height : 0)

    property var mapSource
    property bool showOpacity: true
    property bool expanded: false
    readonly property int labelSize: 14

    // Two sheared bars.
    Item {
        id: toggle
        objectName: "sliderToggle"
        width: 32
        height: 96
        anchors.left: expanded ? panel.right : parent.left
        anchors.verticalCenter: parent.verticalCenter
        Repeater {
            model: 2
            Rectangle {
                x: 8 + index * 10
                y: 8
                width: 6
                height: 80
                color: "#00bfff"
                opacity: 0.6
                transform: Matrix4x4 {
                    matrix: Qt.matrix4x4(1, sliders.expanded ? -0.1 : 0.1, 0, 0,
                                         0, 1, 0, 0,
                                         0, 0, 1, 0,
                                         0, 0, 0, 1)
                }
            }
        }
        MouseArea {
            anchors.fill: parent
            onClicked: sliders.expanded = !sliders.expanded
        }
    }

    Rectangle {
        id: panel
        objectName: "sliderPanel"
        visible: sliders.expanded
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        width: row.width + 16
        height: row.height + 16
        color: Qt.rgba(0.68, 0.85, 0.90, 0.07)

        Row {
            id: row
            anchors.centerIn: parent
            spacing: 6

            SliderColumn {
                objectName: "zoomSlider"
                name: "Zoom"
                decimals: 3
                minimum: mapSource ? mapSource.minimumZoomLevel : 0
                maximum: mapSource ? mapSource.maximumZoomLevel : 20
                source: mapSource ? mapSource.zoomLevel : 0
                onMoved: if (mapSource) mapSource.zoomLevel = value
            }
            SliderColumn {
                objectName: "bearingSlider"
                name: "Bearing"
                minimum: 0
                maximum: 360
                source: mapSource ? mapSource.bearing : 0
                onMoved: if (mapSource) mapSource.bearing = value
            }
            SliderColumn {
                objectName: "tiltSlider"
                name: "Tilt"
                minimum: mapSource ? mapSource.minimumTilt : 0
                maximum: mapSource ? mapSource.maximumTilt : 90
                source: mapSource ? mapSource.tilt : 0
                onMoved: if (mapSource) mapSource.tilt = value
            }
            SliderColumn {
                objectName: "fovSlider"
                name: "FoV"
                minimum: mapSource ? mapSource.minimumFieldOfView : 1
                maximum: mapSource ? mapSource.maximumFieldOfView : 179
                source: mapSource ? mapSource.fieldOfView : 45
                onMoved: if (mapSource) mapSource.fieldOfView = value
            }
            SliderColumn {
                objectName: "opacitySlider"
                visible: sliders.showOpacity
                name: "Opacity"
                minimum: 0
                maximum: 1
                // The image's own opacity; 1 before there is one.
                source: mapSource && mapSource.objectImage ? mapSource.objectImage.opacity : 1
                // Only the result image; without one the slider changes nothing.
                onMoved: if (mapSource && mapSource.objectImage) mapSource.objectImage.opacity = value
            }
        }
    }

    // One slider with its value above and its name below, both turned on their side.
    component SliderColumn: Column {
        property string name
        property int decimals: 2
        property real minimum
        property real maximum
        property real source
        property alias value: slider.value
        signal moved(real value)
        spacing: 4

        Item {
            width: slider.width
            height: 48
            Text {
                anchors.centerIn: parent
                rotation: -90
                font.family: "Calibri"
                font.pixelSize: sliders.labelSize
                color: "white"
                text: slider.value.toFixed(decimals)
            }
        }
        Slider {
            id: slider
            orientation: Qt.Vertical
            height: 160
            minimumValue: minimum
            maximumValue: maximum
            value: source
            // While the scene is created the range arrives after the value (or the
            // other way round) and the slider clamps the value to a range not yet
            // known; once the range is set it shows the map's value again.
            onMinimumValueChanged: value = Qt.binding(function() { return source; })
            onMaximumValueChanged: value = Qt.binding(function() { return source; })
            // Only the user's hand on the slider moves the map: a change of range or
            // of the map's own value must never be written back.
            onValueChanged: if ((pressed || hovered) && Math.abs(value - source) > 1e-9) moved(value)
        }
        Item {
            width: slider.width
            height: 56
            Text {
                anchors.centerIn: parent
                rotation: -90
                font.family: "Calibri"
                font.pixelSize: sliders.labelSize
                color: "white"
                text: name
            }
        }
    }
}
