#pragma once
// ExternalUI: the report hub. Processing code runs on pool threads and never touches a
// widget; everything it shows (log lines, progress, footprints and outlines on the
// map, table rows, button states, message boxes), and the one question it asks (the
// polygon drawn on the map), goes through the signals of this object. The hub has no
// state and no behaviour: each main window creates one, connects every signal it uses
// to its own slot of the same name and signature, and hands the hub to its tasks.
// Emitted on a worker, a signal reaches the slot as a queued call on the GUI thread,
// with every argument copied, in emission order. `getPolylinePath` is connected with
// Qt::BlockingQueuedConnection: the worker waits for the GUI thread's answer, so it
// must never be emitted on the GUI thread.
//
// One class carries the signals of all four programs; each program connects the ones
// it uses. Signatures spell the container types without a namespace
// ("vector<burst_geo>", "vector<string>", "vector<double>", "matrix<real4>"), which are
// the names the meta types are registered under; slots must spell them the same way.
// Map coordinates are latitude, longitude in degrees; a flat list holds lat, lon
// pairs one after the other.
#include <QColor>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <string>
#include <vector>

#include "foundation/burst_geo.h"
#include "foundation/matrix.h"

Q_DECLARE_METATYPE(burst_geo)
Q_DECLARE_METATYPE(matrix<real4>)

// Registers the argument types of the hub's signals with Qt under the names above
// (once per process; thread-safe). The hub's constructor calls it, so it has run
// before any window connects to a hub.
void register_report_hub_types();

class ExternalUI : public QObject {
    Q_OBJECT
public:
    // The spellings used in the signal signatures.
    template <class T>
    using vector = std::vector<T>;
    using string = std::string;

    explicit ExternalUI(QObject* parent = nullptr);

signals:
    // The bar shows value within min..max with the caption text.
    void setProgressBar(int value, QString text, int min = 0, int max = 100);
    // One line for the log pane.
    void appendShowText(QString ShowText);
    // One quadrilateral footprint: i1..i4 latitudes, j1..j4 longitudes of its corners.
    void addPolygin(double i1, double j1, double i2, double j2, double i3, double j3, double i4, double j4);
    // The footprints of all bursts, each with its map id.
    void addPolygin(vector<burst_geo> burst_region);
    // Outline of the elevation model's extent (flat lat, lon list).
    void addDEMPolyline(vector<double> dEMPolyline);
    // Outline of the area of interest (flat lat, lon list).
    void addAOIPolyline(vector<double> aoiPolyline);
    // Footprint i is done (pink turning green), labelled text rotated by angle degrees.
    void changePolyginColor(int i, QString text = "", double angle = 0.0);
    // Footprint i turns pink (in work).
    void changePolyginColorToPink(int i);
    // Footprint i turns magenta (used by the run).
    void changePolyginColorToMagenta(int i);
    // Footprint i takes colour colorIdx (1: grey; other indices change nothing).
    void changePolyginColor(int i, int colorIdx);
    // Acquisition dates and their baselines as texts.
    void setBaseline(vector<string> date, vector<string> baseline);
    // Enables or disables the window's action buttons together.
    void setButtonEnable(bool enabled);
    // Enables or disables button number btnNum.
    void setButtonEnable(int btnNum, bool enabled);
    // The polygon drawn on the map as a flat lat, lon list (empty when none); blocking.
    std::vector<double> getPolylinePath();
    // Removes the drawn polygon and every item from the map.
    void clearMark();
    // Inserts a table row before row (at the end for -1 or past the end).
    void addTableWidget(int row, vector<string> content);
    void clearTableWidget();
    void setTableWidgetRowColor(int row, QColor color);
    // Asks the window to write its pair table to the pair list file.
    void saveIntfList();
    // A message box; also appended to the program's message log ("Prompt" for errors).
    void setMessageBoxInfo(QString title, QString content);
    // An image for the window's plot.
    void drawPhotoPS(matrix<real4> data);
};
