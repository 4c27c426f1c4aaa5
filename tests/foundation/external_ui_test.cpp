/*
 * Checks that a hub built here registers its argument types with Qt's meta-type system and hands
 * each signal emitted on a plain std::thread to a Recorder on the GUI thread, in emission order,
 * with arguments fixed at emission. connect_all wires the hub to the recorder; this thread pumps
 * the event loop with processEvents and calls flush while the worker emits. getPolylinePath is the
 * one call that waits: the worker blocks until the GUI thread answers with drawn_polygon.
 */
#include "foundation/external_ui.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaMethod>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

#include "tests/recording_hub.h"

using testsupport::connect_all;
using testsupport::Recorder;

TEST(ExternalUI, MetaTypesAreRegisteredUnderTheirNames)
{
    ExternalUI hub;
    for (const char* name : {"vector<burst_geo>", "vector<string>", "vector<double>", "matrix<real4>"})
        EXPECT_NE(QMetaType::type(name), QMetaType::UnknownType) << name;
    // Signal signatures are looked up by the registered short type names, not the std:: spelled
    // ones.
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
    // What the recorder hands back when getPolylinePath reaches the GUI thread; the worker's
    // answer must equal it.
    rec.drawn_polygon = {45.0, 7.0, 45.5, 7.5, 45.0, 8.0, 45.0, 7.0};

    std::atomic<bool> done{false};
    std::vector<double> answer;
    std::thread worker([&] {
        std::vector<double> outline = {44.0, 6.0, 46.0, 6.0, 46.0, 9.0};
        // Omitted arguments are recorded as their defaults, 0 and 100 here; the one-argument
        // changePolyginColor below records an empty string and 0.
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
        // The record still lists all six values, so clearing here does not reach the GUI side.
        outline.clear(); // the queued call holds its own copy
        emit hub.changePolyginColor(4, "20200107", 12.5);
        emit hub.changePolyginColor(5);
        emit hub.changePolyginColorToPink(6);
        emit hub.changePolyginColorToMagenta(7);
        emit hub.changePolyginColor(8, 1);
        emit hub.setBaseline({"20200101", "20200113"}, {"0.00", "-35.20"});
        emit hub.setButtonEnable(false);
        emit hub.setButtonEnable(2, true);
        // Blocks until the pumping loop below runs the request on the GUI thread.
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
        // Changed after emission; the expected entry still reads 4.5.
        image[1][2] = -1.0f;
        done = true;
    });

    QElapsedTimer timer;
    timer.start();
    // Runs until the worker is done and all 24 entries have arrived, or 5 seconds pass; joining
    // first would deadlock on getPolylinePath.
    while ((!done || rec.calls.size() < 24) && timer.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        rec.flush();
    }
    worker.join();
    // Drains anything queued between the loop's last check and the join.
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
    // Preset to a non-empty value, so an empty result shows the call replaced it.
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

