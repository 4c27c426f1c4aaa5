/*
 * Builds Tessellan windows whose processing services are the lambdas of FakeProcessing, so tests
 * can count calls, make steps throw ProcError, and hold a run at a gate: close() before starting a
 * run, then release() to let it finish. WindowTest points user settings and output_dir at the
 * scratch home in SetUp, and writeProject records the project path in the application settings
 * before writing its keys. makeWindow uses no map scene and sends its update request to a port
 * that has just been freed.
 */
#pragma once
// The Tessellan window with fake processing and scripted questions, for the window's
// offscreen tests: a scratch home with the application settings, a project file and an
// output-list folder in it.
#include <QDir>
#include <QPushButton>
#include <QSettings>
#include <QTcpServer>
#include <QTest>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>

#include "apps/tessellan/tessellan.h"
#include "desktop/app_settings.h"
#include "desktop/scripted_prompter.h"
#include "foundation/external_ui.h"
#include "foundation/param_store.h"
#include "foundation/proc_error.h"
#include "test_support.h"

namespace tessellan_test {

// A port on which nothing listens (the update request fails at once).
inline quint16 closed_port()
{
    // The probe takes a free localhost port and is destroyed on return, so nothing listens there
    // afterwards.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

} // namespace tessellan_test

namespace tessellan_test {

// Processing that records its calls; the run waits at a gate the test opens.
struct FakeProcessing {
    // Atomic because the services are called on another thread while the test reads the counts;
    // lastMode stays -1 until the first run.
    std::atomic<int> pairLists{0}, burstLoads{0}, runs{0}, lastMode{-1};
    std::mutex mutex;
    std::condition_variable cv;
    // Starts open, so a run blocks only after close().
    bool open = true;
    bool failRun = false;
    bool failPairList = false;

    void close() { std::lock_guard<std::mutex> l(mutex); open = false; }
    void release()
    {
        {
            std::lock_guard<std::mutex> l(mutex);
            open = true;
        }
        // Notifying after the lock is released is enough: open was set under the mutex and the
        // wait rechecks it.
        cv.notify_all();
    }
    TessellanServices services()
    {
        TessellanServices s;
        s.require_folder = [](const std::string& key, const std::string& path) {
            if (path.empty()) throw ProcError("Please select the corresponding path of \"" + key + "\"");
            QDir().mkpath(QString::fromStdString(path));
        };
        s.build_intf_list = [this](ExternalUI* ui) {
            ++pairLists;
            // Throws before the table is cleared, so the rows already shown stay.
            if (failPairList) throw ProcError("none of available intferomery pairs \n");
            emit ui->clearTableWidget();
            emit ui->addTableWidget(-1, {"20200101", "20200113", "12.5", "12"});
        };
        s.load_master_bursts = [this](ExternalUI*, SharedBurstSelection&) { ++burstLoads; };
        s.run_interferogram_processing = [this](int mode, ExternalUI*, SharedBurstSelection&) {
            // Recorded before the gate, so a test can read the mode while the run is still held.
            lastMode = mode;
            std::unique_lock<std::mutex> l(mutex);
            cv.wait(l, [this] { return open; });
            // Counted only once the gate opens; failRun throws after the count.
            ++runs;
            if (failRun) throw ProcError("run failed");
        };
        return s;
    }
};

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, q(home.path()));
        projectPath = q(home / "demo.path");
        intfDir = home / "intf";
        set_param("output_dir", home.path());
    }
    static QString q(const std::string& s) { return QString::fromStdString(s); }
    void writeProject(const std::vector<std::pair<QString, QString>>& keys)
    {
        open_application_settings()->setValue(kProjectPathKey, projectPath);
        QSettings file(projectPath, QSettings::IniFormat);
        for (const auto& [k, v] : keys) file.setValue(k, v);
    }
    // Opens the file afresh on each call, so it sees what the window wrote.
    QString projectValue(const QString& key) const { return QSettings(projectPath, QSettings::IniFormat).value(key).toString(); }
    // mapRoot: a stand-in for the map scene (none: no map).
    std::unique_ptr<Tessellan> makeWindow(QObject* mapRoot = nullptr)
    {
        TessellanOptions options;
        options.services = fake.services();
        options.prompter = &prompter;
        options.loadMap = false;
        options.mapRoot = mapRoot;
        options.updateAddress = QString("http://127.0.0.1:%1/").arg(closed_port());
        return std::make_unique<Tessellan>(options);
    }
    template <class W>
    static W* child(QWidget& w, const char* name)
    {
        W* c = w.findChild<W*>(name);
        // Throws rather than returning null, so a wrong name fails the test at once.
        if (!c) throw std::logic_error(std::string("no widget ") + name);
        return c;
    }
    static bool buttonsEnabled(QWidget& w)
    {
        bool all = true;
        // The && short-circuits: after the first disabled button, the remaining names are not
        // looked up.
        for (const char* b : {"btn_clearMark", "btn_runProc", "btn_drawAOI", "btn_setParams"})
            all = all && child<QPushButton>(w, b)->isEnabled();
        return all;
    }
    static bool wait(const std::function<bool()>& cond) { return QTest::qWaitFor(cond, 10000); }

    testsupport::TempDir home;
    QString projectPath;
    std::string intfDir;
    ScriptedPrompter prompter;
    FakeProcessing fake;
};

} // namespace tessellan_test

using tessellan_test::FakeProcessing;
using tessellan_test::WindowTest;
