// A geocoded result image laid over the map, centred on its coordinate. Its size is
// fixed at zoom level 7 (118 pixels per degree of latitude, 91 per degree of
// longitude) and it scales with the map.
import QtQuick 2.11
import QtLocation 5.11

MapQuickItem {
    id: item
    zoomLevel: 7
    anchorPoint.x: image.width / 2
    anchorPoint.y: image.height / 2
    sourceItem: Image {
        id: image
        objectName: "overlayImage"
    }

    // height and width in degrees. The random query makes the engine read a rewritten
    // file afresh instead of taking its cached copy.
    function setImage(source, height, width) {
        image.source = source + "?abc=" + Math.random();
        image.height = height * 118;
        image.width = width * 91;
    }
}
