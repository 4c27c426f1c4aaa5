// Coregan's main window with processing of the test's own: the form and its report
// slots, the run decision (output folder, done-list, continue question), the endings
// of a run with and without the hand-over to Tessellan, the bursts-loaded flag over the
// buttons, and the exit.
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QTcpServer>
#include <QTest>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

#include "apps/coregan/coregan.h"
#include "apps/coregan/params_dialog.h"
#include "desktop/app_settings.h"
#include "desktop/report_slots.h"
#include "desktop/scripted_prompter.h"
#include "foundation/external_ui.h"
#include "foundation/files.h"
#include "foundation/param_store.h"
#include "foundation/proc_error.h"
#include "test_support.h"

namespace {

enum class Failure { none, procError, stdException, other };

// Processing that records its calls; loading and the run wait at gates the test opens.
struct FakeProcessing {
    std::atomic<int> loads{0}, guiThreadLoads{0}, runs{0}, lastMode{-1};
    std::atomic<Failure> failure{Failure::none};
    std::atomic<bool> loadFails{false};
    std::atomic<qint64> startResult{4242};
    std::mutex mutex;
    std::condition_variable cv;
    bool runOpen = true, loadOpen = true;
    std::vector<QString> started;

    void setGates(bool load, bool run)
    {
        {
            std::lock_guard<std::mutex> l(mutex);
            loadOpen = load;
            runOpen = run;
        }
        cv.notify_all();
    }
    CoreganServices services()
    {
        CoreganServices s;
        s.check_path = [](const std::string& key, const std::string& path) { check_path(key, path); };
        s.load_baseline_list = [this](ExternalUI* ui) {
            if (QThread::currentThread() == qApp->thread()) ++guiThreadLoads;
            std::unique_lock<std::mutex> l(mutex);
            cv.wait(l, [this] { return loadOpen; });
            ++loads;
            if (loadFails) throw ProcError("Please select the corresponding path of \"masterdata_dir\"");
            emit ui->clearTableWidget();
            emit ui->addTableWidget(-1, {"20200101", "0.00"});
            emit ui->addTableWidget(-1, {"20200113", "-35.21"});
        };
        s.run_coregistration = [this](int mode, ExternalUI*) {
            lastMode = mode;
            std::unique_lock<std::mutex> l(mutex);
            cv.wait(l, [this] { return runOpen; });
            ++runs;
            switch (failure.load()) {
            case Failure::procError: throw ProcError("no secondary products");
            case Failure::stdException: throw std::runtime_error("bad allocation");
            case Failure::other: throw 7;
            case Failure::none: break;
            }
        };
        s.start_detached = [this](const QString& program) {
            std::lock_guard<std::mutex> l(mutex);
            started.push_back(program);
            return startResult.load();
        };
        return s;
    }
};

quint16 closed_port()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

class CoreganWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, q(home.path()));
        projectPath = q(home / "demo.path");
        outputDir = home / "output";
        appDir = home / "bin";
        QDir().mkpath(q(outputDir));
        QDir().mkpath(q(appDir));
        set_param("output_dir", outputDir);
    }
    static QString q(const std::string& s) { return QString::fromStdString(s); }
    void writeProject(const std::vector<std::pair<QString, QString>>& keys)
    {
        open_application_settings()->setValue(kProjectPathKey, projectPath);
        QSettings file(projectPath, QSettings::IniFormat);
        file.setValue("output_dir", q(outputDir));
        for (const auto& [k, v] : keys) file.setValue(k, v);
    }
    QString projectValue(const QString& key) const
    {
        return QSettings(projectPath, QSettings::IniFormat).value(key).toString();
    }
    void putTessellan()
    {
        QFile exe(q(appDir + "/Tessellan"));
        ASSERT_TRUE(exe.open(QIODevice::WriteOnly));
    }
    std::unique_ptr<Coregan> makeWindow()
    {
        CoreganOptions options;
        options.services = fake.services();
        options.prompter = &prompter;
        options.loadMap = false;
        options.updateAddress = QString("http://127.0.0.1:%1/").arg(closed_port());
        options.applicationDir = q(appDir);
        auto w = std::make_unique<Coregan>(options);
        // The store holds the output folder the test chose, whatever the project says.
        set_param("output_dir", outputDir);
        return w;
    }
    template <class W>
    static W* child(QWidget& w, const char* name)
    {
        W* c = w.findChild<W*>(name);
        if (!c) throw std::logic_error(std::string("no widget ") + name);
        return c;
    }
    static QPushButton* button(QWidget& w, const char* name) { return child<QPushButton>(w, name); }
    static bool buttonsEnabled(QWidget& w, bool enabled)
    {
        for (const char* b : {"btn_clearMark", "btn_runProc", "btn_drawAOI", "btn_setParams"})
            if (button(w, b)->isEnabled() != enabled) return false;
        return true;
    }
    // Asks the window to close, as the window manager does; true when it accepted.
    static bool closeWindow(QWidget& w)
    {
        QCloseEvent event;
        QApplication::sendEvent(&w, &event);
        return event.isAccepted();
    }
    static QString progress(QWidget& w) { return w.findChild<CaptionProgressBar*>()->text(); }
    static bool wait(const std::function<bool()>& cond) { return QTest::qWaitFor(cond, 10000); }
    // Presses OK in the dialog with the hand-over box as given, and waits for the
    // loading task to end.
    void pressOk(Coregan& w, bool autorun)
    {
        coregan::DialogSetParams& d = w.paramsDialog();
        child<QCheckBox>(d, "checkBoxAutorunProgram")->setChecked(autorun);
        d.show();
        button(d, "btn_OK")->click();
        ASSERT_TRUE(wait([&] { return progress(w) == "done 100%" && buttonsEnabled(w, true); }));
    }
    // Clicks Run and waits for the task's last report.
    void runToEnd(Coregan& w)
    {
        const std::size_t before = prompter.messages.size();
        button(w, "btn_runProc")->click();
        ASSERT_TRUE(wait([&] { return prompter.messages.size() > before && buttonsEnabled(w, true); }));
        QTest::qWait(50);  // reports queued after the message
    }
    std::vector<QString> messageTexts() const
    {
        std::vector<QString> texts;
        for (const auto& m : prompter.messages) {
            EXPECT_EQ(m.title, "Prompt");
            texts.push_back(m.text);
        }
        return texts;
    }

    testsupport::TempDir home;
    QString projectPath;
    std::string outputDir, appDir;
    ScriptedPrompter prompter;
    FakeProcessing fake;
};

} // namespace

TEST_F(CoreganWindowTest, FormAndReportSlots)
{
    auto w = makeWindow();
    EXPECT_EQ(w->windowTitle(), "Coregan");
    EXPECT_EQ(w->objectName(), "CoreganClass");
    EXPECT_EQ(w->centralWidget(), nullptr);
    EXPECT_EQ(child<QDockWidget>(*w, "dockWidget")->windowTitle(), "Control");
    EXPECT_EQ(child<QDockWidget>(*w, "dockWidget_2")->windowTitle(), "Log");
    EXPECT_EQ(child<QDockWidget>(*w, "dockWidget_3")->windowTitle(), "Visualization");
    EXPECT_EQ(w->dockWidgetArea(child<QDockWidget>(*w, "dockWidget_3")), Qt::RightDockWidgetArea);
    const QComboBox* mapType = child<QComboBox>(*w, "comboBox_MapType");
    ASSERT_EQ(mapType->count(), 12);
    EXPECT_EQ(mapType->itemText(5), "National Geographic World Map");
    EXPECT_FALSE(w->projectSettings().isOpen());
    EXPECT_FALSE(w->burstsLoaded());

    QTableWidget* table = child<QTableWidget>(*w, "tableWidget_result");
    ASSERT_EQ(table->columnCount(), 2);
    EXPECT_EQ(table->horizontalHeaderItem(0)->text(), "Date");
    EXPECT_EQ(table->horizontalHeaderItem(1)->text(), "Bn");
    EXPECT_TRUE(table->horizontalHeader()->stretchLastSection());  // the baselines fill the view
    EXPECT_EQ(table->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(table->selectionBehavior(), QAbstractItemView::SelectRows);

    // Rows show the texts exactly as sent, sign and digits included; row 0 goes on top.
    emit w->hub()->addTableWidget(-1, {"20200113", "-35.210"});
    emit w->hub()->addTableWidget(0, {"20200101", "0"});
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(table->item(0, 0)->text(), "20200101");
    EXPECT_EQ(table->item(1, 0)->text(), "20200113");
    EXPECT_EQ(table->item(1, 1)->text(), "-35.210");

    // Drawing three footprints reports 33, 66 and 100 with "Drawing area ".
    std::vector<std::pair<int, QString>> steps;
    QObject::connect(w->hub(), &ExternalUI::setProgressBar, w.get(),
                     [&](int v, const QString& text, int, int) { steps.push_back({v, text}); });
    emit w->hub()->addPolygin(std::vector<burst_geo>(3));
    const std::vector<std::pair<int, QString>> expected = {
        {33, "Drawing area "}, {66, "Drawing area "}, {100, "Drawing area "}};
    EXPECT_EQ(steps, expected);
    EXPECT_EQ(progress(*w), "Drawing area 100%");

    // The four control buttons follow setButtonEnable; Home and the map type do not.
    emit w->hub()->setButtonEnable(false);
    EXPECT_TRUE(buttonsEnabled(*w, false));
    EXPECT_TRUE(button(*w, "btn_Home")->isEnabled());
    EXPECT_TRUE(mapType->isEnabled());
    emit w->hub()->setButtonEnable(true);
    EXPECT_TRUE(buttonsEnabled(*w, true));

    // Messages go to the message log of the output folder with Coregan's prefix.
    emit w->hub()->setMessageBoxInfo("Prompt", "first line\nsecond line");
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_NE(testsupport::file_bytes(outputDir + "/MessageBoxInfo.log").find("Coregan::  first line\r\nsecond line\r\n"),
              std::string::npos);

    // The update request to a closed port reports the "No network" text in the log.
    auto* log = child<QPlainTextEdit>(*w, "plainTextEdit_Info");
    EXPECT_TRUE(wait([&] { return log->toPlainText().contains("No network or server is unreachable"); }));
}

// "Run": the output folder check, the done-list and the continue question. A done-list
// whose replacement a kill cut short on a file system without links (the list under its
// second name alone) is put back before it is looked for.
TEST_F(CoreganWindowTest, RunDecision)
{
    const std::string missing = home / "nowhere";
    const struct {
        std::string output;
        const char* doneList;  // the name the done-list lies under; none: no done-list
        std::vector<QMessageBox::StandardButton> answers;
        int mode;             // -1: nothing committed
        const char* message;  // shown instead of a run
    } cases[] = {
        {"", nullptr, {}, -1, "Please select the corresponding path of \"output_dir\""},
        {missing, nullptr, {}, -1, nullptr},
        {outputDir, nullptr, {}, 0, nullptr},
        {outputDir, "ProcessedIntf.txt", {QMessageBox::Yes}, 1, nullptr},
        {outputDir, "ProcessedIntf.txt", {QMessageBox::No}, 0, nullptr},
        {outputDir, "ProcessedIntf.txt", {QMessageBox::Cancel}, -1, nullptr},
        {outputDir, "ProcessedIntf.txt.commit-old", {QMessageBox::Yes}, 1, nullptr},
    };
    auto w = makeWindow();
    const std::string doneList = outputDir + "/BurstInterferogram/ProcessedIntf.txt";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output + (c.doneList ? std::string(" with done-list ") + c.doneList : ""));
        set_param("output_dir", c.output);
        QFile::remove(q(doneList));
        QFile::remove(q(doneList + ".commit-old"));
        if (c.doneList) {
            QDir().mkpath(q(outputDir + "/BurstInterferogram"));
            testsupport::write_bytes(outputDir + "/BurstInterferogram/" + c.doneList, "20200113\r\n");
        }
        prompter.answers.assign(c.answers.begin(), c.answers.end());
        prompter.questions.clear();
        prompter.messages.clear();
        fake.lastMode = -1;
        fake.setGates(true, false);
        w->on_btn_runProc_clicked();
        EXPECT_EQ(prompter.questions.size(), c.answers.size());
        if (!prompter.questions.empty()) {
            EXPECT_EQ(prompter.questions[0], "Continue");
            EXPECT_EQ(prompter.questionTexts[0], "Continue to run?\n\"Yes\" for continue, \"No\" for Reprocessing.");
        }
        if (c.mode < 0) {
            EXPECT_TRUE(buttonsEnabled(*w, true));
            QTest::qWait(50);
            EXPECT_EQ(fake.lastMode, -1);
            if (c.message) {
                EXPECT_EQ(messageTexts(), std::vector<QString>{c.message});
            } else if (c.output == missing) {
                EXPECT_EQ(messageTexts(), std::vector<QString>{"Path does not exist: \n" + q(missing)});
            } else {
                EXPECT_TRUE(prompter.messages.empty());
            }
            continue;
        }
        // The buttons are off as soon as the slot returns, before the task has run.
        EXPECT_TRUE(buttonsEnabled(*w, false));
        EXPECT_TRUE(wait([&] { return fake.lastMode == c.mode; })) << fake.lastMode;
        fake.setGates(true, true);
        ASSERT_TRUE(wait([&] { return !prompter.messages.empty() && buttonsEnabled(*w, true); }));
        EXPECT_EQ(messageTexts(), std::vector<QString>{"Processing completed!"});
        if (c.doneList) {
            EXPECT_EQ(testsupport::file_bytes(doneList), "20200113\r\n");
            EXPECT_FALSE(QFile::exists(q(doneList + ".commit-old")));
        }
    }
}

// How a run ends: with or without the hand-over, and after the errors it can throw.
TEST_F(CoreganWindowTest, RunEndingsAndHandOver)
{
    const struct {
        const char* name;
        const char* fileBefore;  // AutorunProgram in the project at start
        bool armInThisRun;       // OK pressed with the box ticked
        bool tessellan;          // the program is beside Coregan
        qint64 startResult;
        Failure failure;
        const char* fileAfter;
        std::vector<QString> messages;  // %1: the program folder
        bool started;
    } cases[] = {
        {"armed", "0", true, true, 4242, Failure::none, "2", {"Processing completed!"}, true},
        {"armed in an earlier run", "true", false, true, 4242, Failure::none, "true", {"Processing completed!"},
         false},
        {"disarmed by OK", "0", false, true, 4242, Failure::none, "false", {"Processing completed!"}, false},
        {"program missing", "0", true, false, 4242, Failure::none, "2",
         {"Tessellan not found in \n%1", "Processing completed!"}, false},
        {"start fails", "0", true, true, -1, Failure::none, "2", {"Processing completed!"}, true},
        {"run throws ProcError", "0", true, true, 4242, Failure::procError, "true", {"no secondary products"}, false},
        {"run throws std::exception", "0", true, true, 4242, Failure::stdException, "true",
         {"bad allocation\n\nPlease check if the input parameters are incorrect."}, false},
        {"run throws something else", "0", true, true, 4242, Failure::other, "true",
         {"on_btn_runProc_clicked\nError entering the thread!\nPlease check the log file."}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(q(appDir + "/Tessellan"));
        if (c.tessellan) putTessellan();
        writeProject({{"AutorunProgram", c.fileBefore}});
        fake.startResult = c.startResult;
        fake.failure = c.failure;
        fake.started.clear();
        prompter.messages.clear();
        auto w = makeWindow();
        if (c.armInThisRun)
            pressOk(*w, true);
        else if (QString(c.fileBefore) == "0")
            pressOk(*w, false);
        EXPECT_EQ(w->handOverArmed(), c.armInThisRun);
        runToEnd(*w);
        std::vector<QString> expected;
        for (const QString& m : c.messages) expected.push_back(m.contains("%1") ? m.arg(q(appDir)) : m);
        EXPECT_EQ(messageTexts(), expected);
        EXPECT_EQ(projectValue("AutorunProgram"), c.fileAfter);
        EXPECT_EQ(fake.started, c.started ? std::vector<QString>{q(appDir + "/Tessellan")} : std::vector<QString>{});
        const bool logged = child<QPlainTextEdit>(*w, "plainTextEdit_Info")->toPlainText().contains("could not be started");
        EXPECT_EQ(logged, c.startResult < 0);
        EXPECT_EQ(progress(*w), c.failure == Failure::none ? "done100%" : "failed100%");
        EXPECT_TRUE(buttonsEnabled(*w, true));
        // A hand-over happens once: a second run after it does not start Tessellan again.
        if (c.started) {
            runToEnd(*w);
            EXPECT_EQ(fake.started.size(), 1u);
        }
        prompter.answers = {QMessageBox::Yes};
        EXPECT_TRUE(closeWindow(*w));
    }
}

// Only OK on the project that was open at start arms the hand-over.
TEST_F(CoreganWindowTest, ArmingFollowsTheStartProject)
{
    putTessellan();
    writeProject({{"AutorunProgram", "0"}});
    auto w = makeWindow();
    pressOk(*w, true);
    EXPECT_TRUE(w->handOverArmed());
    // Another project opened in the dialog and OK there with the box unticked: the
    // start project stays armed.
    const QString other = q(home / "other.path");
    QSettings(other, QSettings::IniFormat).setValue("output_dir", q(outputDir));
    prompter.paths = {other};
    button(w->paramsDialog(), "btn_Project")->click();
    pressOk(*w, false);
    EXPECT_TRUE(w->handOverArmed());
    set_param("output_dir", outputDir);
    runToEnd(*w);
    EXPECT_EQ(projectValue("AutorunProgram"), "2");
    EXPECT_EQ(QSettings(other, QSettings::IniFormat).value("AutorunProgram").toString(), "false");
    EXPECT_EQ(fake.started.size(), 1u);
}

TEST_F(CoreganWindowTest, BurstsLoadedFlagOverTheButtons)
{
    writeProject({});
    auto w = makeWindow();
    EXPECT_FALSE(w->burstsLoaded());

    // OK: the map is cleared, the flag is set before the loading task has run, the bar
    // is busy and the buttons are off until the task ends with "done ".
    fake.setGates(false, true);
    coregan::DialogSetParams& d = w->paramsDialog();
    d.show();
    button(d, "btn_OK")->click();
    EXPECT_TRUE(w->burstsLoaded());
    EXPECT_TRUE(buttonsEnabled(*w, false));
    ASSERT_TRUE(wait([&] { return w->findChild<CaptionProgressBar*>()->maximum() == 0; }));
    EXPECT_EQ(fake.loads, 0);
    fake.setGates(true, true);
    ASSERT_TRUE(wait([&] { return progress(*w) == "done 100%" && buttonsEnabled(*w, true); }));
    EXPECT_EQ(fake.loads, 1);
    EXPECT_EQ(child<QTableWidget>(*w, "tableWidget_result")->rowCount(), 2);

    // Draw AOI after a load does not load again.
    button(*w, "btn_drawAOI")->click();
    EXPECT_EQ(fake.loads, 1);
    EXPECT_TRUE(w->burstsLoaded());
    // Clear ALL, then Draw AOI: loaded again, on the GUI thread.
    button(*w, "btn_clearMark")->click();
    EXPECT_FALSE(w->burstsLoaded());
    button(*w, "btn_drawAOI")->click();
    EXPECT_EQ(fake.loads, 2);
    EXPECT_EQ(fake.guiThreadLoads, 1);
    EXPECT_TRUE(w->burstsLoaded());

    // A run with the flag set does not load; after the run the flag is clear, so the
    // next run loads first.
    runToEnd(*w);
    EXPECT_EQ(fake.loads, 2);
    EXPECT_FALSE(w->burstsLoaded());
    runToEnd(*w);
    EXPECT_EQ(fake.loads, 3);
    EXPECT_EQ(fake.guiThreadLoads, 1);
    EXPECT_FALSE(w->burstsLoaded());
    // A failed run keeps the flag as its load left it.
    fake.failure = Failure::procError;
    runToEnd(*w);
    EXPECT_EQ(fake.loads, 4);
    EXPECT_TRUE(w->burstsLoaded());

    // A loading error in Draw AOI is shown; the flag stays clear, no progress is
    // shown and the buttons stay as they are.
    button(*w, "btn_clearMark")->click();
    prompter.messages.clear();
    fake.loadFails = true;
    w->setProgressBar(40, "x");
    button(*w, "btn_drawAOI")->click();
    EXPECT_EQ(messageTexts(), std::vector<QString>{"Please select the corresponding path of \"masterdata_dir\""});
    EXPECT_FALSE(w->burstsLoaded());
    EXPECT_EQ(progress(*w), "x40%");
    EXPECT_TRUE(buttonsEnabled(*w, true));

    // A loading error in the task after OK is shown, and the bar ends on "failed ".
    prompter.messages.clear();
    d.show();
    button(d, "btn_OK")->click();
    ASSERT_TRUE(wait([&] { return !prompter.messages.empty() && buttonsEnabled(*w, true); }));
    EXPECT_EQ(messageTexts(), std::vector<QString>{"Please select the corresponding path of \"masterdata_dir\""});
    EXPECT_EQ(progress(*w), "failed 100%");
}

TEST_F(CoreganWindowTest, ExitConfirmationResetsTheHandOver)
{
    writeProject({{"AutorunProgram", "true"}});
    auto w = makeWindow();
    prompter.answers = {QMessageBox::No};
    EXPECT_FALSE(closeWindow(*w));
    EXPECT_EQ(prompter.questions, std::vector<QString>{"Exit"});
    EXPECT_EQ(prompter.questionTexts[0], "Please make sure to exit after processing is completed, \notherwise it may "
                                         "affect the subsequent processing steps!\nConfirm exit?");
    EXPECT_EQ(projectValue("AutorunProgram"), "true");
    prompter.answers = {QMessageBox::Yes};
    EXPECT_TRUE(closeWindow(*w));
    EXPECT_EQ(projectValue("AutorunProgram"), "0");
}

TEST_F(CoreganWindowTest, ExitWithoutAProjectWritesNoFile)
{
    auto w = makeWindow();
    prompter.answers = {QMessageBox::Yes};
    EXPECT_TRUE(closeWindow(*w));
    EXPECT_EQ(QDir(q(home.path())).entryList({"*.path"}, QDir::Files), QStringList());
}

// Closing while the run task works: the task ends without the window, and the hand-over
// it was armed for does not happen.
TEST_F(CoreganWindowTest, ClosingWhileARunWorksIsSafe)
{
    putTessellan();
    writeProject({{"AutorunProgram", "0"}});
    auto w = makeWindow();
    pressOk(*w, true);
    fake.setGates(true, false);
    button(*w, "btn_runProc")->click();
    ASSERT_TRUE(wait([&] { return fake.lastMode == 0; }));
    prompter.answers = {QMessageBox::Yes};
    EXPECT_TRUE(closeWindow(*w));
    w.reset();
    EXPECT_EQ(projectValue("AutorunProgram"), "0");
    fake.setGates(true, true);
    ASSERT_TRUE(wait([&] { return fake.runs == 1; }));
    QTest::qWait(200);
    EXPECT_TRUE(fake.started.empty());
    EXPECT_EQ(projectValue("AutorunProgram"), "0");
}
