// Vartrance's window on the offscreen platform with processing of the test's own: the
// start-up, the region and pair-list tasks with their error texts, the pair-list file,
// the pair table's edits, the PS polygon and picture on the "Image" plot, and "Show
// Image" stepping through the pairs' interferograms.
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDirIterator>
#include <QDockWidget>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTcpServer>
#include <QTest>
#include <atomic>
#include <gtest/gtest.h>
#include <qcustomplot.h>

#include "apps/vartrance/ps_picture.h"
#include "apps/vartrance/vartrance.h"
#include "desktop/app_settings.h"
#include "desktop/dialog_set_params.h"
#include "desktop/report_slots.h"
#include "desktop/scripted_prompter.h"
#include "foundation/baseline_file.h"
#include "foundation/external_ui.h"
#include "foundation/files.h"
#include "foundation/param_store.h"
#include "foundation/platform.h"
#include "foundation/proc_error.h"
#include "raster_test_io.h"
#include "rename_faults.h"
#include "test_support.h"

namespace {

// Processing that records its calls; what the pair loading does is set by the test.
struct FakeProcessing {
    std::atomic<int> pairLoads{0}, burstLoads{0};
    std::function<void(ExternalUI*)> loadPairs = [](ExternalUI* ui) {
        emit ui->clearTableWidget();
        emit ui->addTableWidget(-1, {"20200101", "20200113", "12.50", "12"});
        emit ui->addTableWidget(-1, {"20200101", "20200125", "-3.10", "24"});
    };
    VartranceServices services()
    {
        VartranceServices s;
        s.require_folder = [](const std::string& key, const std::string& path) {
            if (path.empty()) throw ProcError("Please select the corresponding path of \"" + key + "\"");
            QDir().mkpath(QString::fromStdString(path));
        };
        s.load_intf_pairs = [this](ExternalUI* ui) {
            ++pairLoads;
            loadPairs(ui);
        };
        s.load_master_bursts = [this](ExternalUI*) { ++burstLoads; };
        return s;
    }
};

quint16 closed_port()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

class VartranceWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, q(home.path()));
        for (const char* key : {"output_dir", "outputIntfList_dir", "masterdata_dir", "outputStamps_dir"})
            set_param(key, "");
    }
    static QString q(const std::string& s) { return QString::fromStdString(s); }
    void useFolders()
    {
        set_param("output_dir", home.path());
        set_param("outputIntfList_dir", home / "intf");
        set_param("masterdata_dir", home / "primary");
    }
    std::unique_ptr<Vartrance> makeWindow(const std::function<void(VartranceServices&)>& adjust = {})
    {
        VartranceOptions options;
        options.services = fake.services();
        if (adjust) adjust(options.services);
        options.prompter = &prompter;
        options.loadMap = false;
        options.updateAddress = QString("http://127.0.0.1:%1/").arg(closed_port());
        return std::make_unique<Vartrance>(options);
    }
    template <class W>
    static W* child(QWidget& w, const char* name)
    {
        W* c = w.findChild<W*>(name);
        if (!c) throw std::logic_error(std::string("no widget ") + name);
        return c;
    }
    static bool buttonsEnabled(QWidget& w)
    {
        bool all = true;
        for (const char* b : {"btn_setParams", "btn_selectRegion", "btn_runProc", "btn_clearMark", "btn_ShowPS"})
            all = all && child<QPushButton>(w, b)->isEnabled();
        return all;
    }
    static bool wait(const std::function<bool()>& cond) { return QTest::qWaitFor(cond, 10000); }
    static QString log(QWidget& w) { return child<QPlainTextEdit>(w, "plainTextEdit_Info")->toPlainText(); }
    static QCPColorMap* colorMap(QWidget& w)
    {
        auto* plot = child<QCustomPlot>(w, "widget");
        for (int i = 0; i < plot->plottableCount(); ++i)
            if (auto* m = qobject_cast<QCPColorMap*>(plot->plottable(i))) return m;
        throw std::logic_error("no colour map");
    }
    // The texts of the "Prompt" boxes shown since the last call (the map's "File Error"
    // for an overlay without its KML is left out).
    std::vector<QString> prompts()
    {
        std::vector<QString> texts;
        for (const auto& m : prompter.messages)
            if (m.title == "Prompt") texts.push_back(m.text);
        prompter.messages.clear();
        return texts;
    }

    testsupport::TempDir home;
    ScriptedPrompter prompter;
    FakeProcessing fake;
};

} // namespace

TEST_F(VartranceWindowTest, StartsWithoutAProjectOnTheFormValues)
{
    auto w = makeWindow();
    EXPECT_EQ(w->windowTitle(), "Vartrance");
    EXPECT_EQ(w->objectName(), "VartranceClass");
    EXPECT_EQ(w->centralWidget(), nullptr);
    EXPECT_EQ(w->dockWidgetArea(child<QDockWidget>(*w, "dockWidget_3")), Qt::RightDockWidgetArea);
    EXPECT_EQ(child<QDockWidget>(*w, "dockWidget")->windowTitle(), "Control");
    EXPECT_EQ(child<QPushButton>(*w, "btn_runProc")->text(), "Convert");
    EXPECT_EQ(child<QLineEdit>(*w, "lineEdit_coh_thres")->text(), "0.5");
    const QComboBox* mapType = child<QComboBox>(*w, "comboBox_MapType");
    ASSERT_EQ(mapType->count(), 12);
    EXPECT_EQ(mapType->itemText(2), "World Terrain Base");
    EXPECT_EQ(mapType->itemText(11), "DeLorme World Basemap");
    // The dialog's form values are in the parameter store.
    EXPECT_EQ(get_param("multi_az"), "6");
    EXPECT_EQ(get_param("useDatethrs"), "1");
    EXPECT_EQ(get_param("geocode_flag"), "1");

    // The table is editable on "Edit" only, with a grey border there and a blue one on "Show".
    auto* tabs = child<QTabWidget>(*w, "tabWidget_showOrEdit");
    auto* table = child<QTableWidget>(*w, "tableWidget_result");
    EXPECT_EQ(tabs->currentIndex(), 1);
    EXPECT_EQ(table->editTriggers(), QAbstractItemView::NoEditTriggers);
    tabs->setCurrentIndex(0);
    EXPECT_EQ(table->editTriggers(), QAbstractItemView::DoubleClicked);
    EXPECT_TRUE(table->styleSheet().contains("rgb(80, 80, 80)"));
    tabs->setCurrentIndex(1);
    EXPECT_EQ(table->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_TRUE(table->styleSheet().contains("rgb(0, 160, 230)"));

    ASSERT_TRUE(wait([&] { return log(*w).contains("No network or server is unreachable"); }));
    prompter.answers = {QMessageBox::Yes};
    QCloseEvent close;
    QCoreApplication::sendEvent(w.get(), &close);
    EXPECT_TRUE(close.isAccepted());
    w.reset();
    // No settings file but the shared application settings is ever written.
    QDirIterator files(q(home.path()), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) EXPECT_FALSE(files.next().contains("Setting.ini"));
}

TEST_F(VartranceWindowTest, ShowAoiOnAnEmptyTableLoadsThePairsThenDrawsTheBursts)
{
    auto w = makeWindow();
    useFolders();  // after the window: its dialog filled the store from the (empty) form
    w->on_btn_selectRegion_clicked();
    ASSERT_TRUE(wait([&] { return fake.burstLoads == 1; }));
    EXPECT_EQ(fake.pairLoads, 1);
    EXPECT_TRUE(log(*w).contains("The required information is being prepared."));
    auto* table = child<QTableWidget>(*w, "tableWidget_result");
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(table->item(1, 1)->text(), "20200125");
    ASSERT_TRUE(wait([&] { return buttonsEnabled(*w); }));
    EXPECT_EQ(child<QTabWidget>(*w, "tabWidget")->currentIndex(), 0);

    // With rows in the table the bursts are drawn at once.
    w->on_btn_selectRegion_clicked();
    ASSERT_TRUE(wait([&] { return fake.burstLoads == 2; }));
    EXPECT_EQ(fake.pairLoads, 1);
    EXPECT_TRUE(prompter.messages.empty());
}

TEST_F(VartranceWindowTest, TaskFailuresReachTheMessageBoxAndLog)
{
    const struct {
        const char* name;
        bool folders;
        std::function<void(ExternalUI*)> loadPairs;
        QString text;
        QString progress;  // the failed task's last progress text, never "completed"
    } cases[] = {
        {"empty folder key", false, nullptr, "Please select the corresponding path of \"masterdata_dir\"", "done "},
        {"processing message", true, [](ExternalUI*) { throw ProcError("none of available intferomery pairs \n"); },
         "none of available intferomery pairs \n", "Loading failed "},
        {"standard exception", true, [](ExternalUI*) { throw std::runtime_error("bad list"); },
         "bad list\n\nPlease check if the input parameters are incorrect.", "Loading failed "},
        {"anything else", true, [](ExternalUI*) { throw 42; },
         "on_btn_selectRegion_clicked\nError entering the thread!\nPlease check the log file.", "Loading failed "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.loadPairs) fake.loadPairs = c.loadPairs;
        prompter.messages.clear();
        auto w = makeWindow();
        if (c.folders) useFolders();
        QSignalSpy progress(w->hub(), &ExternalUI::setProgressBar);
        w->on_btn_selectRegion_clicked();
        ASSERT_TRUE(wait([&] { return !prompter.messages.empty(); }));
        EXPECT_EQ(prompter.messages[0].title, "Prompt");
        EXPECT_EQ(prompter.messages[0].text, c.text);
        ASSERT_TRUE(wait([&] { return buttonsEnabled(*w); }));
        EXPECT_EQ(fake.burstLoads, 0);
        QTest::qWait(50);
        QStringList texts;
        for (const QList<QVariant>& args : progress) texts << args.at(1).toString();
        EXPECT_TRUE(texts.contains(c.progress)) << texts.join('|').toStdString();
        EXPECT_FALSE(texts.join('|').contains("completed")) << texts.join('|').toStdString();
    }
    // The last failure is in the message log of the output folder, under the program's prefix.
    const std::string messageLog = testsupport::file_bytes(home / "MessageBoxInfo.log");
    EXPECT_NE(messageLog.find("Vartrance::  on_btn_selectRegion_clicked\r\n"), std::string::npos);
}

TEST_F(VartranceWindowTest, RefreshBaselineNeedsRowsAndDrawsOneLinePerPair)
{
    auto w = makeWindow();
    auto* tabs = child<QTabWidget>(*w, "tabWidget");
    auto* chart = child<QCustomPlot>(*w, "widget_baseline");
    child<QPushButton>(*w, "btn_ShowBaseline")->click();
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text, "No data was found in the table, \nClick \"Data Paths\" to set the parameters.");
    EXPECT_EQ(tabs->currentIndex(), 0);

    emit w->hub()->addTableWidget(-1, {"20200101", "20200113", "1.0", "12"});
    emit w->hub()->addTableWidget(-1, {"20200113", "20200125", "2.0", "12"});
    QTest::qWait(20);
    set_param("masterdata_dir", "");
    child<QPushButton>(*w, "btn_ShowBaseline")->click();
    ASSERT_EQ(prompter.messages.size(), 2u);
    EXPECT_EQ(prompter.messages[1].text, "Please select the corresponding path of \"masterdata_dir\"");
    EXPECT_EQ(chart->graphCount(), 0);

    // The project's baseline file in the primary folder: one line per table row.
    useFolders();
    QDir().mkpath(q(home / "primary"));
    write_baseline_file(home / "primary/SystemOutputBasep.txt", {"20200101", "20200113", "20200125"},
                        {0.0, 35.5, -12.25});
    child<QPushButton>(*w, "btn_ShowBaseline")->click();
    EXPECT_EQ(tabs->currentIndex(), 2);
    ASSERT_EQ(chart->graphCount(), 2);
    EXPECT_DOUBLE_EQ(chart->graph(0)->data()->at(1)->value, 35.5);
    EXPECT_DOUBLE_EQ(chart->graph(1)->data()->at(1)->value, -12.25);
    EXPECT_EQ(prompter.messages.size(), 2u);
}

TEST_F(VartranceWindowTest, PairListFileHoldsTheCompleteRows)
{
    auto w = makeWindow();
    useFolders();
    QDir().mkpath(q(home / "intf"));
    emit w->hub()->addTableWidget(-1, {"20200101", "20200113", "1.0", "12"});
    emit w->hub()->addTableWidget(-1, {"20200113", "20200125", "2.0", "12"});
    auto* table = child<QTableWidget>(*w, "tableWidget_result");
    QTest::qWait(20);
    table->insertRow(1);  // a row added on "Edit" whose dates were never typed
    table->setItem(1, 0, new QTableWidgetItem("20200301"));
    w->saveIntfList();
    const std::string path = home / "intf/IntfListFormatConvert.txt";
    EXPECT_EQ(testsupport::file_bytes(path), "20200101-20200113\r\n20200113-20200125\r\n");
    EXPECT_TRUE(is_hidden(path));

    // A folder that does not exist is not created: the write fails and says so.
    set_param("outputIntfList_dir", home / "missing/intf");
    w->saveIntfList();
    const QString failure = q(home / "missing/intf/IntfListFormatConvert.txt") + "\nOpen failed!";
    EXPECT_TRUE(log(*w).contains(failure));
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text, failure);
}

// A sync that fails (EIO) at each step of saving the pair-list file over an earlier one -
// the hidden-name list taken back, the file itself, the list again - leaves the earlier
// file or the new one, whole, and the message names the file whose writing failed,
// without saying that it could not be opened.
TEST_F(VartranceWindowTest, PairListFileFailingAtAnySyncStaysWholeAndTheMessageNamesIt)
{
    auto w = makeWindow();
    useFolders();
    const std::string folder = home / "intf", path = folder + "/IntfListFormatConvert.txt";
    QDir().mkpath(q(folder));
    const std::string earlier = "20200101-20200113\r\n", fresh = earlier + "20200113-20200125\r\n";
    emit w->hub()->addTableWidget(-1, {"20200101", "20200113", "1.0", "12"});
    emit w->hub()->addTableWidget(-1, {"20200113", "20200125", "2.0", "12"});
    QTest::qWait(20);
    write_hidden_file(path, earlier);
    testsupport::arm_file_fault(testsupport::kSyncCall, 100000, testsupport::RenameFault::Fail, folder);
    testsupport::start_recording_file_calls();
    w->saveIntfList();
    const std::vector<std::string> calls = testsupport::stop_recording_file_calls();
    const int syncs = testsupport::disarm_file_fault();
    ASSERT_EQ(testsupport::file_bytes(path), fresh);
    ASSERT_TRUE(prompter.messages.empty());
    std::vector<std::string> synced; // what each sync wrote through
    for (const std::string& call : calls)
        if ((call.rfind("sync ", 0) == 0 || call.rfind("syncfs ", 0) == 0) && call.find(folder) != std::string::npos)
            synced.push_back(call.substr(call.find(' ') + 1));
    ASSERT_EQ(static_cast<int>(synced.size()), syncs);
    ASSERT_GE(syncs, 4);

    for (int k = 1; k <= syncs; ++k) {
        const std::string& synced_path = synced[static_cast<std::size_t>(k - 1)];
        SCOPED_TRACE("sync " + std::to_string(k) + " of " + std::to_string(syncs) + ": " + synced_path);
        write_hidden_file(path, earlier);
        const std::size_t messages = prompter.messages.size();
        testsupport::arm_file_fault(testsupport::kSyncCall, k, testsupport::RenameFault::Fail, folder);
        w->saveIntfList();
        testsupport::disarm_file_fault();
        const std::string now = testsupport::file_bytes(path);
        EXPECT_TRUE(now == earlier || now == fresh) << now;
        ASSERT_EQ(prompter.messages.size(), messages + 1);
        // A new file (under its temporary name) named as the file it becomes; a folder by
        // a file in it.
        const bool file = synced_path.size() > 5 && synced_path.compare(synced_path.size() - 5, 5, ".part") == 0;
        const std::string named = file ? synced_path.substr(0, synced_path.size() - 5) : synced_path + "/";
        const QString text = prompter.messages.back().text;
        EXPECT_TRUE(text.contains(q(named))) << text.toStdString();
        EXPECT_FALSE(text.contains("Open failed!")) << text.toStdString();
    }
}

TEST_F(VartranceWindowTest, PsPolygonIsDrawnClosedAndCleared)
{
    auto w = makeWindow();
    w->resize(1000, 700);
    auto* plot = child<QCustomPlot>(*w, "widget");
    plot->resize(600, 400);
    plot->xAxis->setRange(0, 100);
    plot->yAxis->setRange(0, 100);
    plot->replot();
    auto* select = child<QPushButton>(*w, "btn_SetPSPolygon");
    QCPCurve* curve = nullptr;
    for (int i = 0; i < plot->plottableCount(); ++i)
        if (auto* c = qobject_cast<QCPCurve*>(plot->plottable(i))) curve = c;
    ASSERT_NE(curve, nullptr);

    // Clicks outside drawing mode add nothing.
    QTest::mouseClick(plot, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    EXPECT_TRUE(w->psPolygon().empty());

    select->click();
    EXPECT_EQ(select->text(), "Done");
    const QPoint clicks[] = {{100, 100}, {300, 120}, {200, 300}};
    for (const QPoint& p : clicks) QTest::mouseClick(plot, Qt::LeftButton, Qt::NoModifier, p);
    ASSERT_EQ(w->psPolygon().size(), 3u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(w->psPolygon()[k].lon, plot->xAxis->pixelToCoord(clicks[k].x()), 1e-4);
        EXPECT_NEAR(w->psPolygon()[k].lat, plot->yAxis->pixelToCoord(clicks[k].y()), 1e-4);
    }
    // A right click finishes: the outline is closed on screen, the polygon stays open.
    QTest::mouseClick(plot, Qt::RightButton, Qt::NoModifier, QPoint(50, 50));
    EXPECT_EQ(select->text(), "Sel PS");
    ASSERT_EQ(curve->dataCount(), 4);
    EXPECT_EQ(curve->data()->at(3)->key, curve->data()->at(0)->key);
    EXPECT_EQ(curve->data()->at(3)->value, curve->data()->at(0)->value);
    EXPECT_EQ(w->psPolygon().size(), 3u);

    // A new polygon drops the old one at once; "Done" without a vertex adds nothing.
    select->click();
    EXPECT_TRUE(w->psPolygon().empty());
    EXPECT_EQ(curve->dataCount(), 0);
    select->click();
    EXPECT_EQ(select->text(), "Sel PS");
    EXPECT_EQ(curve->dataCount(), 0);

    select->click();
    QTest::mouseClick(plot, Qt::LeftButton, Qt::NoModifier, QPoint(120, 80));
    child<QPushButton>(*w, "btn_ClearPSPolygon")->click();
    EXPECT_EQ(select->text(), "Sel PS");
    EXPECT_TRUE(w->psPolygon().empty());
    EXPECT_EQ(curve->dataCount(), 0);
}

// "Show AOI" clears the map itself: the "Clear" button it used to click is disabled
// while a task runs, and a disabled button's click does nothing.
TEST_F(VartranceWindowTest, ShowAoiClearsTheMapWhileATaskRuns)
{
    auto w = makeWindow();
    useFolders();
    emit w->hub()->addTableWidget(-1, {"20200101", "20200113", "12.50", "12"});
    QSignalSpy clears(w->hub(), &ExternalUI::clearMark);
    emit w->hub()->setButtonEnable(false);
    w->on_btn_selectRegion_clicked();
    EXPECT_EQ(clears.count(), 1);
    ASSERT_TRUE(wait([&] { return fake.burstLoads == 1; }));
}

// A PS polygon closed while a task runs starts no display; the log says why, and the
// polygon is kept for the next "PS".
TEST_F(VartranceWindowTest, PsPolygonClosedDuringATaskSaysWhyNothingIsDrawn)
{
    std::atomic<int> displays{0};
    auto w = makeWindow([&](VartranceServices& s) {
        s.prepare_master_geometry = [&](PsExportState&, ExternalUI*) {
            ++displays;
            throw ProcError("stop here");
        };
    });
    useFolders();
    set_param("outputStamps_dir", home / "stamps");
    auto* plot = child<QCustomPlot>(*w, "widget");
    w->resize(1000, 700);
    plot->resize(600, 400);
    plot->replot();
    child<QPushButton>(*w, "btn_SetPSPolygon")->click();
    for (const QPoint& p : {QPoint(100, 100), QPoint(300, 120), QPoint(200, 300)})
        QTest::mouseClick(plot, Qt::LeftButton, Qt::NoModifier, p);
    emit w->hub()->setButtonEnable(false);  // a task starts
    QTest::mouseClick(plot, Qt::RightButton, Qt::NoModifier, QPoint(50, 50));
    EXPECT_EQ(child<QPushButton>(*w, "btn_SetPSPolygon")->text(), "Sel PS");
    EXPECT_EQ(w->psPolygon().size(), 3u);
    EXPECT_TRUE(log(*w).contains("A task is running, the PS points are not drawn now: click \"PS\" when it has "
                                 "finished."));
    emit w->hub()->setButtonEnable(true);  // the task ends
    QTest::qWait(100);
    EXPECT_EQ(displays, 0);
    child<QPushButton>(*w, "btn_ShowPS")->click();
    ASSERT_TRUE(wait([&] { return displays == 1; }));
}

TEST_F(VartranceWindowTest, PsPictureShowsCandidatesMagentaOverGreyAmplitude)
{
    auto w = makeWindow();
    auto* plot = child<QCustomPlot>(*w, "widget");
    QCPColorMap* map = nullptr;
    for (int i = 0; i < plot->plottableCount(); ++i)
        if (auto* m = qobject_cast<QCPColorMap*>(plot->plottable(i))) map = m;
    ASSERT_NE(map, nullptr);

    // Amplitudes 2 k over 2 x 5 cells, one cell without amplitude (0) and one far above
    // the others: sum 118, mean 11.8, clip 29.5; one candidate.
    matrix<real4> amp(2, 5), coh(2, 5);
    for (std::uint32_t k = 0; k < 10; ++k) amp[k / 5][k % 5] = 2.0f * k;
    amp[0][2] = 0.0f;
    amp[1][4] = 50.0f;
    coh[1][3] = 0.8f;
    mark_ps_candidates(coh, amp, 0.5f, {});
    const float clip = 29.5f, psValue = clip / 0.9f;
    emit w->hub()->drawPhotoPS(amp);
    ASSERT_TRUE(wait([&] { return map->data()->keySize() == 5; }));
    QCPColorMapData* data = map->data();
    EXPECT_EQ(data->valueSize(), 2);
    EXPECT_FLOAT_EQ(map->dataRange().upper, psValue);
    EXPECT_EQ(map->dataRange().lower, 0.0);
    auto colour = [&](int column, int row) { return map->gradient().color(data->cell(column, row), map->dataRange()); };
    // The cell without amplitude is transparent; cell (0, 0) and the candidate (row 1,
    // column 3) are magenta, the clipped amplitude white, the others grey.
    EXPECT_EQ(data->alpha(2, 0), 0);
    EXPECT_EQ(data->alpha(1, 0), 255);
    const QPoint cells[] = {{0, 0}, {3, 1}};
    for (const QPoint& c : cells) {
        EXPECT_FLOAT_EQ(data->cell(c.x(), c.y()), psValue);
        EXPECT_EQ(colour(c.x(), c.y()), QColor(Qt::magenta).rgb());
    }
    EXPECT_FLOAT_EQ(data->cell(4, 1), clip);
    // (The gradient is drawn in discrete levels: the clip level is white within one level.)
    for (int channel : {qRed(colour(4, 1)), qGreen(colour(4, 1)), qBlue(colour(4, 1))}) EXPECT_GE(channel, 253);
    const QRgb grey = colour(3, 0);  // amplitude 6
    EXPECT_TRUE(qRed(grey) == qGreen(grey) && qGreen(grey) == qBlue(grey));
    EXPECT_NEAR(qRed(grey), 255.0 * (6.0 / psValue) / 0.9, 2.0);
    // Without a polygon the view covers the picture.
    EXPECT_DOUBLE_EQ(plot->xAxis->range().lower, 0.0);
    EXPECT_DOUBLE_EQ(plot->xAxis->range().upper, 5.0);

    // With a polygon of three vertices the view stays where the user left it.
    plot->resize(600, 400);
    plot->xAxis->setRange(1, 3);
    plot->replot();
    child<QPushButton>(*w, "btn_SetPSPolygon")->click();
    for (const QPoint& p : {QPoint(100, 100), QPoint(300, 120), QPoint(200, 300)})
        QTest::mouseClick(plot, Qt::LeftButton, Qt::NoModifier, p);
    const QCPRange zoomed = plot->xAxis->range();
    data->clear();
    emit w->hub()->drawPhotoPS(amp);
    ASSERT_TRUE(wait([&] { return map->data()->keySize() == 5; }));
    EXPECT_EQ(plot->xAxis->range(), zoomed);
}

TEST_F(VartranceWindowTest, EditTabAddsDeletesAndRemovesExistingPairs)
{
    auto w = makeWindow();
    auto* table = child<QTableWidget>(*w, "tableWidget_result");
    child<QTabWidget>(*w, "tabWidget_showOrEdit")->setCurrentIndex(0);
    emit w->hub()->addTableWidget(-1, {"20200101", "20200113", "12.34", "12"});
    emit w->hub()->addTableWidget(-1, {"20200113", "20200125", "-", "12"});
    emit w->hub()->addTableWidget(-1, {"20200125", "20200206", "3.00", "12"});
    QTest::qWait(20);
    const auto firstDates = [&] {
        std::vector<QString> out;
        for (int r = 0; r < table->rowCount(); ++r) out.push_back(table->item(r, 0) ? table->item(r, 0)->text() : "");
        return out;
    };

    // "Add" goes before the current row; "Del" removes the selected row and selects the
    // one now at its place.
    table->setCurrentCell(1, 0);
    child<QPushButton>(*w, "btn_Add")->click();
    EXPECT_EQ(firstDates(), (std::vector<QString>{"20200101", "", "20200113", "20200125"}));
    EXPECT_EQ(table->currentRow(), 1);
    table->clearSelection();
    table->selectRow(3);
    child<QPushButton>(*w, "btn_Del")->click();
    EXPECT_EQ(firstDates(), (std::vector<QString>{"20200101", "", "20200113"}));

    // "Remove Exist", answered Yes: the typed row without dates and the existing-only
    // pair ("-") go.
    prompter.answers = {QMessageBox::Yes};
    child<QPushButton>(*w, "btn_removeExist")->click();
    EXPECT_EQ(prompter.questions, std::vector<QString>{"Choose carefully"});
    EXPECT_EQ(prompter.questionTexts, std::vector<QString>{"Do not process existing image pairs?"});
    EXPECT_EQ(firstDates(), std::vector<QString>{"20200101"});
    ASSERT_EQ(w->pairRows().size(), 1u);
    EXPECT_EQ(w->pairRows()[0].second, "20200113");
}

TEST_F(VartranceWindowTest, ShowImageStepsThroughThePairsInTheJetScale)
{
    auto w = makeWindow();
    useFolders();
    auto* table = child<QTableWidget>(*w, "tableWidget_result");
    emit w->hub()->addTableWidget(-1, {"20200101", "20200113", "1.0", "12"});
    emit w->hub()->addTableWidget(-1, {"20200113", "20200125", "2.0", "12"});
    QTest::qWait(20);
    // Row k's interferogram is 3 lines x (4 + k) samples of value k + 1, its cell at
    // line 1, sample 2 without data (0); the geocoded one of row 0 has 6 samples.
    const std::string pairs[] = {home / "intf/20200101-20200113", home / "intf/20200113-20200125"};
    for (int k = 0; k < 2; ++k) {
        QDir().mkpath(q(pairs[k]));
        matrix<real4> phase(3, 4 + k);
        phase.fill(1.0f + k);
        phase[1][2] = 0.0f;
        testsupport::write_float(pairs[k] + "/dint_filter.tif", phase);
    }
    matrix<real4> geocoded(2, 6);
    geocoded.fill(-1.0f);
    testsupport::write_float(pairs[0] + "/dint_geocode.tif", geocoded);

    // A PS picture first: "Show Image" draws in the jet scale instead.
    matrix<real4> picture(2, 2);
    picture.fill(1.0f);
    w->drawPhotoPS(picture);
    QCPColorMap* map = colorMap(*w);
    auto* tabs = child<QTabWidget>(*w, "tabWidget");
    tabs->setCurrentIndex(2);

    // No current row at start: the rows shown are 0, 0, 1, 0, 0, 1.
    std::vector<int> rows, widths;
    for (int click = 0; click < 6; ++click) {
        child<QPushButton>(*w, "btn_Show")->click();
        rows.push_back(table->currentRow());
        widths.push_back(map->data()->keySize());
    }
    EXPECT_EQ(rows, (std::vector<int>{0, 0, 1, 0, 0, 1}));
    EXPECT_EQ(widths, (std::vector<int>{4, 4, 5, 4, 4, 5}));
    // Each click hands the pair's own geocoded overlay to the map (here without its KML,
    // which the map names).
    std::vector<std::string> overlays, expectedOverlays;
    for (const auto& m : prompter.messages)
        if (m.title == "File Error") overlays.push_back(m.text.toStdString());
    for (int row : rows) expectedOverlays.push_back("File is not exist!\n" + pairs[row] + "/dint_geocode.kml");
    EXPECT_EQ(overlays, expectedOverlays);
    EXPECT_TRUE(prompts().empty());
    EXPECT_EQ(tabs->currentIndex(), 2);  // the tab is never switched
    EXPECT_EQ(map->gradient(), QCPColorGradient(QCPColorGradient::gpJet));
    EXPECT_EQ(map->data()->valueSize(), 3);
    EXPECT_EQ(map->data()->cell(0, 0), 2.0);
    EXPECT_EQ(map->data()->alpha(2, 1), 0);
    EXPECT_EQ(map->data()->alpha(1, 1), 255);

    // "geo->" draws the geocoded interferogram (row 0, twice as the carousel comes back
    // to it); row 1 has none: the message, nothing drawn, and the next click tries row 1
    // again.
    child<QCheckBox>(*w, "checkBox_ShowGeocode")->setChecked(true);
    for (int click = 0; click < 2; ++click) {
        child<QPushButton>(*w, "btn_Show")->click();
        EXPECT_EQ(table->currentRow(), 0);
        EXPECT_EQ(map->data()->keySize(), 6);
        EXPECT_EQ(map->data()->cell(5, 1), -1.0);
    }
    child<QPushButton>(*w, "btn_Show")->click();
    EXPECT_EQ(prompts(), std::vector<QString>{"Path does not exist!\n" + q(pairs[1]) + "/dint_geocode.tif"});
    EXPECT_EQ(map->data()->keySize(), 6);
    child<QPushButton>(*w, "btn_Show")->click();
    EXPECT_EQ(table->currentRow(), 1);
    EXPECT_EQ(prompts().size(), 1u);

    // The next PS picture is in the PS scale again.
    w->drawPhotoPS(picture);
    EXPECT_NE(map->gradient(), QCPColorGradient(QCPColorGradient::gpJet));
}

TEST_F(VartranceWindowTest, ShowImageFailureTexts)
{
    const struct {
        const char* name;
        std::function<void(const std::string&, const std::string&)> requireFolder;  // null: the fake's
        QString first, second;
        bool folder;
        QString text;
    } cases[] = {
        {"row without dates", nullptr, "20200101", "../x", true, "Check the status of the selected form!"},
        {"empty folder key", nullptr, "20200101", "20200113", false,
         "Please select the corresponding path of \"outputIntfList_dir\""},
        {"standard exception",
         [](const std::string&, const std::string&) { throw std::runtime_error("no folder"); }, "20200101",
         "20200113", true, "no folder\n\nPlease check if the input parameters are incorrect."},
        {"anything else", [](const std::string&, const std::string&) { throw 42; }, "20200101", "20200113", true,
         "on_btn_ShowBaseline_clicked\nPlease check the log file."},
        {"no raster", nullptr, "20200101", "20200113", true, "can not open image file: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto w = makeWindow([&](VartranceServices& s) {
            if (c.requireFolder) s.require_folder = c.requireFolder;
        });
        if (c.folder) useFolders();
        const std::string pair = home / "intf/20200101-20200113";
        QDir().mkpath(q(pair));
        testsupport::write_bytes(pair + "/dint_filter.tif", "not a raster");
        emit w->hub()->addTableWidget(-1, {c.first.toStdString(), c.second.toStdString(), "1.0", "12"});
        QTest::qWait(20);
        const int drawn = colorMap(*w)->data()->keySize();
        child<QPushButton>(*w, "btn_Show")->click();
        const std::vector<QString> shown = prompts();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_TRUE(shown[0].startsWith(c.text)) << shown[0].toStdString();
        EXPECT_EQ(colorMap(*w)->data()->keySize(), drawn);
    }
}
