// One burst footprint. Its fill tells the state of the burst: grey (loaded), pink (in
// work), green (done), magenta (used by the run).
import QtQuick 2.11
import QtLocation 5.11

MapPolygon {
    id: polygon
    color: "gray"
    border.color: "#190a33"
    border.width: 2
    opacity: 0.6
    smooth: true

    // Set by the scene per program: Coregan and Wayfold have no magenta, Wayfold no
    // colour index.
    property bool hasMagenta: true
    property bool hasColorIndex: true

    ColorAnimation {
        id: processedAnimation
        target: polygon; property: "color"
        from: "pink"; to: "green"; duration: 1000
        easing.type: Easing.OutBack
    }
    ColorAnimation {
        id: pinkAnimation
        target: polygon; property: "color"
        from: "gray"; to: "pink"; duration: 10
        easing.type: Easing.OutBack
    }
    ColorAnimation {
        id: magentaAnimation
        target: polygon; property: "color"
        from: "green"; to: "magenta"; duration: 10
        easing.type: Easing.OutBack
    }
    ColorAnimation {
        id: greyAnimation
        target: polygon; property: "color"
        to: "gray"; duration: 10
        easing.type: Easing.OutBack
    }

    function procOver() { processedAnimation.restart(); }
    function changeColorToPink() { pinkAnimation.restart(); }
    function changeColorToMagenta() {
        if (hasMagenta)
            magentaAnimation.restart();
    }
    // 1: grey; other indexes change nothing.
    function changeColor(colorIdx) {
        if (hasColorIndex && colorIdx === 1)
            greyAnimation.restart();
    }
}
