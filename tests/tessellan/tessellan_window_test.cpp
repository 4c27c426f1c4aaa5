#include <QCloseEvent>
#include <QComboBox>
#include <QDockWidget>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QTcpServer>
#include <QTest>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <qcustomplot.h>

#include "apps/tessellan/tessellan.h"
#include "tessellan/window_fixture.h"
#include "desktop/app_settings.h"
#include "desktop/dialog_set_params.h"
#include "desktop/report_slots.h"
#include "desktop/scripted_prompter.h"
#include "foundation/external_ui.h"
#include "foundation/param_store.h"
#include "interferogram/geocode.h"
#include "raster_test_io.h"
#include "test_support.h"

TEST_F(WindowTest, FirstStartShowsTheWindowWithoutARun)
{
    auto w = makeWindow();
    EXPECT_EQ(w->windowTitle(), "Tessellan");
    EXPECT_EQ(w->objectName(), "TessellanClass");
    EXPECT_EQ(w->centralWidget(), nullptr);
    EXPECT_EQ(child<QDockWidget>(*w, "dockWidget")->windowTitle(), "Control");
    EXPECT_EQ(child<QDockWidget>(*w, "dockWidget_2")->windowTitle(), "Log");
    EXPECT_EQ(child<QDockWidget>(*w, "dockWidget_3")->windowTitle(), "Visualization");
    EXPECT_EQ(w->dockWidgetArea(child<QDockWidget>(*w, "dockWidget_3")), Qt::RightDockWidgetArea);
    EXPECT_EQ(child<QTabWidget>(*w, "tabWidget_showOrEdit")->currentIndex(), 1);
    EXPECT_EQ(child<QTabWidget>(*w, "tabWidget")->tabText(0), "Map View");
    const QComboBox* mapType = child<QComboBox>(*w, "comboBox_MapType");
    ASSERT_EQ(mapType->count(), 12);
    EXPECT_EQ(mapType->itemText(0), "World Street Map");
    EXPECT_EQ(mapType->itemText(11), "DeLorme World Basemap");
    EXPECT_EQ(child<QTableWidget>(*w, "tableWidget_result")->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_FALSE(w->projectSettings().isOpen());

    // The update request to a closed port reports the "No network" text in the log.
    auto* log = child<QPlainTextEdit>(*w, "plainTextEdit_Info");
    ASSERT_TRUE(wait([&] { return log->toPlainText().contains("No network or server is unreachable"); }));
    EXPECT_EQ(fake.runs + fake.lastMode + 1, 0);  // no run, not even started
    EXPECT_TRUE(prompter.questions.empty());

    // Reports of the hub reach the slots: a worker's rows land in the table.
    emit w->hub()->addTableWidget(-1, {"20200101", "20200113", "-3.5", "12"});
    EXPECT_EQ(child<QTableWidget>(*w, "tableWidget_result")->item(0, 2)->text(), "3.5");
}

TEST_F(WindowTest, AutorunTwoStartsAReprocessingRunAtOnce)
{
    // An earlier run's files are there, yet the hand-over asks nothing.
    QDir().mkpath(q(intfDir));
    QFile earlier(q(intfDir + "/ProcessingParameters.txt"));
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.write("multi_az=6\nmulti_rg=23\n");
    earlier.close();
    QFile(q(intfDir + "/ProcessedInterferograms.txt")).open(QIODevice::WriteOnly);
    writeProject({{"AutorunProgram", "2"}, {"outputIntfList_dir", q(intfDir)}, {"output_dir", q(home.path())},
                  {"multi_az", "6"}, {"multi_rg", "23"}});
    fake.close();
    auto w = makeWindow();
    // The dialog saved the project's values before the run was committed.
    EXPECT_EQ(get_param("outputIntfList_dir"), intfDir);
    ASSERT_TRUE(wait([&] { return fake.lastMode == 0; }));
    EXPECT_TRUE(prompter.questions.empty());  // no continue question
    ASSERT_TRUE(wait([&] { return !buttonsEnabled(*w); }));
    EXPECT_EQ(fake.pairLists, 1);  // empty table: the pair list is built
    EXPECT_EQ(fake.burstLoads, 1);
    EXPECT_EQ(projectValue("AutorunProgram"), "2");

    fake.release();
    ASSERT_TRUE(wait([&] { return !prompter.messages.empty(); }));
    EXPECT_EQ(prompter.messages[0].title, "Prompt");
    EXPECT_EQ(prompter.messages[0].text, "Processing completed!");
    ASSERT_TRUE(wait([&] { return buttonsEnabled(*w); }));
    EXPECT_EQ(w->findChild<CaptionProgressBar*>()->text(), "Processing completed! 100%");
    EXPECT_EQ(projectValue("AutorunProgram"), "0");
    EXPECT_FALSE(w->burstsLoaded());
    QFile project(projectPath), copy(q(intfDir + "/ProcessingParameters.txt"));
    ASSERT_TRUE(project.open(QIODevice::ReadOnly) && copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), project.readAll());
    // The message is in the message log of the output folder.
    QFile log(q(home / "MessageBoxInfo.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("Tessellan::  Processing completed!\r\n\r\n"));
}

// The continue question: the answers and what the earlier run's parameters allow.
TEST_F(WindowTest, ContinueOrReprocess)
{
    const struct {
        const char* parameters;  // content of ProcessingParameters.txt
        std::vector<QMessageBox::StandardButton> answers;
        std::vector<QString> questions;
        int mode;  // -1: nothing committed
    } cases[] = {
        {"multi_az=6\nmulti_rg=23\n", {QMessageBox::Cancel}, {"Continue"}, -1},
        {"multi_az=6\nmulti_rg=23\n", {QMessageBox::No}, {"Continue"}, 0},
        {"multi_az=6\nmulti_rg=23\n", {QMessageBox::Yes}, {"Continue"}, 1},
        {"multi_az=6\n", {QMessageBox::Yes, QMessageBox::Yes}, {"Continue", "Error"}, 0},
        {"multi_az=6\nmulti_az=6\nmulti_rg=23\n", {QMessageBox::Yes, QMessageBox::Cancel}, {"Continue", "Error"}, -1},
    };
    writeProject({{"outputIntfList_dir", q(intfDir)}, {"multi_az", "6"}, {"multi_rg", "23"}});
    auto w = makeWindow();
    w->paramsDialog().loadParams();
    w->paramsDialog().saveParams();
    QDir().mkpath(q(intfDir));
    QFile(q(intfDir + "/ProcessedInterferograms.txt")).open(QIODevice::WriteOnly);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parameters);
        QFile p(q(intfDir + "/ProcessingParameters.txt"));
        ASSERT_TRUE(p.open(QIODevice::WriteOnly | QIODevice::Truncate));
        p.write(c.parameters);
        p.close();
        prompter.questions.clear();
        prompter.messages.clear();
        prompter.answers.assign(c.answers.begin(), c.answers.end());
        fake.lastMode = -1;
        const int runsBefore = fake.runs;
        w->on_btn_runProc_clicked();
        EXPECT_EQ(prompter.questions, c.questions);
        if (c.mode < 0) {
            QTest::qWait(100);
            EXPECT_EQ(fake.runs, runsBefore);
        } else {
            // A run ends with its message; its last reports are then delivered.
            ASSERT_TRUE(wait([&] { return !prompter.messages.empty(); }));
            EXPECT_EQ(prompter.messages[0].text, "Processing completed!");
            EXPECT_EQ(fake.runs, runsBefore + 1);
            EXPECT_EQ(fake.lastMode, c.mode);
            ASSERT_TRUE(wait([&] { return buttonsEnabled(*w); }));
        }
    }

    // Continue with other multilook factors: the run stops with the earlier factors.
    prompter.messages.clear();
    set_param("multi_az", "5");
    QFile p(q(intfDir + "/ProcessingParameters.txt"));
    ASSERT_TRUE(p.open(QIODevice::WriteOnly | QIODevice::Truncate));
    p.write("multi_az=6\nmulti_rg=23\n");
    p.close();
    prompter.answers = {QMessageBox::Yes};
    child<QTableWidget>(*w, "tableWidget_result")->setRowCount(0);
    const int runsBefore = fake.runs;
    // A non-empty table is written to IntfList.txt instead of building the list.
    emit w->hub()->addTableWidget(-1, {"20200101", "20200125", "1.0", "24"});
    w->on_btn_runProc_clicked();
    ASSERT_TRUE(wait([&] { return !prompter.messages.empty(); }));
    EXPECT_EQ(prompter.messages[0].title, "Error");
    EXPECT_EQ(prompter.messages[0].text, "Unable to continue running, the newly set multi_az or multi_rg is "
                                         "inconsistent with the previous one : \n6 and 23");
    EXPECT_EQ(fake.runs, runsBefore);
    QFile list(q(intfDir + "/IntfList.txt"));
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    EXPECT_EQ(list.readAll(), "20200101 20200125\r\n");
}

// A table cell that is no date is refused before the continue question is asked.
TEST_F(WindowTest, InvalidTableIsRefusedBeforeTheContinueQuestion)
{
    writeProject({{"outputIntfList_dir", q(intfDir)}, {"multi_az", "6"}, {"multi_rg", "23"}});
    auto w = makeWindow();
    QDir().mkpath(q(intfDir));
    QFile(q(intfDir + "/ProcessedInterferograms.txt")).open(QIODevice::WriteOnly);
    QFile p(q(intfDir + "/ProcessingParameters.txt"));
    ASSERT_TRUE(p.open(QIODevice::WriteOnly));
    p.write("multi_az=6\nmulti_rg=23\n");
    p.close();
    emit w->hub()->addTableWidget(-1, {"20200101", "20200125", "1.0", "24"});
    emit w->hub()->addTableWidget(-1, {"20200101", "20200113", "1.0", "12"});
    emit w->hub()->addTableWidget(-1, {"20200101", "2020013", "1.0", "12"});
    prompter.answers = {QMessageBox::Yes};
    w->on_btn_runProc_clicked();
    EXPECT_TRUE(prompter.questions.empty());
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text, "The value in the 3 line is invalid!\nPlease check!");
    QTest::qWait(50);
    EXPECT_EQ(fake.lastMode, -1);
    EXPECT_TRUE(buttonsEnabled(*w));
}

TEST_F(WindowTest, EmptyOutputListFolderIsRefusedBeforeAnything)
{
    auto w = makeWindow();
    set_param("outputIntfList_dir", "");
    w->on_btn_runProc_clicked();
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].title, "Prompt");
    EXPECT_EQ(prompter.messages[0].text, "Please select the corresponding path of \"outputIntfList_dir\"");
    QTest::qWait(50);
    EXPECT_EQ(fake.lastMode, -1);
}

TEST_F(WindowTest, ClosingWhileARunWorksIsSafe)
{
    writeProject({{"outputIntfList_dir", q(intfDir)}});
    auto w = makeWindow();
    w->paramsDialog().loadParams();
    fake.close();
    w->on_btn_runProc_clicked();
    ASSERT_TRUE(wait([&] { return fake.lastMode == 0; }));

    // (The window is not shown: its map view needs OpenGL, which the offscreen
    // platform lacks.)
    prompter.answers = {QMessageBox::No, QMessageBox::Yes};
    QCloseEvent no, yes;
    QCoreApplication::sendEvent(w.get(), &no);
    EXPECT_FALSE(no.isAccepted());  // "No" keeps the window
    QCoreApplication::sendEvent(w.get(), &yes);
    EXPECT_TRUE(yes.isAccepted());
    EXPECT_EQ(prompter.questions, std::vector<QString>({"Exit", "Exit"}));
    w.reset();  // the task is still in the run

    fake.release();
    ASSERT_TRUE(wait([&] { return fake.runs == 1; }));
    QTest::qWait(200);  // the task ends and its reports arrive at no window
}

TEST_F(WindowTest, MaskModeRemembersTheThreshold)
{
    auto w = makeWindow();
    auto* mode = child<QComboBox>(*w, "comboBoxMaskFlag");
    auto* threshold = child<QLineEdit>(*w, "lineEditMaskThres");
    mode->setCurrentIndex(1);
    EXPECT_TRUE(threshold->isEnabled());
    threshold->setText("0.35");
    mode->setCurrentIndex(0);
    EXPECT_EQ(threshold->text(), "Init");
    EXPECT_FALSE(threshold->isEnabled());
    mode->setCurrentIndex(1);
    EXPECT_EQ(threshold->text(), "0.35");
    mode->setCurrentIndex(0);
    mode->setCurrentIndex(2);  // "Init" is no number: 0 is kept
    EXPECT_EQ(threshold->text(), "File");
    mode->setCurrentIndex(1);
    EXPECT_EQ(threshold->text(), "0");
}

TEST_F(WindowTest, OnlyLocalOverlayFilesCanBeDropped)
{
    auto w = makeWindow();
    const struct {
        QUrl url;
        bool accepted;
    } cases[] = {
        {QUrl::fromLocalFile("/data/pair/coh_geocode.tif"), true},
        {QUrl::fromLocalFile("/data/pair/coh_geocode.kml"), true},
        {QUrl::fromLocalFile("/data/pair/coh_geocode.png"), true},
        {QUrl::fromLocalFile("/data/pair/COH.TIF"), false},
        {QUrl::fromLocalFile("/data/pair/tif"), false},  // name shorter than 4 characters
        {QUrl("http://example.org/coh.tif"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.toString().toStdString());
        QMimeData data;
        data.setUrls({c.url, QUrl::fromLocalFile("/data/second.tif")});
        QDragEnterEvent event(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        event.setAccepted(false);
        QCoreApplication::sendEvent(w.get(), &event);
        EXPECT_EQ(event.isAccepted(), c.accepted);
    }
}

TEST_F(WindowTest, AFailedRunSaysSoAndKeepsTheHandOver)
{
    writeProject({{"AutorunProgram", "1"}, {"outputIntfList_dir", q(intfDir)}});
    auto w = makeWindow();
    w->paramsDialog().loadParams();
    fake.failRun = true;
    w->on_btn_runProc_clicked();
    // The slot itself locks the buttons, before the task has reported anything.
    EXPECT_FALSE(buttonsEnabled(*w));
    ASSERT_TRUE(wait([&] { return !prompter.messages.empty() && buttonsEnabled(*w); }));
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].title, "Prompt");
    EXPECT_EQ(prompter.messages[0].text, "run failed");
    EXPECT_EQ(w->findChild<CaptionProgressBar*>()->text(), "Processing failed! 100%");
    EXPECT_EQ(projectValue("AutorunProgram"), "1");
    EXPECT_FALSE(QFile::exists(q(intfDir + "/ProcessingParameters.txt")));
}

// The project file cannot be copied beside the results at the end of a run: the earlier
// copy stays as it was (a later run may still continue), and the run says it failed.
TEST_F(WindowTest, AProjectFileThatCannotBeCopiedKeepsTheEarlierCopyAndFailsTheRun)
{
    QDir().mkpath(q(intfDir));
    const std::string copy = intfDir + "/ProcessingParameters.txt";
    testsupport::write_bytes(copy, "multi_az=6\nmulti_rg=23\n");
    writeProject({{"AutorunProgram", "2"}, {"outputIntfList_dir", q(intfDir)}, {"output_dir", q(home.path())},
                  {"multi_az", "6"}, {"multi_rg", "23"}});
    fake.close();
    auto w = makeWindow();
    ASSERT_TRUE(wait([&] { return fake.lastMode == 0; }));
    // The project the settings name is gone by the end of the run.
    const std::string gone = home / "gone.path";
    open_application_settings()->setValue(kProjectPathKey, q(gone));
    fake.release();
    ASSERT_TRUE(wait([&] { return !prompter.messages.empty() && buttonsEnabled(*w); }));
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text.toStdString(),
              "can not copy the project file " + gone + " to " + copy + " \n");
    EXPECT_EQ(w->findChild<CaptionProgressBar*>()->text(), "Processing failed! 100%");
    EXPECT_EQ(testsupport::file_bytes(copy), "multi_az=6\nmulti_rg=23\n");
    EXPECT_FALSE(QFile::exists(q(copy + ".part")));
}

namespace {

// The map scene as far as "Show Image" uses it: the overlays it is asked to place.
class OverlayRoot : public QObject {
    Q_OBJECT
public:
    std::vector<QVariantList> images;  // centre latitude, longitude, picture URL, height, width
    Q_INVOKABLE void invokeAddMapImage(QVariant lat, QVariant lon, QVariant source, QVariant height, QVariant width)
    {
        images.push_back({lat, lon, source, height, width});
    }
};

}  // namespace

// "Show Image" steps through the pairs of the table: each click draws the pair's filtered
// interferogram, its colours spread over the cells with data (the empty cells, 0, left
// out of the scale), and puts the pair's own geocoded overlay on the map.
TEST_F(WindowTest, ShowImageDrawsEachPairWithItsOwnOverlay)
{
    OverlayRoot root;
    auto w = makeWindow(&root);
    set_param("outputIntfList_dir", intfDir);
    const std::string names[] = {"20200101-20200113", "20200113-20200125"};
    for (int k = 0; k < 2; ++k) {
        const std::string dir = intfDir + "/" + names[k];
        QDir().mkpath(q(dir));
        matrix<real4> phase(3, 4);
        phase.fill(1.5f + k);
        phase[0][0] = 0.0f;
        phase[2][3] = 3.0f + k;
        testsupport::write_float(dir + "/dint_filter.tif", phase);
        testsupport::write_bytes(dir + "/dint_geocode.kml", overlay_kml("dint_geocode.png", 39.0 + k, 38.5 + k, -116.0, -117.0));
        testsupport::write_bytes(dir + "/dint_geocode.png", "picture");
        emit w->hub()->addTableWidget(-1, {names[k].substr(0, 8), names[k].substr(9), "1.0", "12"});
    }
    auto* table = child<QTableWidget>(*w, "tableWidget_result");
    table->setCurrentCell(0, 0);
    auto* map = qobject_cast<QCPColorMap*>(child<QCustomPlot>(*w, "widget")->plottable(0));
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(names[k]);
        w->on_btn_Show_clicked();
        EXPECT_EQ(table->currentRow(), k);
        EXPECT_EQ(map->data()->cell(1, 1), 1.5 + k);
        EXPECT_EQ(map->dataRange(), QCPRange(1.5 + k, 3.0 + k));
        ASSERT_EQ(root.images.size(), static_cast<std::size_t>(k + 1));
        const QVariantList& image = root.images.back();
        EXPECT_EQ(QUrl(image[2].toString()).toLocalFile().toStdString(), intfDir + "/" + names[k] + "/dint_geocode.png");
        EXPECT_DOUBLE_EQ(image[0].toDouble(), 38.75 + k);
    }
    EXPECT_TRUE(prompter.messages.empty());
}

#include "tessellan_window_test.moc"
