// A rectangular footprint; a press on it plays a short pulse.
import QtQuick 2.11
import QtLocation 5.11

MapRectangle {
    id: rectangle
    color: "pink"
    border.color: "#190a33"
    border.width: 2
    opacity: 0.7

    ColorAnimation {
        id: processedAnimation
        target: rectangle; property: "color"
        from: "pink"; to: "green"; duration: 1000
        easing.type: Easing.OutBack
    }
    ColorAnimation {
        id: pinkAnimation
        target: rectangle; property: "color"
        from: "gray"; to: "pink"; duration: 10
        easing.type: Easing.OutBack
    }

    SequentialAnimation {
        id: pulse
        ParallelAnimation {
            NumberAnimation { target: rectangle; property: "scale"; from: 1; to: 0.9; duration: 200; easing.type: Easing.OutBack }
            NumberAnimation { target: rectangle; property: "opacity"; from: 0.6; to: 0.9; duration: 200; easing.type: Easing.OutBack }
            ColorAnimation { target: rectangle; property: "border.color"; to: "#00bfff"; duration: 200; easing.type: Easing.OutBack }
        }
        ParallelAnimation {
            NumberAnimation { target: rectangle; property: "scale"; to: 1; duration: 500; easing.type: Easing.OutBack }
            NumberAnimation { target: rectangle; property: "opacity"; to: 0.6; duration: 500; easing.type: Easing.OutBack }
            ColorAnimation { target: rectangle; property: "border.color"; to: "#190a33"; duration: 500; easing.type: Easing.OutBack }
        }
    }

    MouseArea {
        anchors.fill: parent
        onPressed: {
            pulse.restart();
            mouse.accepted = false;
        }
    }

    function procOver() { processedAnimation.restart(); }
    function changeColorToPink() { pinkAnimation.restart(); }
}
