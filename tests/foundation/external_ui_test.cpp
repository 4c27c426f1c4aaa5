#include "foundation/external_ui.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaMethod>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

namespace {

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
    std::ostringstream& note()
    {
        if (QThread::currentThread() != QCoreApplication::instance()->thread()) ++off_gui_thread;
        flush();
        pending_ = true;
        return os_;
    }

public:
    void flush()
    {
        if (pending_) calls.push_back(os_.str());
        os_.str("");
        pending_ = false;
    }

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
// with defaults are clones of them) to the receiver's slot of the same signature.
void connect_all(ExternalUI& hub, Recorder& rec)
{
    const QMetaObject* hm = hub.metaObject();
    const QMetaObject* rm = rec.metaObject();
    for (int k = hm->methodOffset(); k < hm->methodCount(); ++k) {
        const QMetaMethod sig = hm->method(k);
        if (sig.methodType() != QMetaMethod::Signal || (sig.attributes() & QMetaMethod::Cloned)) continue;
        const int slot = rm->indexOfSlot(sig.methodSignature().constData());
        ASSERT_GE(slot, 0) << sig.methodSignature().constData();
        const Qt::ConnectionType type =
            sig.name() == "getPolylinePath" ? Qt::BlockingQueuedConnection : Qt::AutoConnection;
        ASSERT_TRUE(QObject::connect(&hub, sig, &rec, rm->method(slot), type)) << sig.methodSignature().constData();
    }
}

} // namespace

TEST(ExternalUI, MetaTypesAreRegisteredUnderTheirNames)
{
    ExternalUI hub;
    for (const char* name : {"vector<burst_geo>", "vector<string>", "vector<double>", "matrix<real4>"})
        EXPECT_NE(QMetaType::type(name), QMetaType::UnknownType) << name;
    EXPECT_GE(hub.metaObject()->indexOfSignal("addPolygin(vector<burst_geo>)"), 0);
    EXPECT_GE(hub.metaObject()->indexOfSignal("setBaseline(vector<string>,vector<string>)"), 0);
}

// Every signal emitted on a worker thread arrives on the GUI thread, in emission
// order, with its arguments; getPolylinePath blocks the worker and returns the answer.
TEST(ExternalUI, SignalsFromAWorkerArriveOnTheGuiThreadWithTheirArguments)
{
    ExternalUI hub;
    Recorder rec;
    connect_all(hub, rec);
    rec.drawn_polygon = {45.0, 7.0, 45.5, 7.5, 45.0, 8.0, 45.0, 7.0};

    std::atomic<bool> done{false};
    std::vector<double> answer;
    std::thread worker([&] {
        std::vector<double> outline = {44.0, 6.0, 46.0, 6.0, 46.0, 9.0};
        emit hub.setProgressBar(5, "half");
        emit hub.setProgressBar(6, "more", 2);
        emit hub.setProgressBar(7, "full", 1, 9);
        emit hub.appendShowText("log line");
        emit hub.addPolygin(1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0);
        burst_geo g;
        g.id = 3;
        g.lon1 = 7.25f;
        g.lat4 = 45.5f;
        emit hub.addPolygin(std::vector<burst_geo>{g, burst_geo{}});
        emit hub.addDEMPolyline({1.5, 2.5});
        emit hub.addAOIPolyline(outline);
        outline.clear(); // the queued call holds its own copy
        emit hub.changePolyginColor(4, "20200107", 12.5);
        emit hub.changePolyginColor(5);
        emit hub.changePolyginColorToPink(6);
        emit hub.changePolyginColorToMagenta(7);
        emit hub.changePolyginColor(8, 1);
        emit hub.setBaseline({"20200101", "20200113"}, {"0.00", "-35.20"});
        emit hub.setButtonEnable(false);
        emit hub.setButtonEnable(2, true);
        answer = hub.getPolylinePath();
        emit hub.clearMark();
        emit hub.addTableWidget(-1, {"20200101", "20200113", "12.5", "12"});
        emit hub.clearTableWidget();
        emit hub.setTableWidgetRowColor(3, QColor(255, 0, 0));
        emit hub.saveIntfList();
        emit hub.setMessageBoxInfo("Prompt", "Processing completed!");
        matrix<real4> image(2, 3);
        image[1][2] = 4.5f;
        emit hub.drawPhotoPS(image);
        image[1][2] = -1.0f;
        done = true;
    });

    QElapsedTimer timer;
    timer.start();
    while ((!done || rec.calls.size() < 24) && timer.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        rec.flush();
    }
    worker.join();
    QCoreApplication::processEvents();
    rec.flush();

    const std::vector<std::string> expected = {
        "setProgressBar 5 half 0 100",
        "setProgressBar 6 more 2 100",
        "setProgressBar 7 full 1 9",
        "appendShowText log line",
        "addPolygin 1 2 3 4 5 6 7 8",
        "addPolygin[2] 3:7.25,45.5 0:0,0",
        "addDEMPolyline 1.5,2.5",
        "addAOIPolyline 44,6,46,6,46,9",
        "changePolyginColor 4 '20200107' 12.5",
        "changePolyginColor 5 '' 0",
        "changePolyginColorToPink 6",
        "changePolyginColorToMagenta 7",
        "changePolyginColor 8 idx 1",
        "setBaseline 20200101,20200113 / 0.00,-35.20",
        "setButtonEnable 0",
        "setButtonEnable 2 1",
        "getPolylinePath",
        "clearMark",
        "addTableWidget -1 20200101,20200113,12.5,12",
        "clearTableWidget",
        "setTableWidgetRowColor 3 #ff0000",
        "saveIntfList",
        "setMessageBoxInfo Prompt: Processing completed!",
        "drawPhotoPS 2x3 4.5",
    };
    EXPECT_EQ(rec.calls, expected);
    EXPECT_EQ(rec.off_gui_thread, 0);
    EXPECT_EQ(answer, rec.drawn_polygon);
}

TEST(ExternalUI, GetPolylinePathWithNothingDrawnReturnsEmpty)
{
    ExternalUI hub;
    Recorder rec;
    connect_all(hub, rec);
    std::atomic<bool> done{false};
    std::vector<double> answer = {1.0};
    std::thread worker([&] {
        answer = hub.getPolylinePath();
        done = true;
    });
    QElapsedTimer timer;
    timer.start();
    while (!done && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    EXPECT_TRUE(answer.empty());
}

#include "external_ui_test.moc"
