#pragma once
// A recording report hub for tests: a Recorder stands in for a main window, with one
// slot per signal of ExternalUI (same names and spellings) that writes one text record
// per call, and run_on_worker runs processing code on a worker thread while the test's
// thread delivers the hub's queued signals to the Recorder, as a window's GUI thread
// does.
#include <QColor>
#include <QObject>
#include <QString>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/external_ui.h"

namespace testsupport {

// Stands in for a main window: one slot per hub signal, same names and spellings,
// each recording its arguments and whether it ran on the GUI thread.
class Recorder : public QObject {
    Q_OBJECT
public:
    template <class T>
    using vector = std::vector<T>;
    using string = std::string;

    std::vector<std::string> calls;
    int off_gui_thread = 0;
    std::vector<double> drawn_polygon;

public slots:
    void setProgressBar(int value, QString text, int min, int max)
    {
        note() << "setProgressBar " << value << " " << text.toStdString() << " " << min << " " << max;
    }
    void appendShowText(QString ShowText) { note() << "appendShowText " << ShowText.toStdString(); }
    void addPolygin(double i1, double j1, double i2, double j2, double i3, double j3, double i4, double j4)
    {
        note() << "addPolygin " << i1 << " " << j1 << " " << i2 << " " << j2 << " " << i3 << " " << j3 << " " << i4
               << " " << j4;
    }
    void addPolygin(vector<burst_geo> burst_region)
    {
        auto& os = note() << "addPolygin[" << burst_region.size() << "]";
        for (const burst_geo& g : burst_region) os << " " << g.id << ":" << g.lon1 << "," << g.lat4;
    }
    void addDEMPolyline(vector<double> dEMPolyline) { note() << "addDEMPolyline " << join(dEMPolyline); }
    void addAOIPolyline(vector<double> aoiPolyline) { note() << "addAOIPolyline " << join(aoiPolyline); }
    void changePolyginColor(int i, QString text, double angle)
    {
        note() << "changePolyginColor " << i << " '" << text.toStdString() << "' " << angle;
    }
    void changePolyginColorToPink(int i) { note() << "changePolyginColorToPink " << i; }
    void changePolyginColorToMagenta(int i) { note() << "changePolyginColorToMagenta " << i; }
    void changePolyginColor(int i, int colorIdx) { note() << "changePolyginColor " << i << " idx " << colorIdx; }
    void setBaseline(vector<string> date, vector<string> baseline)
    {
        note() << "setBaseline " << join(date) << " / " << join(baseline);
    }
    void setButtonEnable(bool enabled) { note() << "setButtonEnable " << enabled; }
    void setButtonEnable(int btnNum, bool enabled) { note() << "setButtonEnable " << btnNum << " " << enabled; }
    std::vector<double> getPolylinePath()
    {
        note() << "getPolylinePath";
        return drawn_polygon;
    }
    void clearMark() { note() << "clearMark"; }
    void addTableWidget(int row, vector<string> content) { note() << "addTableWidget " << row << " " << join(content); }
    void clearTableWidget() { note() << "clearTableWidget"; }
    void setTableWidgetRowColor(int row, QColor color)
    {
        note() << "setTableWidgetRowColor " << row << " " << color.name().toStdString();
    }
    void saveIntfList() { note() << "saveIntfList"; }
    void setMessageBoxInfo(QString title, QString content)
    {
        note() << "setMessageBoxInfo " << title.toStdString() << ": " << content.toStdString();
    }
    void drawPhotoPS(matrix<real4> data)
    {
        note() << "drawPhotoPS " << data.lines() << "x" << data.pixels() << " " << data[1][2];
    }

private:
    // Each slot writes one record; a record is closed when the next one starts.
    std::ostringstream& note();

public:
    void flush();

private:
    template <class V>
    static std::string join(const V& v)
    {
        std::ostringstream s;
        for (size_t k = 0; k < v.size(); ++k) s << (k ? "," : "") << v[k];
        return s.str();
    }
    std::ostringstream os_;
    bool pending_ = false;
};

// Connects every signal of the hub (original signatures; the short forms of signals
// with defaults are clones of them) to the receiver's slot of the same signature;
// getPolylinePath blocks the emitting worker until the slot has answered.
void connect_all(ExternalUI& hub, Recorder& rec);

// Runs fn on a new thread and delivers the hub's queued signals to their slots on the
// calling thread until fn has returned and every call has arrived. An exception of fn
// is rethrown here.
void run_on_worker(Recorder& rec, const std::function<void()>& fn);

} // namespace testsupport
