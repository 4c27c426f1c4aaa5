#pragma once
// Window events that Tessellan's and Vartrance's main windows handle alike: closing
// asks for confirmation, and a local KML, PNG or TIF file dragged onto the window goes
// to the map as an overlay.
#include <QList>
#include <QString>
#include <QUrl>

class Prompter;
class QCloseEvent;
class QDragEnterEvent;
class QWidget;

// Accepts the close when the user answers Yes to "Are you sure to exit?" ("Exit").
void confirm_close(QCloseEvent* event, Prompter& prompter, QWidget* window);

// The local path of the first URL when its name (4 characters or more) ends in "kml",
// "png" or "tif" (case-sensitive); empty otherwise.
QString overlay_drop_path(const QList<QUrl>& urls);

// Accepts the drag of such a file, ignores any other.
void accept_overlay_drag(QDragEnterEvent* event);
