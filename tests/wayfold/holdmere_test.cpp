// Wayfold's window on a generated stack, offscreen: coverage footprints sent to a
// recording map, the primary choice on the baseline chart, the baseline file and the
// unpacking into the primary and secondary folders.
#include <QAction>
#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QStatusBar>
#include <QPushButton>
#include <QElapsedTimer>
#include <QSettings>
#include <QThread>
#include <QVariant>
#include <cmath>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <qcustomplot.h>
#include <map>
#include <optional>
#include <regex>
#include <tuple>
#include <sys/wait.h>
#include <unistd.h>

#include "apps/wayfold/holdmere.h"
#include "apps/wayfold/params_dialog.h"
#include "apps/wayfold/unpack.h"
#include "desktop/scripted_prompter.h"
#include "foundation/baseline_file.h"
#include "foundation/param_store.h"
#include "foundation/platform.h"
#include "generated_stack.h"
#include "tests/wayfold/wait_until.h"
#include "tests/rename_faults.h"
#include "tests/small_filesystem.h"
#include "tests/zip_writer.h"

namespace fs = std::filesystem;

// A stand-in for the map scene's root object: the functions and signals the window
// uses, each call recorded as one text line.
class RecordingMap : public QObject {
    Q_OBJECT
public:
    RecordingMap()
    {
        connect(this, &RecordingMap::cSClearMark, this, [this] {
            calls.push_back("clear");
            polygons.clear();
        });
    }
    std::vector<std::string> calls;
    // The polygons drawn since the last clear, as their eight numbers.
    std::vector<std::vector<double>> polygons;

    Q_INVOKABLE void invokeAddPolygin(QVariant i1, QVariant j1, QVariant i2, QVariant j2, QVariant i3, QVariant j3,
                                      QVariant i4, QVariant j4)
    {
        polygons.push_back({i1.toDouble(), j1.toDouble(), i2.toDouble(), j2.toDouble(), i3.toDouble(), j3.toDouble(),
                            i4.toDouble(), j4.toDouble()});
        calls.push_back("polygon");
    }
    Q_INVOKABLE void invokeGoPso() { calls.push_back("goPso"); }
    Q_INVOKABLE void invokeChangePolyginColorToPink(QVariant i) { calls.push_back("pink " + i.toString().toStdString()); }

signals:
    void cSClearMark();
    void cSGoHome();
    void cSChangeMapType(int i);
};

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

std::string safe_name(const s1sim::DateTruth& d) { return fs::path(d.safe_path).filename().string(); }
std::string zip_name(const s1sim::DateTruth& d) { return fs::path(d.zip_path).filename().string(); }

// The status bar's progress text.
QString progress_text(Holdmere& w) { return w.statusBar()->findChild<QProgressBar*>()->text(); }

std::vector<std::string> names_in(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Four dates (metadata only) as zips and SAFE folders with their VH files.
s1sim::SimConfig stack_config()
{
    s1sim::SimConfig c;
    c.dates = 4;
    c.write_slc = false;
    c.write_truth_rasters = false;
    c.write_zip = true;
    c.write_vh = true;
    return c;
}

class HoldmereTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { stack = new testsupport::GeneratedStack(stack_config()); }
    static void TearDownTestSuite()
    {
        delete stack;
        stack = nullptr;
    }

    void SetUp() override
    {
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, q(work.path()));
        for (const char* f : {"zips", "p", "s", "orbits", "dem", "tmp"}) fs::create_directory(work / f);
        const auto& d = stack->truth.dates;
        // The zip folder: date 1 as a SAFE folder (its zip beside it), the others as zips.
        fs::copy(d[1].safe_path, work / ("zips/" + safe_name(d[1])), fs::copy_options::recursive);
        for (int k : {0, 1, 2, 3}) fs::copy_file(d[k].zip_path, work / ("zips/" + zip_name(d[k])));
        set_param("zippath", work / "zips");
        set_param("preciseOrbitDir", work / "orbits");
        set_param("DEMDir", work / "dem");
        set_param("masterdata_dir", work / "p");
        set_param("processing_dir", work / "s");
    }
    void TearDown() override
    {
        for (const char* k : {"zippath", "preciseOrbitDir", "DEMDir", "masterdata_dir", "processing_dir"})
            set_param(k, "");
    }

    HoldmereOptions options()
    {
        HoldmereOptions o;
        o.prompter = &prompter;
        o.loadMap = false;
        o.mapRoot = &map;
        o.tempDir = q(work / "tmp");
        o.updateAddress = "http://127.0.0.1:9/update";
        return o;
    }
    void runCoverage(Holdmere& w)
    {
        w.action(1)->trigger();
        ASSERT_TRUE(wait_until([&] { return !w.coverageRunning(); }));
    }
    // Empty primary, secondary and zip folders; the zips of the given dates in the last.
    void freshFolders(std::initializer_list<int> zipDates)
    {
        for (const char* f : {"p", "s", "zips"}) fs::remove_all(work / f);
        for (const char* f : {"p", "s", "zips"}) fs::create_directory(work / f);
        for (int k : zipDates) {
            const s1sim::DateTruth& date = stack->truth.dates[static_cast<size_t>(k)];
            fs::copy_file(date.zip_path, work / ("zips/" + zip_name(date)));
        }
    }
    // A first run: the coverage with the first date the primary, then Decompress keeping
    // the zips, ended well.
    void unpackWithTheFirstDatePrimary(Holdmere& w)
    {
        w.setIdxMaster(0);
        runCoverage(w);
        ASSERT_TRUE(prompter.messages.empty()) << prompter.messages[0].text.toStdString();
        ASSERT_EQ(w.acquisitions().flagMaster.at(0), 1);
        prompter.answers = {QMessageBox::No};
        w.action(4)->trigger();
        ASSERT_TRUE(wait_until([&] { return !w.unpackRunning() && !prompter.messages.empty(); }));
        ASSERT_EQ(prompter.messages.back().text, "All zip files have been unzipped and put in processing folders!");
    }

    // The first run (unpackWithTheFirstDatePrimary), then the chart's second date made the
    // primary: the next Decompress replaces the primary product.
    void unpackWithTheNextPrimaryChosen(Holdmere& w)
    {
        ASSERT_NO_FATAL_FAILURE(unpackWithTheFirstDatePrimary(w));
        w.graphClicked(w.chart()->graph(1), 0);
        w.setAsMaster();
    }

    static testsupport::GeneratedStack* stack;
    testsupport::TempDir work;
    ScriptedPrompter prompter;
    RecordingMap map;
};

testsupport::GeneratedStack* HoldmereTest::stack = nullptr;

// The generator gives each date's baseline at the scene centre; Wayfold measures it at
// the middle of the first annotation's burst (IW1), where it differs by a few decimetres.
constexpr double kBperpToleranceM = 0.6;

// After "Zoom Home" every point of the chart lies inside the axis rectangle with room
// for its 10-pixel marker (none cut by the frame).
void expect_points_drawn_whole(Holdmere& w)
{
    QCustomPlot& chart = *w.chart();
    chart.setViewport(QRect(0, 0, 600, 400));  // the size the hidden chart is laid out for
    emit w.findChild<QPushButton*>("btn_widget_home")->clicked(false);
    const QRect r = chart.axisRect()->rect();
    ASSERT_GT(r.width(), 100);
    for (int g = 0; g < chart.graphCount(); ++g) {
        const QCPGraphData& p = *chart.graph(g)->data()->constBegin();
        const double x = chart.xAxis->coordToPixel(p.key), y = chart.yAxis->coordToPixel(p.value);
        EXPECT_GE(x - r.left(), 6) << g;
        EXPECT_GE(r.right() - x, 6) << g;
        EXPECT_GE(y - r.top(), 6) << g << " " << p.value;
        EXPECT_GE(r.bottom() - y, 6) << g << " " << p.value;
    }
}

// Expected product order in the list: the SAFE folder (date 1), then the zips of dates
// 0, 2, 3 (date 1's zip lies beside its folder).
const int kDateOf[] = {1, 0, 2, 3};

} // namespace

TEST_F(HoldmereTest, CoverageDrawsFootprintsAndChoosesThePrimary)
{
    Holdmere w(options());
    w.setIdxMaster(1);  // the analyst picked date 0 before
    w.action(1)->trigger();
    // The dialog's OK while the coverage runs starts no second task.
    emit w.paramsDialog().OKclicked();
    ASSERT_TRUE(wait_until([&] { return !w.coverageRunning(); }));
    EXPECT_TRUE(w.findChild<QPlainTextEdit*>("plainTextEdit_show")
                    ->toPlainText()
                    .contains("The data coverage or the unpacking is running, please wait until it has finished."));
    ASSERT_TRUE(prompter.messages.empty()) << prompter.messages[0].text.toStdString();
    const AcquisitionList& list = w.acquisitions();
    ASSERT_EQ(list.areaScopes.size(), 4u);
    const auto& d = stack->truth.dates;

    // Footprints: the four corners of each product's geolocation grid (IW1's near edge,
    // IW3's far edge), latitude first, one polygon per product in list order.
    ASSERT_EQ(map.polygons.size(), 4u);
    EXPECT_EQ(map.calls.front(), "clear");
    EXPECT_EQ(std::count(map.calls.begin(), map.calls.end(), "goPso"), 4);
    for (int k = 0; k < 4; ++k) {
        const auto& a = d[kDateOf[k]].subswaths[0];
        const auto& c = d[kDateOf[k]].subswaths[2];
        auto at = [](const s1sim::SubswathTruth& s, int r, int col) { return static_cast<size_t>(r) * s.grid_cols + col; };
        const double expected[8] = {a.grid_lat_deg[at(a, a.grid_rows - 1, 0)],     a.grid_lon_deg[at(a, a.grid_rows - 1, 0)],
                                    c.grid_lat_deg[at(c, c.grid_rows - 1, c.grid_cols - 1)],
                                    c.grid_lon_deg[at(c, c.grid_rows - 1, c.grid_cols - 1)],
                                    c.grid_lat_deg[at(c, 0, c.grid_cols - 1)],     c.grid_lon_deg[at(c, 0, c.grid_cols - 1)],
                                    a.grid_lat_deg[at(a, 0, 0)],                   a.grid_lon_deg[at(a, 0, 0)]};
        for (int v = 0; v < 8; ++v) EXPECT_NEAR(map.polygons[k][v], expected[v], 1e-6) << k << " " << v;
    }

    // Selection: date 0 (entry 1) is the primary; baselines against it match the
    // generator's (measured at another point of the scene, so within a few decimetres).
    EXPECT_EQ(list.flagMaster, (std::vector<int>{0, 1, 0, 0}));
    for (int k = 0; k < 4; ++k) {
        const double truth = d[kDateOf[k]].bperp_m;
        EXPECT_NEAR(list.Bperp[k], truth, kBperpToleranceM) << k;
        EXPECT_EQ(date_of_seconds(list.acquisitionTimes[k]), d[kDateOf[k]].date);
    }
    EXPECT_DOUBLE_EQ(list.Bperp[1], 0.0);
    ASSERT_EQ(w.chart()->graphCount(), 4);
    EXPECT_EQ(w.chart()->graph(1)->pen().color(), QColor(Qt::red));
    EXPECT_EQ(w.chart()->graph(0)->pen().color(), QColor(Qt::green));
    EXPECT_TRUE(w.action(1)->isEnabled());
    EXPECT_TRUE(w.action(4)->isEnabled());

    // The chart: pick date 2 and make it the primary; delete date 3, add it back.
    w.graphClicked(w.chart()->graph(2), 0);
    EXPECT_EQ(w.idxMaster(), 2);
    w.setAsMaster();
    EXPECT_EQ(w.acquisitions().flagMaster, (std::vector<int>{0, 0, 1, 0}));
    const double b20 = d[kDateOf[2]].bperp_m;
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(w.acquisitions().Bperp[k], d[kDateOf[k]].bperp_m - b20, kBperpToleranceM) << k;
    EXPECT_EQ(w.chart()->graph(2)->pen().color(), QColor(Qt::red));
    // The first and last dates, and date 3 now about 255 m away, are drawn whole.
    expect_points_drawn_whole(w);
    w.graphClicked(w.chart()->graph(3), 0);
    w.deletePoint();
    EXPECT_EQ(w.acquisitions().flagMaster[3], -1);
    EXPECT_EQ(w.chart()->graph(3)->pen().color(), QColor(Qt::white));
    w.addPoint();
    EXPECT_EQ(w.acquisitions().flagMaster[3], 0);
    EXPECT_EQ(w.chart()->graph(3)->pen().color(), QColor(Qt::green));

    // Context menu: "Zoom Home" alone without a selected point; the editing entries with
    // one; nothing but the notice while an action runs.
    EXPECT_EQ(w.contextMenuEntries(), QStringList{"Zoom Home"});
    w.chart()->graph(0)->setSelection(QCPDataSelection(QCPDataRange(0, 1)));
    EXPECT_EQ(w.contextMenuEntries(), (QStringList{"Zoom Home", "Set as Primary", "Delete", "Add"}));
    w.setButtonEnable(3, false);
    EXPECT_EQ(w.contextMenuEntries(), QStringList{"Processing, not operational"});
    w.setButtonEnable(3, true);

    // A primary index past the list is refused with the over-bound message; nothing changes.
    w.setIdxMaster(7);
    w.setAsMaster();
    ASSERT_TRUE(wait_until([&] { return !prompter.messages.empty(); }));
    EXPECT_EQ(prompter.messages.back().text,
              "\"flagMaster[idxMaster] = 1\" in \"setAsMaster()\" is over bound, please try again!");
    EXPECT_EQ(w.acquisitions().flagMaster, (std::vector<int>{0, 0, 1, 0}));
    w.deletePoint();  // bounds checked: nothing happens
    EXPECT_EQ(w.acquisitions().flagMaster, (std::vector<int>{0, 0, 1, 0}));

    // Double click: every footprint again, the picked one last and pink, no panning.
    map.calls.clear();
    w.graphDoubleClicked(w.chart()->graph(1), 0);
    EXPECT_EQ(map.calls, (std::vector<std::string>{"clear", "polygon", "polygon", "polygon", "polygon", "pink 3"}));
}

// A product without its overlay stops the run with the product named; the lists stay.
TEST_F(HoldmereTest, MissingOverlayStopsTheRun)
{
    const auto& d = stack->truth.dates;
    fs::remove(work / ("zips/" + safe_name(d[1]) + "/preview/map-overlay.kml"));
    Holdmere w(options());
    runCoverage(w);
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].title, "Prompt");
    EXPECT_EQ(prompter.messages[0].text.toStdString(),
              "In Data path: Not enough xml files or missing map-overlay.kml in folder:\n" + safe_name(d[1]) +
                  "\n\nPlease check if the input parameters are incorrect.\n");
    EXPECT_TRUE(w.acquisitions().areaScopes.empty());
    EXPECT_TRUE(map.polygons.empty());
    EXPECT_TRUE(w.action(1)->isEnabled());
    // The message went to Wayfold's log in the primary folder.
    EXPECT_NE(testsupport::file_bytes(work / "p/HoldmereMessageBoxInfo.log").find("missing map-overlay.kml"),
              std::string::npos);
}

// Decompress: the baseline file, the questions, the primary and secondary folders.
TEST_F(HoldmereTest, UnpacksIntoPrimaryAndSecondaryFolders)
{
    const auto& d = stack->truth.dates;
    // An older primary product, a note and a hidden file in the primary folder.
    const std::string old = "S1A_IW_SLC__1SDV_20190101T000000_20190101T000027_000001_000001_0001.SAFE";
    fs::create_directories(work / ("p/" + old + "/annotation"));
    testsupport::write_bytes(work / ("p/" + old + "/annotation/a.xml"), "old");
    testsupport::write_bytes(work / "p/notes.txt", "mine");
    testsupport::write_bytes(work / "p/keep.hidden.txt", "hidden");
    set_hidden(work / "p/keep.hidden.txt");
    // The baseline file's name taken by a link to a file of the user's: the link is
    // replaced, never written through.
    testsupport::write_bytes(work / "users_table.txt", "the user's own");
    fs::create_symlink(work / "users_table.txt", work / "p/SystemOutputBasep.txt");

    Holdmere w(options());
    w.setIdxMaster(1);
    runCoverage(w);
    ASSERT_TRUE(prompter.messages.empty());
    w.graphClicked(w.chart()->graph(3), 0);
    w.deletePoint();  // date 3 excluded

    prompter.answers = {QMessageBox::Yes, QMessageBox::No};
    w.action(4)->trigger();
    ASSERT_TRUE(wait_until([&] { return !w.unpackRunning() && !prompter.messages.empty(); }));
    EXPECT_EQ(prompter.questionTexts,
              (std::vector<QString>{"The Primary folder (" + q(work / "p") +
                                        ") is not empty.\nIf you continue to operate, the Primary folder will be "
                                        "cleared first.\nContinue?",
                                    "Do you want delete the zip files?"}));
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text, "All zip files have been unzipped and put in processing folders!");
    EXPECT_EQ(progress_text(w), "Decompressing completed 100%");

    // Baseline file: list order (date 1, 0, 2), date 3 left out, two decimals, CR LF.
    const std::string bytes = testsupport::file_bytes(work / "p/SystemOutputBasep.txt");
    const std::regex form("Time Bperp\r\n(\\d{8}) (-?\\d+\\.\\d\\d)\r\n(\\d{8}) (-?\\d+\\.\\d\\d)\r\n(\\d{8}) "
                          "(-?\\d+\\.\\d\\d)\r\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(bytes, m, form)) << bytes;
    for (int line = 0; line < 3; ++line) {
        EXPECT_EQ(m[1 + 2 * line].str(), d[kDateOf[line]].date);
        const double truth = d[kDateOf[line]].bperp_m;
        EXPECT_NEAR(std::stod(m[2 + 2 * line].str()), truth, kBperpToleranceM);
    }
    EXPECT_EQ(m[4].str(), "0.00");
    EXPECT_TRUE(is_hidden(work / "p/SystemOutputBasep.txt"));
    EXPECT_FALSE(fs::is_symlink(work / "p/SystemOutputBasep.txt"));
    EXPECT_EQ(testsupport::file_bytes(work / "users_table.txt"), "the user's own");

    // Primary folder: date 0 extracted without VH files; the old product gone; the note,
    // the hidden file and the baseline file kept.
    std::vector<std::string> primary{".hidden",         "HoldmereMessageBoxInfo.log", "SystemOutputBasep.txt",
                                     "keep.hidden.txt", "notes.txt",                  safe_name(d[0])};
    std::sort(primary.begin(), primary.end());
    EXPECT_EQ(names_in(work / "p"), primary);
    const std::string safe0 = work / ("p/" + safe_name(d[0]));
    std::vector<std::string> measurement = names_in(safe0 + "/measurement");
    ASSERT_EQ(measurement.size(), 3u);
    for (const std::string& n : measurement) EXPECT_NE(n.find("-slc-vv-"), std::string::npos) << n;
    EXPECT_EQ(names_in(safe0 + "/annotation").size(), 3u);
    EXPECT_TRUE(fs::exists(safe0 + "/preview/map-overlay.kml"));
    // Secondary folder: date 1 moved out of the zip folder, date 2 extracted.
    EXPECT_EQ(names_in(work / "s"), (std::vector<std::string>{safe_name(d[1]), safe_name(d[2])}));
    EXPECT_FALSE(fs::exists(work / ("zips/" + safe_name(d[1]))));
    EXPECT_EQ(names_in(work / "zips").size(), 4u);  // no zip deleted

    // Again: date 1's folder is gone from the zip folder (it was moved). The run is
    // refused before anything is cleared, with the missing product named.
    prompter.messages.clear();
    prompter.questionTexts.clear();
    w.action(4)->trigger();
    EXPECT_FALSE(w.unpackRunning());
    EXPECT_TRUE(prompter.questionTexts.empty());
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_TRUE(prompter.messages[0].text.startsWith("The product to unpack is missing:\n" +
                                                     q(work / ("zips/" + safe_name(d[1])) + "\n")))
        << prompter.messages[0].text.toStdString();
    EXPECT_EQ(names_in(work / "p"), primary);
    EXPECT_EQ(names_in(work / "zips").size(), 4u);

    // Without date 1, deleting the zips: the others are extracted over their files and
    // their zips deleted; the end is reported once more.
    w.graphClicked(w.chart()->graph(0), 0);
    w.deletePoint();
    prompter.messages.clear();
    prompter.answers = {QMessageBox::Yes, QMessageBox::Yes, QMessageBox::Yes};
    w.action(4)->trigger();
    ASSERT_TRUE(wait_until([&] { return !w.unpackRunning() && !prompter.messages.empty(); }));
    EXPECT_EQ(prompter.questionTexts.size(), 3u);
    EXPECT_EQ(prompter.questionTexts.back(), "All the zip file will be deleted, please confirm!");
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text, "All zip files have been unzipped and put in processing folders!");
    EXPECT_EQ(progress_text(w), "Decompressing completed 100%");
    const std::string log = testsupport::file_bytes(work / "p/HoldmereMessageBoxInfo.log");
    EXPECT_NE(log.find("Deleted successfully! " + zip_name(d[2])), std::string::npos);
    EXPECT_EQ(names_in(work / "zips"), (std::vector<std::string>{zip_name(d[1]), zip_name(d[3])}));
    EXPECT_EQ(names_in(work / "s"), (std::vector<std::string>{safe_name(d[1]), safe_name(d[2])}));
    EXPECT_EQ(names_in(safe0 + "/measurement"), measurement);

    // The export: every acquisition not excluded with its place in the list.
    w.graphClicked(w.chart()->graph(0), 0);
    w.addPoint();
    w.graphClicked(w.chart()->graph(3), 0);
    w.addPoint();
    w.graphClicked(w.chart()->graph(2), 0);
    w.deletePoint();
    prompter.paths = {q(work / "export.txt")};
    w.action(5)->trigger();
    const std::string exported = testsupport::file_bytes(work / "export.txt");
    EXPECT_TRUE(std::regex_match(exported, std::regex("Num\tTime\t\tBperp\r\n1\t" + d[1].date +
                                                      "\t\t-?\\d+\\.\\d\\d\r\n2\t" + d[0].date +
                                                      "\t\t0\\.00\r\n4\t" + d[3].date + "\t\t-?\\d+\\.\\d\\d\r\n")))
        << exported;
    EXPECT_EQ(prompter.messages.back().text, q(work / "export.txt") + "\nSuccessfully saved!");
}

// Decompress that would lose or miss a product is refused before anything is cleared,
// with the product named: the zip folder is the primary folder (its SAFE folder, a
// secondary due to be moved, would be cleared first), or a product was deleted after
// the coverage. No question is asked; every file stays where it was.
TEST_F(HoldmereTest, DecompressRefusesRunsThatWouldLoseProducts)
{
    const auto& d = stack->truth.dates;
    const std::string old = "S1A_IW_SLC__1SDV_20190101T000000_20190101T000027_000001_000001_0001.SAFE";
    // What changed after the coverage.
    enum class Change { none, zipDeleted, safeFolderBecameAFile };
    struct Case {
        const char* what;
        bool zipsInPrimary;
        Change change;
        std::string expected;  // the message starts with it
    };
    const Case cases[] = {
        {"zip folder is the primary folder", true, Change::none,
         "The product to unpack\n" + (work / ("p/" + safe_name(d[1]))) + "\nlies in the Primary folder (" +
             (work / "p") + "), which would be cleared first."},
        {"product deleted after the coverage", false, Change::zipDeleted,
         "The product to unpack is missing:\n" + (work / ("zips/" + zip_name(d[2])))},
        {"SAFE folder replaced by a file after the coverage", false, Change::safeFolderBecameAFile,
         "The product to unpack is not a folder:\n" + (work / ("zips/" + safe_name(d[1])))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(work / "p");
        fs::create_directory(work / "p");
        if (c.zipsInPrimary) {
            for (const auto& e : fs::directory_iterator(work / "zips"))
                fs::copy(e.path(), work / ("p/" + e.path().filename().string()), fs::copy_options::recursive);
            set_param("zippath", work / "p");
        } else {
            fs::create_directories(work / ("p/" + old));
            set_param("zippath", work / "zips");
        }
        prompter.messages.clear();
        prompter.questionTexts.clear();
        Holdmere w(options());
        w.setIdxMaster(1);
        runCoverage(w);
        ASSERT_TRUE(prompter.messages.empty()) << prompter.messages[0].text.toStdString();
        if (c.change == Change::zipDeleted) fs::remove(work / ("zips/" + zip_name(d[2])));
        if (c.change == Change::safeFolderBecameAFile) {
            fs::remove_all(work / ("zips/" + safe_name(d[1])));
            testsupport::write_bytes(work / ("zips/" + safe_name(d[1])), "not a product");
        }
        // The primary folder's names but Wayfold's own files (log, baseline file).
        auto userNames = [&] {
            std::vector<std::string> names;
            for (const std::string& n : names_in(work / "p"))
                if (n != "HoldmereMessageBoxInfo.log" && n != "SystemOutputBasep.txt" && n != ".hidden")
                    names.push_back(n);
            return names;
        };
        const std::vector<std::string> zips = names_in(work / "zips"), primary = userNames();

        w.action(4)->trigger();
        EXPECT_FALSE(w.unpackRunning());
        EXPECT_TRUE(prompter.questionTexts.empty());
        ASSERT_EQ(prompter.messages.size(), 1u);
        EXPECT_TRUE(prompter.messages[0].text.startsWith(q(c.expected))) << prompter.messages[0].text.toStdString();
        EXPECT_EQ(userNames(), primary);
        EXPECT_EQ(names_in(work / "zips"), zips);
        EXPECT_TRUE(fs::is_empty(work / "s"));
    }
}

// Products that cannot be unpacked fail their own task and nothing else: a truncated
// archive, a zip bomb with honest sizes and one whose sizes lie, against a lowered
// limit. Each keeps its zip although the zips were to be deleted, leaves nothing of
// itself in the folders, and the end of the run says how many failed.
TEST_F(HoldmereTest, DecompressReportsWhatFailed)
{
    const auto& d = stack->truth.dates;
    HoldmereOptions o = options();
    o.unzipByteLimit = 4 << 20;
    Holdmere w(o);
    w.setIdxMaster(1);
    runCoverage(w);
    ASSERT_TRUE(prompter.messages.empty()) << prompter.messages[0].text.toStdString();

    // After the coverage the zips of dates 0 (the primary), 2 and 3 are replaced.
    const std::string zip0 = work / ("zips/" + zip_name(d[0]));
    const std::string whole = testsupport::file_bytes(zip0);
    testsupport::write_bytes(zip0, whole.substr(0, whole.size() / 2));
    const std::string bomb(16 << 20, '\0');  // 16 MiB of zeros, about 16 kB deflated
    testsupport::write_zip(work / ("zips/" + zip_name(d[2])),
                           {{safe_name(d[2]) + "/manifest.safe", "<manifest/>"},
                            {safe_name(d[2]) + "/measurement/bomb.tiff", bomb, false, true}});
    testsupport::write_zip(work / ("zips/" + zip_name(d[3])),
                           {{safe_name(d[3]) + "/manifest.safe", "<manifest/>"},
                            {safe_name(d[3]) + "/measurement/bomb.tiff", bomb, false, true, 1000}});
    std::map<std::string, std::string> zips;
    for (const std::string& name : names_in(work / "zips"))
        if (fs::is_regular_file(work / ("zips/" + name))) zips[name] = testsupport::file_bytes(work / ("zips/" + name));
    testsupport::write_bytes(work / "s/notes.txt", "mine");

    prompter.answers = {QMessageBox::Yes, QMessageBox::Yes};  // delete the zips
    w.action(4)->trigger();
    ASSERT_TRUE(wait_until([&] { return !w.unpackRunning() && !prompter.messages.empty(); }));
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text, "3 of 4 products could not be unpacked or moved (1 succeeded).\nThe log names "
                                         "them after \"Decompressed failed!\".");
    EXPECT_EQ(progress_text(w), "Decompressing failed: 3 of 4 100%");

    // Every zip as it was; date 1's folder moved; nothing of the others.
    for (const auto& [name, bytes] : zips) EXPECT_EQ(testsupport::file_bytes(work / ("zips/" + name)), bytes) << name;
    EXPECT_EQ(names_in(work / "zips").size(), 4u);
    EXPECT_EQ(names_in(work / "p"),
              (std::vector<std::string>{".hidden", "HoldmereMessageBoxInfo.log", "SystemOutputBasep.txt"}));
    EXPECT_EQ(names_in(work / "s"), (std::vector<std::string>{safe_name(d[1]), "notes.txt"}));
    const std::string log = testsupport::file_bytes(work / "p/HoldmereMessageBoxInfo.log");
    for (const std::string& line :
         {"cannot open the archive " + zip0, "Decompressed failed! " + zip_name(d[0]),
          std::string("its files need 16777227 bytes, more than the limit of 4194304 bytes"),
          "Decompressed failed! " + zip_name(d[2]),
          "CRC error in " + safe_name(d[3]) + "/measurement/bomb.tiff", "Decompressed failed! " + zip_name(d[3]),
          "Deleted successfully! " + safe_name(d[1])})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

// Every file below a folder with its bytes, by relative path (none when it is missing).
std::map<std::string, std::string> tree_of(const std::string& folder)
{
    std::map<std::string, std::string> tree;
    if (!fs::exists(folder)) return tree;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) tree[fs::relative(e.path(), folder).string()] = testsupport::file_bytes(e.path());
    return tree;
}

// A process id that no process has (ids stay below the kernel's pid_max).
long unused_process_id() { return std::stol(testsupport::file_bytes("/proc/sys/kernel/pid_max")); }

// A second Decompress with a new primary date: the product unpacked by the first run is
// to be replaced. When the new primary archive cannot be unpacked (cut to half its size,
// larger than the space it may take - the byte limit, or the free space of a small file
// system that holds the first product -, or holding data whose CRC is wrong) the primary
// folder is not cleared: the first product keeps every file, the
// message names what failed and says that the folder kept its products, the archive is
// kept although the zips were to be deleted. A whole archive replaces the old product.
// Either way nothing of the staging is left, nor the staging folder of a killed run.
TEST_F(HoldmereTest, SecondDecompressReplacesThePrimaryOnlyWithAWholeArchive)
{
    const auto& d = stack->truth.dates;
    const std::string zip2 = work / ("zips/" + zip_name(d[2]));
    const std::string whole = testsupport::file_bytes(zip2);
    const std::string bomb(16 << 20, '\0');  // 16 MiB of zeros, about 16 kB deflated
    const std::string payload(20000, 'q');
    struct Case {
        const char* what;
        std::function<void()> damage;
        std::string reason;  // in the log
        bool smallDisk = false;  // the primary folder on a file system of 4 MiB
    };
    const Case cases[] = {
        {"whole archive", [] {}, ""},
        {"cut to half its size", [&] { testsupport::write_bytes(zip2, whole.substr(0, whole.size() / 2)); },
         "cannot open the archive " + zip2},
        {"larger than the space it may take",
         [&] {
             testsupport::write_zip(zip2, {{safe_name(d[2]) + "/manifest.safe", "<manifest/>"},
                                           {safe_name(d[2]) + "/measurement/bomb.tiff", bomb, false, true}});
         },
         "its files need 16777227 bytes, more than the limit of 8388608 bytes"},
        {"CRC wrong",
         [&] {
             testsupport::write_zip(zip2, {{safe_name(d[2]) + "/manifest.safe", "<manifest/>"},
                                           {safe_name(d[2]) + "/measurement/data.tiff", payload}});
             std::string bytes = testsupport::file_bytes(zip2);
             bytes[bytes.find(std::string(100, 'q')) + 50] = 'Z';  // stored data
             testsupport::write_bytes(zip2, bytes);
         },
         "CRC error in " + safe_name(d[2]) + "/measurement/data.tiff"},
        {"larger than the free space",
         [&] {
             testsupport::write_zip(zip2, {{safe_name(d[2]) + "/manifest.safe", "<manifest/>"},
                                           {safe_name(d[2]) + "/measurement/zeros.tiff", std::string(6 << 20, '\0'),
                                            false, true}});
         },
         " bytes free in " + (work / "p/.unpack-"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        freshFolders({0, 2});
        // Last in the table: it needs the right to mount (root), and is skipped without it.
        std::optional<testsupport::SmallFileSystem> disk;
        if (c.smallDisk) {
            disk.emplace(work / "p", 4096);
            if (!disk->mounted()) GTEST_SKIP() << disk->why();
        }
        prompter.messages.clear();
        prompter.questionTexts.clear();
        HoldmereOptions o = options();
        o.unzipByteLimit = 8 << 20;
        Holdmere w(o);
        // The first run: date 0 into the primary folder, date 2 into the secondary folder.
        ASSERT_NO_FATAL_FAILURE(unpackWithTheFirstDatePrimary(w));
        ASSERT_EQ(w.acquisitions().flagMaster, (std::vector<int>{1, 0}));
        const std::string first = work / ("p/" + safe_name(d[0]));
        const std::map<std::string, std::string> firstProduct = tree_of(first);
        ASSERT_FALSE(firstProduct.empty());

        // The second run: date 2 the primary, its zip as the case has it; a staging folder
        // that a run killed meanwhile left in the primary folder.
        w.graphClicked(w.chart()->graph(1), 0);
        w.setAsMaster();
        ASSERT_EQ(w.acquisitions().flagMaster, (std::vector<int>{0, 1}));
        c.damage();
        const std::string zipBytes = testsupport::file_bytes(zip2);
        const std::string baseline = testsupport::file_bytes(work / "p/SystemOutputBasep.txt");
        const std::string killed = work / ("p/.unpack-" + std::to_string(unused_process_id()) + "-0.staging");
        fs::create_directories(killed + "/" + safe_name(d[2]));
        testsupport::write_bytes(killed + "/" + safe_name(d[2]) + "/manifest.safe", "half");
        prompter.messages.clear();
        prompter.answers = {QMessageBox::Yes, QMessageBox::Yes, QMessageBox::Yes};  // clear, delete the zips
        w.action(4)->trigger();
        ASSERT_TRUE(wait_until([&] { return !w.unpackRunning() && !prompter.messages.empty(); }));
        ASSERT_EQ(prompter.messages.size(), 1u);
        const std::string log = testsupport::file_bytes(work / "p/HoldmereMessageBoxInfo.log");
        const bool failing = !c.reason.empty();
        if (failing) {
            EXPECT_EQ(prompter.messages[0].text.toStdString(),
                      "1 of 2 products could not be unpacked or moved (1 succeeded).\nThe log names them after "
                      "\"Decompressed failed!\".\nThe Primary folder (" +
                          (work / "p") +
                          ") was not cleared and keeps its products: not every new primary product could be unpacked.");
            EXPECT_EQ(tree_of(first), firstProduct);
            EXPECT_EQ(names_in(work / "p"), (std::vector<std::string>{".hidden", "HoldmereMessageBoxInfo.log",
                                                                      safe_name(d[0]), "SystemOutputBasep.txt"}));
            EXPECT_EQ(testsupport::file_bytes(zip2), zipBytes);
            // The baseline file is put back: date 0 is still the primary date.
            EXPECT_EQ(testsupport::file_bytes(work / "p/SystemOutputBasep.txt"), baseline);
            EXPECT_TRUE(is_hidden(work / "p/SystemOutputBasep.txt"));
            for (const std::string& line : {c.reason, "Decompressed failed! " + zip_name(d[2])})
                EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
        } else {
            EXPECT_EQ(prompter.messages[0].text, "All zip files have been unzipped and put in processing folders!");
            EXPECT_EQ(names_in(work / "p"), (std::vector<std::string>{".hidden", "HoldmereMessageBoxInfo.log",
                                                                      safe_name(d[2]), "SystemOutputBasep.txt"}));
            EXPECT_TRUE(fs::exists(work / ("p/" + safe_name(d[2]) + "/preview/map-overlay.kml")));
            EXPECT_FALSE(fs::exists(zip2));
            EXPECT_NE(log.find("Deleted successfully! " + zip_name(d[2])), std::string::npos) << log;
        }
        // Date 0 went to the secondary folder as well, its zip deleted.
        EXPECT_EQ(names_in(work / "s"), (std::vector<std::string>{safe_name(d[0]), safe_name(d[2])}));
        EXPECT_EQ(tree_of(work / ("s/" + safe_name(d[0]))), firstProduct);
        EXPECT_FALSE(fs::exists(work / ("zips/" + zip_name(d[0]))));
    }
}

// The files of a generated SAFE folder as an unpacking from its zip gives them (without
// the VH files), by relative path: the independent truth of a whole product.
std::map<std::string, std::string> unpacked_truth(const std::string& safeFolder)
{
    std::map<std::string, std::string> tree = tree_of(safeFolder);
    for (auto it = tree.begin(); it != tree.end();)
        it = it->first.find("-slc-vh-") != std::string::npos ? tree.erase(it) : std::next(it);
    return tree;
}

// The staging folders left in a primary folder.
std::vector<std::string> staging_left(const std::string& primary)
{
    std::vector<std::string> left;
    for (const std::string& n : names_in(primary))
        if (n.rfind(".unpack-", 0) == 0) left.push_back(n);
    return left;
}

// SAFE folders by name, with their files.
using Products = std::map<std::string, std::map<std::string, std::string>>;

Products products_in(const std::string& folder)
{
    Products products;
    for (const std::string& n : names_in(folder))
        if (n.size() > 5 && n.compare(n.size() - 5, 5, ".SAFE") == 0) products[n] = tree_of(folder + "/" + n);
    return products;
}

// Equal product sets; else the names seen and expected, and the first file that differs.
::testing::AssertionResult same_products(const Products& seen, const Products& expected)
{
    if (seen == expected) return ::testing::AssertionSuccess();
    auto names = [](const Products& p) {
        std::string text;
        for (const auto& [name, files] : p) text += " " + name + " (" + std::to_string(files.size()) + " files)";
        return text.empty() ? std::string(" none") : text;
    };
    ::testing::AssertionResult result = ::testing::AssertionFailure();
    result << "products:" << names(seen) << "\nexpected:" << names(expected);
    for (const auto& [name, files] : expected) {
        const auto it = seen.find(name);
        if (it == seen.end() || it->second == files) continue;
        for (const auto& [path, bytes] : files)
            if (!it->second.count(path) || it->second.at(path) != bytes) {
                result << "\n" << name << "/" << path << " missing or changed";
                break;
            }
    }
    return result;
}

// The replacement of the primary folder's products `oldNames` by the products of the
// zips `newZips` of zipFolder as Decompress makes it, in a process of its own, killed
// (kill -9) before the swap's rename `step`; a step past the swap's `renames` ends the
// process after the swap, before its staging folder is removed.
void replace_killed_at(const std::string& primary, const std::string& zipFolder,
                       const std::vector<std::string>& oldNames, const std::vector<std::string>& newZips, int step,
                       int renames)
{
    std::vector<std::string> newNames;
    for (const std::string& zip : newZips) newNames.push_back(product_folder_name(zip));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        PrimaryReplacement replacement(primary, oldNames, newNames);
        for (const std::string& zip : newZips)
            if (!decompressProduct(zipFolder, zip, replacement.productFolder(), false, "1/1", nullptr, 0,
                                   SourceHandling::Keep))
                _exit(3);
        testsupport::arm_rename_fault(step, testsupport::RenameFault::Kill, "/.unpack-");
        std::string why;
        _exit(replacement.swap(why) == SwapOutcome::Undone ? 4 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (step <= renames)
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    else
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// With the primary and secondary folders one folder, or the one inside the other, in
// any spelling: two runs, the second with a new primary date, clearing and the deletion
// of the zips answered Yes. Where the clearing would take secondaries with the old
// primary (one folder, a link to it) the second run is refused before anything changes;
// where it would not, the products of both dates arrive. Either way every product is
// there afterwards.
TEST_F(HoldmereTest, NoProductLostWhenThePrimaryAndSecondaryFoldersMeet)
{
    const auto& d = stack->truth.dates;
    struct Case {
        const char* what;
        std::string primary, secondary;
        bool refused;
        bool bindMount = false;  // the secondary folder the primary folder mounted a second time
    };
    const Case cases[] = {
        {"one folder", work / "p", work / "p", true},
        {"the secondary folder a link to the primary folder", work / "p", work / "link", true},
        {"the secondary folder inside the primary folder", work / "p", work / "p/secondary", false},
        {"the primary folder inside the secondary folder", work / "s/primary", work / "s", false},
        // Last in the table: it needs the right to mount (root), and is skipped without it.
        {"the secondary folder a bind mount of the primary folder", work / "p", work / "bind", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* f : {"p", "s", "zips", "link", "bind"}) fs::remove_all(work / f);
        for (const char* f : {"p", "s", "zips"}) fs::create_directory(work / f);
        fs::create_directory_symlink(work / "p", work / "link");
        fs::create_directories(c.primary);
        std::optional<testsupport::BindMount> bind;
        if (c.bindMount) {
            bind.emplace(work / "p", work / "bind");
            if (!bind->mounted()) GTEST_SKIP() << bind->why();
        }
        fs::create_directories(c.secondary);
        for (int k : {0, 2}) fs::copy_file(d[k].zip_path, work / ("zips/" + zip_name(d[k])));
        set_param("masterdata_dir", c.primary);
        set_param("processing_dir", c.secondary);
        prompter.messages.clear();
        prompter.questionTexts.clear();
        Holdmere w(options());
        ASSERT_NO_FATAL_FAILURE(unpackWithTheFirstDatePrimary(w));
        const Products both{{safe_name(d[0]), unpacked_truth(d[0].safe_path)},
                            {safe_name(d[2]), unpacked_truth(d[2].safe_path)}};
        const std::vector<std::string> zips = names_in(work / "zips");
        const std::string baselineFile = c.primary + "/SystemOutputBasep.txt";
        const std::string baseline = testsupport::file_bytes(baselineFile);

        w.graphClicked(w.chart()->graph(1), 0);
        w.setAsMaster();
        prompter.messages.clear();
        prompter.questionTexts.clear();
        prompter.answers = {QMessageBox::Yes, QMessageBox::Yes, QMessageBox::Yes};
        w.action(4)->trigger();
        ASSERT_TRUE(wait_until([&] { return !w.unpackRunning() && !prompter.messages.empty(); }));
        ASSERT_EQ(prompter.messages.size(), 1u);
        if (c.refused) {
            // The baseline file still describes the products the primary folder holds.
            EXPECT_EQ(testsupport::file_bytes(baselineFile), baseline);
            EXPECT_EQ(prompter.messages[0].text.toStdString(),
                      "The Secondary folder (" + c.secondary + ") is the Primary folder (" + c.primary +
                          ") or lies in one of its products: clearing the Primary folder first would delete the "
                          "secondary products with the old primary ones.\nNothing was cleared, unpacked or moved. "
                          "Please choose a Secondary folder apart from the Primary folder.");
            EXPECT_TRUE(prompter.questionTexts.empty());
            EXPECT_TRUE(same_products(products_in(c.primary), both));
            EXPECT_EQ(names_in(work / "zips"), zips);
        } else {
            EXPECT_EQ(prompter.messages[0].text, "All zip files have been unzipped and put in processing folders!");
            const auto primary = products_in(c.primary), secondary = products_in(c.secondary);
            EXPECT_TRUE(same_products(primary, {{safe_name(d[2]), unpacked_truth(d[2].safe_path)}}));
            EXPECT_TRUE(same_products(secondary, both));
            EXPECT_TRUE(fs::is_empty(work / "zips"));
        }
        EXPECT_TRUE(staging_left(c.primary).empty());
    }
    set_param("masterdata_dir", work / "p");
    set_param("processing_dir", work / "s");
}

// A run killed (kill -9, a power cut) at every step of the replacement of the primary
// products: before each rename of the swap, and after the last before the staging
// folder is removed. What is left is put right by Wayfold's next start and by the next
// Decompress (here with the new primary's archive damaged meanwhile): the primary
// folder holds the old product whole, or, once every rename was made, the new one;
// nothing of the staging is left, and the failure of the damaged archive is reported.
TEST_F(HoldmereTest, ReplacementKilledAtAnyStepIsPutRightByTheNextStartOrDecompress)
{
    const auto& d = stack->truth.dates;
    freshFolders({0, 2});
    const std::string zip0 = work / ("zips/" + zip_name(d[0])), zip2 = work / ("zips/" + zip_name(d[2]));
    auto restoreZips = [&] {
        for (int k : {0, 2}) fs::copy_file(d[k].zip_path, work / ("zips/" + zip_name(d[k])),
                                           fs::copy_options::overwrite_existing);
    };
    Holdmere w(options());
    ASSERT_NO_FATAL_FAILURE(unpackWithTheFirstDatePrimary(w));
    const std::string primary = work / "p";
    const Products oldProduct{{safe_name(d[0]), unpacked_truth(d[0].safe_path)}};
    const Products newProduct{{safe_name(d[2]), unpacked_truth(d[2].safe_path)}};
    ASSERT_TRUE(same_products(products_in(primary), oldProduct));
    fs::copy(primary + "/" + safe_name(d[0]), work / "old-primary", fs::copy_options::recursive);
    w.graphClicked(w.chart()->graph(1), 0);
    w.setAsMaster();

    // The swap of one product for one: its record, the old product out, the new one in,
    // the record of its end; step 5 comes after them all.
    const int kRenames = 4;
    auto replaceKilledAt = [&](int step) {
        replace_killed_at(primary, work / "zips", {safe_name(d[0])}, {zip_name(d[2])}, step, kRenames);
    };
    for (int step = 1; step <= kRenames + 1; ++step) {
        for (const bool atStart : {true, false}) {
            SCOPED_TRACE("killed at step " + std::to_string(step) + (atStart ? ", put right at the start"
                                                                              : ", put right by Decompress"));
            for (const auto& [name, files] : products_in(primary)) fs::remove_all(primary + "/" + name);
            fs::copy(work / "old-primary", primary + "/" + safe_name(d[0]), fs::copy_options::recursive);
            restoreZips();
            ASSERT_NO_FATAL_FAILURE(replaceKilledAt(step));
            const auto& expected = step <= kRenames ? oldProduct : newProduct;

            testsupport::write_bytes(zip2, testsupport::file_bytes(d[2].zip_path).substr(0, 1000));
            prompter.messages.clear();
            if (atStart) {
                Holdmere again(options());
                QCoreApplication::processEvents();
                EXPECT_TRUE(prompter.messages.empty()) << prompter.messages[0].text.toStdString();
            } else {
                prompter.answers = {QMessageBox::Yes, QMessageBox::Yes, QMessageBox::Yes};
                w.action(4)->trigger();
                ASSERT_TRUE(wait_until([&] { return !w.unpackRunning() && !prompter.messages.empty(); }));
                ASSERT_EQ(prompter.messages.size(), 1u);
                EXPECT_EQ(prompter.messages[0].text.toStdString(),
                          "1 of 2 products could not be unpacked or moved (1 succeeded).\nThe log names them after "
                          "\"Decompressed failed!\".\nThe Primary folder (" +
                              primary +
                              ") was not cleared and keeps its products: not every new primary product could be "
                              "unpacked.");
                EXPECT_EQ(testsupport::file_bytes(zip2).size(), 1000u);  // the damaged archive is kept
            }
            EXPECT_TRUE(same_products(products_in(primary), expected));
            EXPECT_TRUE(staging_left(primary).empty()) << staging_left(primary)[0];
        }
    }

    // Killed with the old product out and the new one not yet in; then a folder of the old
    // one's name put in its place: the old product cannot go back. It stays where it is,
    // named at the start and by Decompress, which changes nothing.
    for (const auto& [name, files] : products_in(primary)) fs::remove_all(primary + "/" + name);
    fs::copy(work / "old-primary", primary + "/" + safe_name(d[0]), fs::copy_options::recursive);
    restoreZips();
    ASSERT_NO_FATAL_FAILURE(replaceKilledAt(3));
    ASSERT_EQ(staging_left(primary).size(), 1u);
    const std::string replaced = primary + "/" + staging_left(primary)[0] + "/.replaced";
    fs::create_directories(primary + "/" + safe_name(d[0]) + "/annotation");
    const Products inTheWay = products_in(primary);
    const std::string expected = "Products of an interrupted Decompress could not be put back into the Primary folder (" +
                                 primary + "): they are in " + replaced +
                                 ".\nNothing was cleared, unpacked or moved. Please move them back by hand.";
    prompter.messages.clear();
    prompter.questionTexts.clear();
    {
        Holdmere again(options());
        // Said once the window runs: a modal box inside the constructor would run the
        // event loop into a window not yet whole.
        EXPECT_TRUE(prompter.messages.empty());
        EXPECT_TRUE(wait_until([&] { return !prompter.messages.empty(); }, 5000));
    }
    w.action(4)->trigger();
    EXPECT_FALSE(w.unpackRunning());
    ASSERT_EQ(prompter.messages.size(), 2u);
    for (const auto& m : prompter.messages) EXPECT_EQ(m.text.toStdString(), expected);
    EXPECT_TRUE(prompter.questionTexts.empty());
    EXPECT_TRUE(same_products(products_in(primary), inTheWay));
    EXPECT_TRUE(same_products(products_in(replaced), oldProduct));
    EXPECT_TRUE(fs::exists(zip0) && fs::exists(zip2));
}

// A replacement whose swap fails at any of its renames (an I/O error) is undone: the old
// primary product is back whole, and the new primary's source - a SAFE folder, which a
// run moves - is still whole in the zip folder, although the zips were to be deleted.
// The message says that the primary folder kept its products. Without a failure the
// new product takes the old one's place and its source is moved.
TEST_F(HoldmereTest, ReplacementFailingAtAnyStepKeepsTheOldPrimaryAndTheNewSource)
{
    const auto& d = stack->truth.dates;
    freshFolders({0});
    Holdmere w(options());
    ASSERT_NO_FATAL_FAILURE(unpackWithTheFirstDatePrimary(w));
    const std::string primary = work / "p", source = work / ("zips/" + safe_name(d[1]));
    const Products oldProduct{{safe_name(d[0]), unpacked_truth(d[0].safe_path)}};
    ASSERT_TRUE(same_products(products_in(primary), oldProduct));

    // Date 1 as a SAFE folder in the zip folder, the new primary; date 0 a secondary.
    fs::copy(d[1].safe_path, source, fs::copy_options::recursive);
    const std::map<std::string, std::string> sourceFiles = tree_of(source);
    runCoverage(w);
    const std::vector<AreaScope>& scopes = w.acquisitions().areaScopes;
    ASSERT_EQ(scopes.size(), 2u);
    const int newPrimary = scopes[0].name == safe_name(d[1]) ? 0 : 1;
    w.graphClicked(w.chart()->graph(newPrimary), 0);
    w.setAsMaster();

    const int kRenames = 4;
    // The steps failing: each rename alone; the new product's rename and then the undo's
    // first (the old product cannot go back); none.
    const std::pair<int, int> failing[] = {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {3, 2}, {kRenames + 1, 1}};
    for (const auto& [step, count] : failing) {
        SCOPED_TRACE("failing at step " + std::to_string(step) + (count > 1 ? " and at the undo" : ""));
        if (!fs::exists(work / ("zips/" + zip_name(d[0])))) fs::copy_file(d[0].zip_path, work / ("zips/" + zip_name(d[0])));
        prompter.messages.clear();
        prompter.answers = {QMessageBox::Yes, QMessageBox::Yes, QMessageBox::Yes};  // clear, delete the zips
        testsupport::arm_rename_fault(step, testsupport::RenameFault::Fail, "/.unpack-", count);
        w.action(4)->trigger();
        ASSERT_TRUE(wait_until([&] { return !w.unpackRunning() && !prompter.messages.empty(); }));
        const int renames = testsupport::disarm_rename_fault();
        ASSERT_EQ(prompter.messages.size(), 1u);
        const std::string text = prompter.messages[0].text.toStdString();
        if (count > 1) {
            // Nothing is said of keeping products: where the old one is, is.
            ASSERT_EQ(staging_left(primary).size(), 1u);
            const std::string replaced = primary + "/" + staging_left(primary)[0] + "/.replaced";
            EXPECT_EQ(text.find("keeps its products"), std::string::npos) << text;
            EXPECT_NE(text.find("\nThe Primary folder (" + primary + ") could not be replaced: cannot move "),
                      std::string::npos)
                << text;
            EXPECT_NE(text.find("\nSome of its products could not be put back: they are in " + replaced + "."),
                      std::string::npos)
                << text;
            EXPECT_TRUE(same_products(products_in(replaced), oldProduct));
            EXPECT_TRUE(products_in(primary).empty());
            // The next start puts it back.
            prompter.messages.clear();
            Holdmere again(options());
            QCoreApplication::processEvents();
            EXPECT_TRUE(prompter.messages.empty()) << prompter.messages[0].text.toStdString();
            EXPECT_TRUE(same_products(products_in(primary), oldProduct));
            EXPECT_TRUE(same_products({{"source", tree_of(source)}}, {{"source", sourceFiles}}));
        } else if (step <= kRenames) {
            EXPECT_NE(text.find("\nThe Primary folder (" + primary + ") was not cleared and keeps its products: "),
                      std::string::npos)
                << text;
            EXPECT_NE(text.find("Input/output error"), std::string::npos) << text;
            EXPECT_TRUE(same_products(products_in(primary), oldProduct));
            EXPECT_TRUE(same_products({{"source", tree_of(source)}}, {{"source", sourceFiles}}));
        } else {
            EXPECT_EQ(renames, kRenames);
            EXPECT_EQ(text, "All zip files have been unzipped and put in processing folders!");
            EXPECT_TRUE(same_products(products_in(primary), {{safe_name(d[1]), sourceFiles}}));
            EXPECT_FALSE(fs::exists(source));
        }
        EXPECT_TRUE(staging_left(primary).empty()) << staging_left(primary)[0];
        EXPECT_TRUE(same_products(products_in(work / "s"), {{safe_name(d[0]), unpacked_truth(d[0].safe_path)}}));
    }
}

// The path synced by the nth call of `calls` ("sync <path>", "syncfs <path>") on a path
// holding `root`; empty when there are fewer.
std::string nth_synced(const std::vector<std::string>& calls, const std::string& root, int nth)
{
    for (const std::string& c : calls) {
        const size_t space = c.find(' ');
        const std::string kind = c.substr(0, space), path = c.substr(space + 1);
        if ((kind == "sync" || kind == "syncfs") && path.find(root) != std::string::npos && --nth == 0) return path;
    }
    return {};
}

// True when `text` names what a sync of `synced` wrote: its path (a temporary's without
// ".part"), or a file or folder below it, as a path of its own in the text.
bool names_synced(const std::string& text, std::string synced)
{
    const std::string part = ".part";
    if (synced.size() > part.size() && synced.compare(synced.size() - part.size(), part.size(), part) == 0)
        synced.resize(synced.size() - part.size());
    for (size_t at = text.find(synced); at != std::string::npos; at = text.find(synced, at + 1)) {
        const size_t end = at + synced.size();
        if (end == text.size() || std::string("/ :\n").find(text[end]) != std::string::npos) return true;
    }
    return false;
}

// A Decompress that replaces the primary product (date 0 by date 2, date 0 a secondary
// now, the zips to be deleted) with each of its syncs failing in turn (an I/O error, as a
// USB disk, a network share or thin storage give): afterwards every file that was there
// is there, earlier or new and whole - the primary folder holds the old product or the
// new one and the baseline file that describes it (hidden), the secondary product of
// before is untouched, a zip is gone only when its product is whole in its place -
// nothing says that the run succeeded, and the log or the message names what could not
// be written. The next Decompress ends whole; what the failing one left for it is on the
// disk before anything of it is deleted, and while it cannot be written there a
// Decompress changes nothing and says so.
TEST_F(HoldmereTest, DecompressWithASyncFailingAtAnyStepLosesNothingAndClaimsNothing)
{
    const auto& d = stack->truth.dates;
    freshFolders({0, 2});
    Holdmere w(options());
    ASSERT_NO_FATAL_FAILURE(unpackWithTheNextPrimaryChosen(w));
    const std::string root = fs::canonical(work.path()).string();
    const std::string primary = work / "p", secondary = work / "s", zips = work / "zips";
    // Paths as the program names them and as the open folders give them are one here.
    ASSERT_EQ(fs::canonical(primary).string(), primary);
    const std::string baselineFile = primary + "/SystemOutputBasep.txt";
    const std::string oldBaseline = testsupport::file_bytes(baselineFile);
    const Products oldPrimary{{safe_name(d[0]), unpacked_truth(d[0].safe_path)}};
    const Products newPrimary{{safe_name(d[2]), unpacked_truth(d[2].safe_path)}};
    const Products secondaries{{safe_name(d[0]), unpacked_truth(d[0].safe_path)},
                               {safe_name(d[2]), unpacked_truth(d[2].safe_path)}};
    ASSERT_TRUE(same_products(products_in(primary), oldPrimary));
    ASSERT_TRUE(same_products(products_in(secondary), {{safe_name(d[2]), unpacked_truth(d[2].safe_path)}}));
    // The folders before the run, put back before each one.
    fs::create_directory(work / "before");
    for (const char* f : {"p", "s", "zips"}) fs::copy(work / f, work / ("before/" + std::string(f)), fs::copy_options::recursive);
    auto putBack = [&] {
        for (const char* f : {"p", "s", "zips"}) {
            fs::remove_all(work / f);
            fs::copy(work / ("before/" + std::string(f)), work / f, fs::copy_options::recursive);
        }
    };
    // One Decompress, clearing and deleting the zips; what the log and the messages said.
    auto decompress = [&] {
        w.findChild<QPlainTextEdit*>("plainTextEdit_show")->clear();
        w.setProgressBar(0, "", 0, 100);
        prompter.messages.clear();
        prompter.answers = {QMessageBox::Yes, QMessageBox::Yes, QMessageBox::Yes};
        w.action(4)->trigger();
        EXPECT_TRUE(wait_until([&] { return !w.unpackRunning(); }));
        QCoreApplication::processEvents();
        std::string said = w.findChild<QPlainTextEdit*>("plainTextEdit_show")->toPlainText().toStdString();
        for (const auto& m : prompter.messages) said += "\n" + m.text.toStdString();
        return said;
    };
    const std::string succeeded = "All zip files have been unzipped and put in processing folders!";
    auto expectWhole = [&](const std::string& said, const std::string& newBaseline) {
        EXPECT_NE(said.find(succeeded), std::string::npos) << said;
        EXPECT_EQ(progress_text(w), "Decompressing completed 100%");
        EXPECT_TRUE(same_products(products_in(primary), newPrimary));
        EXPECT_TRUE(same_products(products_in(secondary), secondaries));
        EXPECT_TRUE(fs::is_empty(zips));
        EXPECT_EQ(names_in(primary), (std::vector<std::string>{".hidden", "HoldmereMessageBoxInfo.log",
                                                               safe_name(d[2]), "SystemOutputBasep.txt"}));
        EXPECT_EQ(names_in(secondary), (std::vector<std::string>{safe_name(d[0]), safe_name(d[2])}));
        EXPECT_EQ(testsupport::file_bytes(baselineFile), newBaseline);
        EXPECT_TRUE(is_hidden(baselineFile));
    };

    // A run without a failure: the syncs counted, the baseline file it writes.
    testsupport::arm_file_fault(testsupport::kSyncCall, 100000, testsupport::RenameFault::Fail, root);
    const std::string said = decompress();
    const int syncs = testsupport::disarm_file_fault();
    const std::string newBaseline = testsupport::file_bytes(baselineFile);
    ASSERT_NO_FATAL_FAILURE(expectWhole(said, newBaseline));
    ASSERT_NE(newBaseline, oldBaseline);
    ASSERT_GE(syncs, 10);

    for (int k = 1; k <= syncs; ++k) {
        putBack();
        testsupport::start_recording_file_calls();
        testsupport::arm_file_fault(testsupport::kSyncCall, k, testsupport::RenameFault::Fail, root);
        const std::string failed = decompress();
        const int seen = testsupport::disarm_file_fault();
        const std::string synced = nth_synced(testsupport::stop_recording_file_calls(), root, k);
        SCOPED_TRACE("sync " + std::to_string(k) + " of " + std::to_string(syncs) + " failing: " + synced);
        ASSERT_GE(seen, k);
        EXPECT_EQ(failed.find(succeeded), std::string::npos) << failed;
        EXPECT_FALSE(progress_text(w).startsWith("Decompressing completed")) << progress_text(w).toStdString();
        EXPECT_TRUE(names_synced(failed, synced)) << failed;
        // The primary folder: the old product or the new one, and the baseline file of it.
        const Products placed = products_in(primary);
        const bool replaced = placed == newPrimary;
        EXPECT_TRUE(replaced || same_products(placed, oldPrimary));
        EXPECT_EQ(testsupport::file_bytes(baselineFile), replaced ? newBaseline : oldBaseline);
        EXPECT_TRUE(is_hidden(baselineFile));
        // The secondary folder: the product of before, and date 0's only whole.
        const Products below = products_in(secondary);
        EXPECT_TRUE(below == secondaries ||
                    same_products(below, {{safe_name(d[2]), unpacked_truth(d[2].safe_path)}}));
        // A zip is gone only with its product whole in its place, written there without a
        // failure: date 0's in the secondary folder, date 2's in the primary folder.
        const std::tuple<int, bool, std::string> zipPlaced[] = {{0, below == secondaries, secondary},
                                                                {2, replaced, primary}};
        for (const auto& [date, arrived, folder] : zipPlaced) {
            const std::string zip = zips + "/" + zip_name(d[static_cast<size_t>(date)]);
            if (fs::exists(zip)) {
                EXPECT_EQ(testsupport::file_bytes(zip), testsupport::file_bytes(d[static_cast<size_t>(date)].zip_path));
            } else {
                EXPECT_TRUE(arrived) << zip;
                EXPECT_NE((synced + "/").rfind(folder + "/", 0), 0u) << zip;
            }
        }

        // The next run, the zips as before: whole. What the failing run left is settled
        // first, each staging folder on the disk before anything in it is deleted.
        const std::vector<std::string> left = staging_left(primary);
        if (!left.empty()) {
            // While that cannot be written through to the disk, a Decompress changes
            // nothing and says so.
            const std::vector<std::string> zipsLeft = names_in(zips);
            testsupport::arm_file_fault(testsupport::kSyncCall, 1, testsupport::RenameFault::Fail, root);
            const std::string refused = decompress();
            testsupport::disarm_file_fault();
            EXPECT_NE(refused.find("What an interrupted Decompress left in the Primary folder (" + primary +
                                   ") could not be settled: cannot write " + primary + "/" + left[0] +
                                   " through to the disk: Input/output error.\nNothing was cleared, unpacked or "
                                   "moved."),
                      std::string::npos)
                << refused;
            EXPECT_EQ(products_in(primary), placed);
            EXPECT_EQ(staging_left(primary), left);
            EXPECT_EQ(names_in(zips), zipsLeft);
        }
        for (int date : {0, 2})
            if (!fs::exists(zips + "/" + zip_name(d[static_cast<size_t>(date)])))
                fs::copy_file(d[static_cast<size_t>(date)].zip_path, zips + "/" + zip_name(d[static_cast<size_t>(date)]));
        testsupport::start_recording_file_calls();
        const std::string again = decompress();
        const std::vector<std::string> calls = testsupport::stop_recording_file_calls();
        expectWhole(again, newBaseline);
        EXPECT_TRUE(staging_left(primary).empty());
        for (const std::string& name : left) {
            const std::string staging = primary + "/" + name;
            const auto firstOf = [&](const std::function<bool(const std::string&)>& match) {
                return std::find_if(calls.begin(), calls.end(), match) - calls.begin();
            };
            const long synced = firstOf([&](const std::string& c) { return c == "sync " + staging; });
            const long deleted = firstOf([&](const std::string& c) { return c.rfind("delete " + staging + "/", 0) == 0; });
            EXPECT_LT(synced, deleted) << name;
        }
    }
}

// The zip entries of a product folder's files, each name `prefix` + the folder's name +
// "/" + the file's path in it.
std::vector<testsupport::ZipEntry> entries_of(const std::string& safeFolder, const std::string& prefix)
{
    std::vector<testsupport::ZipEntry> entries;
    const std::string name = fs::path(safeFolder).filename().string();
    for (const auto& [path, bytes] : unpacked_truth(safeFolder)) entries.push_back({prefix + name + "/" + path, bytes});
    return entries;
}

// A product archive that does not hold its "<product>.SAFE" folder at its top - its
// entries hidden, or the folder one level down as when a folder holding it was zipped -
// unpacks nothing, as the new primary (the old one to be cleared) and as a secondary,
// the zips to be deleted: the task fails naming what the archive lacks, its zip stays,
// the old primary product stays whole, and nothing of the archive is left anywhere.
TEST_F(HoldmereTest, ProductArchiveWithoutItsSafeFolderAtTheTopUnpacksNothing)
{
    const auto& d = stack->truth.dates;
    struct Case {
        const char* what;
        std::string prefix;
        bool asPrimary;
    };
    const Case cases[] = {{"hidden, as the new primary", ".", true},
                          {"one level down, as the new primary", "outer/", true},
                          {"hidden, as a secondary", ".", false},
                          {"one level down, as a secondary", "outer/", false}};
    const std::string zip0 = work / ("zips/" + zip_name(d[0])), zip2 = work / ("zips/" + zip_name(d[2]));
    const Products product0{{safe_name(d[0]), unpacked_truth(d[0].safe_path)}};
    const Products product2{{safe_name(d[2]), unpacked_truth(d[2].safe_path)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        freshFolders({0, 2});
        prompter.messages.clear();
        prompter.questionTexts.clear();
        Holdmere w(options());
        if (c.asPrimary) {
            ASSERT_NO_FATAL_FAILURE(unpackWithTheFirstDatePrimary(w));
            w.graphClicked(w.chart()->graph(1), 0);
            w.setAsMaster();
        } else {
            w.setIdxMaster(0);
            runCoverage(w);
        }
        testsupport::write_zip(zip2, entries_of(d[2].safe_path, c.prefix));
        const std::string zipBytes = testsupport::file_bytes(zip2);
        prompter.messages.clear();
        prompter.answers = {QMessageBox::Yes, QMessageBox::Yes, QMessageBox::Yes};  // clear, delete the zips
        if (!c.asPrimary) prompter.answers.pop_back();
        w.action(4)->trigger();
        ASSERT_TRUE(wait_until([&] { return !w.unpackRunning() && !prompter.messages.empty(); }));
        ASSERT_EQ(prompter.messages.size(), 1u);
        std::string expected = "1 of 2 products could not be unpacked or moved (1 succeeded).\nThe log names them after "
                               "\"Decompressed failed!\".";
        if (c.asPrimary)
            expected += "\nThe Primary folder (" + (work / "p") +
                        ") was not cleared and keeps its products: not every new primary product could be unpacked.";
        EXPECT_EQ(prompter.messages[0].text.toStdString(), expected);
        const std::string log = testsupport::file_bytes(work / "p/HoldmereMessageBoxInfo.log");
        for (const std::string& line : {"cannot unpack " + zip2 + ": it holds no " + safe_name(d[2]) + "/manifest.safe",
                                        "Decompressed failed! " + zip_name(d[2])})
            EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
        EXPECT_EQ(testsupport::file_bytes(zip2), zipBytes);
        EXPECT_FALSE(fs::exists(zip0));  // date 0 arrived: its zip is deleted
        // The primary folder: date 0 and Wayfold's files; the secondary folder: date 0 when
        // it went there, date 2 from the first run - nothing hidden, nothing one level down.
        EXPECT_EQ(names_in(work / "p"), (std::vector<std::string>{".hidden", "HoldmereMessageBoxInfo.log",
                                                                  safe_name(d[0]), "SystemOutputBasep.txt"}));
        EXPECT_TRUE(same_products(products_in(work / "p"), product0));
        Products secondaries = c.asPrimary ? product2 : Products{};
        if (c.asPrimary) secondaries.insert(product0.begin(), product0.end());
        EXPECT_EQ(names_in(work / "s").size(), secondaries.size());
        EXPECT_TRUE(same_products(products_in(work / "s"), secondaries));
    }
}

// A primary archive whose top holds, beside its product folder, entries named like a
// staging folder's bookkeeping (".swap", ".swap-done", ".replaced/...", "products/..."),
// their texts naming a folder of the user's and the old product, and a name with a line
// end: the new product replaces the old one as any other, the user's folder and the
// secondaries stay whole, nothing of those entries is left, and the next start changes
// nothing.
TEST_F(HoldmereTest, PrimaryArchiveCannotWriteTheSwapsBookkeeping)
{
    const auto& d = stack->truth.dates;
    freshFolders({0, 2});
    Holdmere w(options());
    ASSERT_NO_FATAL_FAILURE(unpackWithTheFirstDatePrimary(w));
    fs::create_directories(work / "p/mywork");
    testsupport::write_bytes(work / "p/mywork/notes.txt", "mine");
    const std::string record = "old mywork\nnew mywork\nold " + safe_name(d[0]) + "\nnew " + safe_name(d[2]) + "\n";
    std::vector<testsupport::ZipEntry> entries = entries_of(d[2].safe_path, "");
    for (const std::string& name : std::vector<std::string>{
             ".swap", ".swap-done", ".swap.tmp", ".replaced/mywork/notes.txt",
             ".replaced/" + safe_name(d[0]) + "/manifest.safe", "products/" + safe_name(d[2]) + "/manifest.safe",
             "mywork/notes.txt", "evil\nname.SAFE/manifest.safe"})
        entries.push_back({name, record});
    testsupport::write_zip(work / ("zips/" + zip_name(d[2])), entries);
    w.graphClicked(w.chart()->graph(1), 0);
    w.setAsMaster();
    prompter.messages.clear();
    prompter.answers = {QMessageBox::Yes, QMessageBox::Yes, QMessageBox::Yes};  // clear, delete the zips
    w.action(4)->trigger();
    ASSERT_TRUE(wait_until([&] { return !w.unpackRunning() && !prompter.messages.empty(); }));
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text, "All zip files have been unzipped and put in processing folders!");
    const std::vector<std::string> primaryNames{".hidden", "HoldmereMessageBoxInfo.log", safe_name(d[2]),
                                                "SystemOutputBasep.txt", "mywork"};
    auto expectWhole = [&] {
        EXPECT_EQ(names_in(work / "p"), primaryNames);
        EXPECT_TRUE(same_products(products_in(work / "p"), {{safe_name(d[2]), unpacked_truth(d[2].safe_path)}}));
        EXPECT_EQ(tree_of(work / "p/mywork"), (std::map<std::string, std::string>{{"notes.txt", "mine"}}));
        EXPECT_TRUE(same_products(products_in(work / "s"), {{safe_name(d[0]), unpacked_truth(d[0].safe_path)},
                                                            {safe_name(d[2]), unpacked_truth(d[2].safe_path)}}));
    };
    expectWhole();
    EXPECT_TRUE(fs::is_empty(work / "zips"));
    prompter.messages.clear();
    Holdmere again(options());
    QCoreApplication::processEvents();
    EXPECT_TRUE(prompter.messages.empty()) << prompter.messages[0].text.toStdString();
    expectWhole();
}

// Staging folders that a run of an ended process left in the primary folder - or that
// only look like one - at Wayfold's start: nothing is moved because a name is there, and
// nothing is followed through a link. A link of ".replaced" to the secondary folder, a
// record naming a folder of the user's or the primary product (the earlier version's
// form, or this version's with another folder's device and inode): everything stays where
// it is, the staging folder goes. A file of a staging folder's name stays. The earlier
// version's swap killed half way: its old product goes back where its place is free,
// nothing leaves the primary folder.
TEST_F(HoldmereTest, StagingFoldersOfEndedRunsAreNotFollowed)
{
    const auto& d = stack->truth.dates;
    const std::string primary = work / "p", staging = primary + "/.unpack-" + std::to_string(unused_process_id()) +
                                                      "-0.staging";
    const Products product0{{safe_name(d[0]), tree_of(d[0].safe_path)}};
    const Products product1{{safe_name(d[1]), tree_of(d[1].safe_path)}};
    const Products product2{{safe_name(d[2]), tree_of(d[2].safe_path)}};
    struct Case {
        const char* what;
        std::function<void()> plant;
        Products primaryAfter;
        bool stagingStays;  // what has the staging folder's name is left
    };
    auto record = [&](const std::string& text) {
        fs::create_directories(staging);
        testsupport::write_bytes(staging + "/.swap", text);
    };
    Products both = product0;
    both.insert(product1.begin(), product1.end());
    const Case cases[] = {
        {"\".replaced\" a link to the secondary folder",
         [&] {
             fs::create_directories(staging);
             fs::create_directory_symlink(work / "s", staging + "/.replaced");
         },
         product0, false},
        {"a record naming a folder of the user's", [&] { record("new mywork\n"); }, product0, false},
        {"the earlier version's record naming the primary product",
         [&] { record("new " + safe_name(d[0]) + "\n"); }, product0, false},
        {"a record naming the primary product with another folder's identity",
         [&] {
             struct stat st {};  // of any folder but the product
             ASSERT_EQ(::stat((primary + "/mywork").c_str(), &st), 0);
             record("wayfold swap record 2\nnew " + std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " +
                    safe_name(d[0]) + "\n");
         },
         product0, false},
        {"a file of a staging folder's name", [&] { testsupport::write_bytes(staging, "mine"); }, product0, true},
        {"the earlier version's swap killed with the old product out and the new one in",
         [&] {
             record("old " + safe_name(d[1]) + "\nnew " + safe_name(d[0]) + "\n");
             fs::create_directories(staging + "/.replaced");
             fs::copy(d[1].safe_path, staging + "/.replaced/" + safe_name(d[1]), fs::copy_options::recursive);
         },
         both, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* f : {"p", "s"}) fs::remove_all(work / f);
        for (const char* f : {"p", "s"}) fs::create_directory(work / f);
        fs::copy(d[0].safe_path, primary + "/" + safe_name(d[0]), fs::copy_options::recursive);
        fs::copy(d[2].safe_path, work / ("s/" + safe_name(d[2])), fs::copy_options::recursive);
        fs::create_directories(primary + "/mywork");
        testsupport::write_bytes(primary + "/mywork/notes.txt", "mine");
        ASSERT_NO_FATAL_FAILURE(c.plant());
        prompter.messages.clear();
        {
            Holdmere w(options());
            QCoreApplication::processEvents();
        }
        EXPECT_TRUE(prompter.messages.empty()) << prompter.messages[0].text.toStdString();
        EXPECT_TRUE(same_products(products_in(primary), c.primaryAfter));
        EXPECT_TRUE(same_products(products_in(work / "s"), product2));
        EXPECT_EQ(tree_of(primary + "/mywork"), (std::map<std::string, std::string>{{"notes.txt", "mine"}}));
        EXPECT_EQ(fs::exists(fs::symlink_status(staging)), c.stagingStays);
        if (c.stagingStays) {
            EXPECT_EQ(testsupport::file_bytes(staging), "mine");
        }
        fs::remove_all(staging);
    }
}

// A SAFE product in the zip folder that is a link - absolute or relative, to a store or to
// the primary folder's own product - is refused before anything changes, naming it: a
// link would be moved in as the product, and the folder it leads to deleted with the old
// primary or left behind.
TEST_F(HoldmereTest, SafeSourcesThatAreLinksAreRefused)
{
    const auto& d = stack->truth.dates;
    struct Case {
        const char* what;
        int date;             // the product the link stands for
        std::string target;   // what the link holds
    };
    const Case cases[] = {
        {"an absolute link to a store", 1, work / ("store/" + safe_name(d[1]))},
        {"a relative link to a store", 1, "../store/" + safe_name(d[1])},
        {"a link to the primary folder's product", 0, work / ("p/" + safe_name(d[0]))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* f : {"p", "s", "zips", "store"}) fs::remove_all(work / f);
        for (const char* f : {"p", "s", "zips", "store"}) fs::create_directory(work / f);
        for (int k : {0, 2}) fs::copy_file(d[k].zip_path, work / ("zips/" + zip_name(d[k])));
        fs::copy(d[1].safe_path, work / ("store/" + safe_name(d[1])), fs::copy_options::recursive);
        prompter.messages.clear();
        prompter.questionTexts.clear();
        Holdmere w(options());
        ASSERT_NO_FATAL_FAILURE(unpackWithTheFirstDatePrimary(w));
        const std::string link = work / ("zips/" + safe_name(d[c.date]));
        fs::create_directory_symlink(c.target, link);
        const Products primary = products_in(work / "p"), secondary = products_in(work / "s");
        const Products store = products_in(work / "store");
        const std::vector<std::string> zips = names_in(work / "zips");
        prompter.messages.clear();
        runCoverage(w);
        ASSERT_TRUE(prompter.messages.empty()) << prompter.messages[0].text.toStdString();
        // Date 2 the new primary: the primary folder to be cleared.
        const std::vector<AreaScope>& scopes = w.acquisitions().areaScopes;
        for (size_t k = 0; k < scopes.size(); ++k)
            if (scopes[k].name == zip_name(d[2])) w.setIdxMaster(static_cast<int>(k));
        w.setAsMaster();
        prompter.messages.clear();
        prompter.questionTexts.clear();
        prompter.answers = {QMessageBox::Yes, QMessageBox::Yes, QMessageBox::Yes};
        w.action(4)->trigger();
        EXPECT_FALSE(w.unpackRunning());
        EXPECT_TRUE(prompter.questionTexts.empty());
        ASSERT_EQ(prompter.messages.size(), 1u);
        EXPECT_EQ(prompter.messages[0].text.toStdString(),
                  "The product to unpack is a link, not a product folder:\n" + link +
                      "\nNothing was cleared, unpacked or moved. Please put the product folder itself in the zip "
                      "folder.");
        EXPECT_TRUE(same_products(products_in(work / "p"), primary));
        EXPECT_TRUE(same_products(products_in(work / "s"), secondary));
        EXPECT_TRUE(same_products(products_in(work / "store"), store));
        EXPECT_EQ(names_in(work / "zips"), zips);
        EXPECT_TRUE(fs::is_symlink(link));
    }
}

// Unpacking over a product already in the secondary folder, the extraction failing at
// its commit (one of its files cannot be replaced): the task fails, and every file of the
// product there keeps its content; its zip stays although the zips were to be deleted.
// The other products of the run arrive.
TEST_F(HoldmereTest, ExtractionFailingOverAProductLeavesItsFilesAsTheyWere)
{
    const auto& d = stack->truth.dates;
    freshFolders({0, 2});
    Holdmere w(options());
    ASSERT_NO_FATAL_FAILURE(unpackWithTheFirstDatePrimary(w));
    // The product as the analyst has it now: every file changed since.
    const std::string product = work / ("s/" + safe_name(d[2]));
    for (const auto& [path, bytes] : tree_of(product)) testsupport::write_bytes(product + "/" + path, "edited " + path);
    const std::map<std::string, std::string> before = tree_of(product);
    const std::string zip2 = work / ("zips/" + zip_name(d[2]));
    prompter.messages.clear();
    prompter.answers = {QMessageBox::Yes, QMessageBox::Yes, QMessageBox::Yes};  // clear, delete the zips
    testsupport::arm_rename_fault(3, testsupport::RenameFault::Fail, "/s/" + safe_name(d[2]) + "/");
    w.action(4)->trigger();
    ASSERT_TRUE(wait_until([&] { return !w.unpackRunning() && !prompter.messages.empty(); }));
    EXPECT_GE(testsupport::disarm_rename_fault(), 3);
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text, "1 of 2 products could not be unpacked or moved (1 succeeded).\nThe log "
                                         "names them after \"Decompressed failed!\".");
    EXPECT_EQ(tree_of(product), before);
    EXPECT_EQ(names_in(work / "zips"), std::vector<std::string>{zip_name(d[2])});
    EXPECT_TRUE(same_products(products_in(work / "p"), {{safe_name(d[0]), unpacked_truth(d[0].safe_path)}}));
    const std::string log = testsupport::file_bytes(work / "p/HoldmereMessageBoxInfo.log");
    EXPECT_NE(log.find("Decompressed failed! " + zip_name(d[2])), std::string::npos) << log;
}

// A file-system driver that loses what it was given (a file emptied, a folder left empty
// after its rename) is seen in the product's final place before its zip is deleted: for a
// secondary product an annotation file emptied, for the new primary product the folder the
// swap put in place. The product fails and keeps its zip; the primary folder keeps its old
// product, whole.
TEST_F(HoldmereTest, ProductsAreCheckedInTheirFinalPlaceBeforeTheirZipsAreDeleted)
{
    const auto& d = stack->truth.dates;
    for (const bool primary : {false, true}) {
        SCOPED_TRACE(primary ? "the new primary product" : "a secondary product");
        freshFolders({0, 2});
        prompter.messages.clear();
        prompter.questionTexts.clear();
        Holdmere w(options());
        ASSERT_NO_FATAL_FAILURE(unpackWithTheFirstDatePrimary(w));
        // Date 2 the primary now, date 0 a secondary; the zips to be deleted.
        w.graphClicked(w.chart()->graph(1), 0);
        w.setAsMaster();
        prompter.messages.clear();
        prompter.answers = {QMessageBox::Yes, QMessageBox::Yes, QMessageBox::Yes};
        const s1sim::DateTruth& lost = primary ? d[2] : d[0];
        testsupport::arm_rename_fault(1, testsupport::RenameFault::Lose,
                                      primary ? work / ("p/" + safe_name(lost))
                                              : "/s/" + safe_name(lost) + "/annotation/");
        w.action(4)->trigger();
        ASSERT_TRUE(wait_until([&] { return !w.unpackRunning() && !prompter.messages.empty(); }));
        EXPECT_EQ(testsupport::disarm_rename_fault(), 1);
        ASSERT_EQ(prompter.messages.size(), 1u);
        EXPECT_TRUE(prompter.messages[0].text.startsWith("1 of 2 products could not be unpacked or moved (1 "
                                                         "succeeded)."))
            << prompter.messages[0].text.toStdString();
        const std::string log = testsupport::file_bytes(work / "p/HoldmereMessageBoxInfo.log");
        EXPECT_NE(log.find("Decompressed failed! " + zip_name(lost)), std::string::npos) << log;
        EXPECT_EQ(names_in(work / "zips"), std::vector<std::string>{zip_name(lost)});
        const s1sim::DateTruth& kept = primary ? d[0] : d[2];
        EXPECT_TRUE(same_products(products_in(work / "p"), {{safe_name(kept), unpacked_truth(kept.safe_path)}}));
        if (primary) {
            EXPECT_NE(prompter.messages[0].text.toStdString().find("The Primary folder (" + (work / "p") +
                                                                   ") was not cleared and keeps its products: "),
                      std::string::npos);
            EXPECT_TRUE(staging_left(work / "p").empty());
        }
    }
}

// The lock of the primary folder needs only to read a lock file: one that another user
// left (not writable here) locks as well; one that cannot be opened at all is named with
// what to do. Run as another user (needs root to become one).
TEST_F(HoldmereTest, LockFileOfAnotherUserIsTakenOrNamed)
{
    if (::geteuid() != 0) GTEST_SKIP() << "the test needs root to act as another user";
    const std::string primary = work / "p";
    fs::permissions(work.path(), fs::perms::all);
    fs::permissions(primary, fs::perms::all);
    const std::string lock = primary + "/.unpack.lock";
    for (const fs::perms mode : {fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                     fs::perms::others_read,
                                 fs::perms::none}) {
        testsupport::write_bytes(lock, "");
        fs::permissions(lock, mode);
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(out[0]);
            std::string result;
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
                result = "cannot become another user";
            } else {
                try {
                    result = PrimaryFolderLock::take(primary) ? "taken" : "busy";
                } catch (const std::exception& e) {
                    result = e.what();
                }
            }
            if (::write(out[1], result.data(), result.size()) < 0) _exit(2);
            _exit(0);
        }
        ::close(out[1]);
        std::string result;
        char buf[512];
        for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) result.append(buf, static_cast<size_t>(n));
        ::close(out[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (mode != fs::perms::none) {
            EXPECT_EQ(result, "taken");
        } else {
            EXPECT_EQ(result, "cannot open " + lock + ": Permission denied.\nIf no Decompress is running for this "
                                                      "Primary folder, please delete " +
                                  lock + " and try again.");
        }
        fs::remove(lock);
    }
}

// Two windows on one project: while the first one's Decompress runs (held at its swap),
// the second one's is refused with a message, and a window started meanwhile leaves the
// primary folder alone - the running run's staging folder, and one that an ended process
// left. Once the first run has ended its product is in place, and the next start clears
// what the ended process left.
TEST_F(HoldmereTest, OneDecompressPerPrimaryFolderAtATime)
{
    const auto& d = stack->truth.dates;
    freshFolders({0, 2});
    const std::string primary = work / "p";
    Holdmere first(options());
    ASSERT_NO_FATAL_FAILURE(unpackWithTheFirstDatePrimary(first));
    first.graphClicked(first.chart()->graph(1), 0);
    first.setAsMaster();
    prompter.messages.clear();
    prompter.questionTexts.clear();
    prompter.answers = {QMessageBox::Yes, QMessageBox::Yes, QMessageBox::Yes};
    testsupport::arm_rename_fault(1, testsupport::RenameFault::Hold, "/.unpack-" + std::to_string(::getpid()) + "-");
    first.action(4)->trigger();
    ASSERT_TRUE(wait_until([] { return testsupport::rename_is_held(); }));
    // What a killed run of an ended process left meanwhile.
    const std::string left = primary + "/.unpack-" + std::to_string(unused_process_id()) + "-0.staging";
    fs::create_directories(left + "/products/" + safe_name(d[2]));
    testsupport::write_bytes(left + "/products/" + safe_name(d[2]) + "/manifest.safe", "half");
    const std::vector<std::string> staging = staging_left(primary);
    ASSERT_EQ(staging.size(), 2u);
    std::map<std::string, std::map<std::string, std::string>> stagingFiles;
    for (const std::string& name : staging) stagingFiles[name] = tree_of(primary + "/" + name);
    {
        Holdmere second(options());
        QCoreApplication::processEvents();
        EXPECT_EQ(staging_left(primary), staging);
        second.action(4)->trigger();
        EXPECT_FALSE(second.unpackRunning());
        ASSERT_EQ(prompter.messages.size(), 1u);
        EXPECT_EQ(prompter.messages[0].text.toStdString(),
                  "Decompress is running for the Primary folder (" + primary +
                      ") in another window.\nNothing was cleared, unpacked or moved. Please wait until it has "
                      "finished.");
        EXPECT_EQ(prompter.questionTexts.size(), 3u);  // the first run's alone
        for (const std::string& name : staging) EXPECT_EQ(tree_of(primary + "/" + name), stagingFiles[name]) << name;
    }
    testsupport::release_held_rename();
    ASSERT_TRUE(wait_until([&] { return !first.unpackRunning() && prompter.messages.size() == 2u; }));
    testsupport::disarm_rename_fault();
    EXPECT_EQ(prompter.messages[1].text, "All zip files have been unzipped and put in processing folders!");
    EXPECT_TRUE(same_products(products_in(primary), {{safe_name(d[2]), unpacked_truth(d[2].safe_path)}}));
    EXPECT_EQ(staging_left(primary), std::vector<std::string>{fs::path(left).filename().string()});
    Holdmere third(options());
    EXPECT_TRUE(staging_left(primary).empty());
}

// The new products are on the disk before anything they replace is deleted. In a run
// that replaces the primary product and unpacks a secondary, deleting the zips (the
// file-system calls noted in order): each zip is deleted only after a syncfs of the
// folder its product arrived in, made after the product's last file was renamed into
// place; the old primary product only after the swap wrote the primary folder through
// and marked its end.
TEST_F(HoldmereTest, NewProductsAreOnTheDiskBeforeAnythingIsDeleted)
{
    const auto& d = stack->truth.dates;
    freshFolders({0, 2});
    Holdmere w(options());
    ASSERT_NO_FATAL_FAILURE(unpackWithTheNextPrimaryChosen(w));
    prompter.messages.clear();
    prompter.answers = {QMessageBox::Yes, QMessageBox::Yes, QMessageBox::Yes};  // clear, delete the zips
    testsupport::start_recording_file_calls();
    w.action(4)->trigger();
    ASSERT_TRUE(wait_until([&] { return !w.unpackRunning() && !prompter.messages.empty(); }));
    const std::vector<std::string> calls = testsupport::stop_recording_file_calls();
    ASSERT_EQ(prompter.messages.back().text, "All zip files have been unzipped and put in processing folders!");
    // Paths as the program names them and as the open folders give them are one here.
    const std::string primary = work / "p", secondary = work / "s", zips = work / "zips";
    ASSERT_EQ(fs::canonical(primary).string(), primary);

    auto first = [&](const std::function<bool(const std::string&)>& match, size_t from = 0) {
        for (size_t k = from; k < calls.size(); ++k)
            if (match(calls[k])) return static_cast<long>(k);
        return -1L;
    };
    auto last = [&](const std::function<bool(const std::string&)>& match) {
        for (size_t k = calls.size(); k-- > 0;)
            if (match(calls[k])) return static_cast<long>(k);
        return -1L;
    };
    auto starts = [](const std::string& call, const std::string& prefix) { return call.rfind(prefix, 0) == 0; };
    // A product's last file renamed into place, then a syncfs of its folder, then the deletion.
    auto expectSyncedBefore = [&](const std::string& productFolder, const std::string& deleted) {
        SCOPED_TRACE(productFolder);
        const long written = last([&](const std::string& c) {
            return starts(c, "rename ") && c.find(" " + productFolder + "/") != std::string::npos;
        });
        const long gone = first([&](const std::string& c) { return c == "delete " + deleted; });
        ASSERT_GE(written, 0);
        ASSERT_GE(gone, 0);
        const long synced = first([&](const std::string& c) { return starts(c, "syncfs " + productFolder); }, written);
        EXPECT_TRUE(synced > written && synced < gone) << written << " " << synced << " " << gone;
    };
    // Date 0 into the secondary folder; date 2 into the staging folder's products.
    expectSyncedBefore(secondary + "/" + safe_name(d[0]), zips + "/" + zip_name(d[0]));
    const long staged = first([&](const std::string& c) {
        return starts(c, "rename ") && c.find("/products/" + safe_name(d[2]) + "/") != std::string::npos;
    });
    ASSERT_GE(staged, 0);
    const std::string& renamed = calls[static_cast<size_t>(staged)];
    const size_t at = renamed.find(primary + "/.unpack-");
    ASSERT_NE(at, std::string::npos) << renamed;
    const std::string staging = renamed.substr(at, renamed.find(".staging/", at) + 8 - at);
    expectSyncedBefore(staging + "/products/" + safe_name(d[2]), zips + "/" + zip_name(d[2]));
    // The old product goes after the swap's end is written.
    const long oldGone = first([&](const std::string& c) {
        return starts(c, "delete ") && c.find("/.replaced/" + safe_name(d[0])) != std::string::npos;
    });
    const long placed = last([&](const std::string& c) {
        return starts(c, "rename ") && c.find(" " + primary + "/" + safe_name(d[2])) != std::string::npos;
    });
    const long primarySynced = first([&](const std::string& c) { return c == "sync " + primary; }, placed);
    const long ended =
        first([&](const std::string& c) { return starts(c, "rename ") && c.find("/.swap-done") != std::string::npos; });
    ASSERT_GE(oldGone, 0);
    ASSERT_GE(placed, 0);
    EXPECT_TRUE(placed < primarySynced && primarySynced < ended && ended < oldGone)
        << placed << " " << primarySynced << " " << ended << " " << oldGone;
}

// A swap killed (kill -9, a power cut) at each of its renames, and after the last before
// its staging folder is removed, put right by the recovery: of two old primary products
// for two new ones; of one for a new one of the same name (unpacked from its zip,
// without the VH files the old one has); and of a link to a product kept elsewhere and a
// product folder whose name goes on after ".SAFE" (both listed as SAFE folders) for one.
// The primary folder holds the old entries whole - the link as a link - or once every
// rename was made the new products, and no staging folder is left.
TEST_F(HoldmereTest, SwapKilledAtAnyStepIsPutRight)
{
    const auto& d = stack->truth.dates;
    struct OldEntry {
        std::string name, source;
        bool link;  // a link to source, else a copy of it
    };
    struct Case {
        const char* what;
        std::vector<OldEntry> oldEntries;
        std::vector<int> newDates;
    };
    const std::string store = work / ("store/" + safe_name(d[0]));
    fs::create_directories(work / "store");
    fs::copy(d[0].safe_path, store, fs::copy_options::recursive);
    const Case cases[] = {
        {"two products for two", {{safe_name(d[0]), d[0].safe_path, false}, {safe_name(d[1]), d[1].safe_path, false}},
         {2, 3}},
        {"one product for one of its name", {{safe_name(d[0]), d[0].safe_path, false}}, {0}},
        {"a link and a folder of another name for one",
         {{safe_name(d[0]), store, true}, {safe_name(d[1]) + ".bak", d[1].safe_path, false}}, {2}},
    };
    const std::string primary = work / "p";
    // Every entry of the primary folder with its files (through a link).
    auto entries = [&] {
        std::map<std::string, std::map<std::string, std::string>> all;
        for (const std::string& n : names_in(primary)) all[n] = tree_of(primary + "/" + n);
        return all;
    };
    for (const Case& c : cases) {
        std::map<std::string, std::map<std::string, std::string>> oldEntries, newProducts;
        std::vector<std::string> oldNames, newZips;
        for (const OldEntry& e : c.oldEntries) {
            oldEntries[e.name] = tree_of(e.source);
            oldNames.push_back(e.name);
        }
        for (int k : c.newDates) {
            newProducts[safe_name(d[k])] = unpacked_truth(d[k].safe_path);
            newZips.push_back(zip_name(d[k]));
        }
        // The record, the old entries out, the new ones in, the end's mark.
        const int renames = 2 + static_cast<int>(c.oldEntries.size() + c.newDates.size());
        for (int step = 1; step <= renames + 1; ++step) {
            SCOPED_TRACE(std::string(c.what) + ", killed at step " + std::to_string(step));
            fs::remove_all(primary);
            fs::create_directory(primary);
            for (const OldEntry& e : c.oldEntries) {
                if (e.link)
                    fs::create_directory_symlink(e.source, primary + "/" + e.name);
                else
                    fs::copy(e.source, primary + "/" + e.name, fs::copy_options::recursive);
            }
            ASSERT_NO_FATAL_FAILURE(replace_killed_at(primary, work / "zips", oldNames, newZips, step, renames));
            ASSERT_EQ(staging_left(primary).size(), 1u);
            {
                const std::unique_ptr<PrimaryFolderLock> lock = PrimaryFolderLock::take(primary);
                ASSERT_TRUE(lock);
                const StagingRecovery recovery = recover_staging(primary);
                EXPECT_TRUE(recovery.kept.empty());
            }
            const bool old = step <= renames;
            EXPECT_EQ(entries(), old ? oldEntries : newProducts);
            for (const OldEntry& e : c.oldEntries) {
                if (old && e.link) {
                    EXPECT_TRUE(fs::is_symlink(primary + "/" + e.name));
                }
            }
            EXPECT_TRUE(fs::exists(store + "/manifest.safe"));
        }
    }
}

// Syncs failing (an I/O error) in the swap of one old primary product for one new - two
// in a row from each one on: a step, then the undo of it - and in the recovery of a swap
// killed at each step, each of the recovery's syncs in turn. Nothing counts before it is
// on the disk and nothing is claimed that is not so: no old product is said to be out of
// place, the staging folder and the old product stay while the moves are not on the disk
// (the old product whole in the primary folder or in ".replaced"), the recovery says it
// is unfinished and names the folder - and the next recovery settles it: the old product
// back, or once the swap counted the new one, and no staging folder left.
TEST_F(HoldmereTest, SwapAndItsRecoveryWithSyncsFailingLeaveWhatTheNextRecoveryNeeds)
{
    const auto& d = stack->truth.dates;
    const std::string primary = work / "p";
    const Products oldProduct{{safe_name(d[0]), tree_of(d[0].safe_path)}};
    const Products newProduct{{safe_name(d[2]), unpacked_truth(d[2].safe_path)}};
    auto freshPrimary = [&] {
        fs::remove_all(primary);
        fs::create_directory(primary);
        fs::copy(d[0].safe_path, primary + "/" + safe_name(d[0]), fs::copy_options::recursive);
    };
    // The old product whole in the primary folder or in the staging folder's ".replaced".
    auto oldProductKept = [&] {
        const std::vector<std::string> staging = staging_left(primary);
        if (products_in(primary) == oldProduct) return true;
        if (staging.size() != 1 || !fs::exists(primary + "/" + staging[0] + "/.replaced")) return false;
        return products_in(primary + "/" + staging[0] + "/.replaced") == oldProduct;
    };
    // Recovers without a fault: settled, and the primary folder holds `expected`.
    auto expectSettled = [&](const Products& expected) {
        const std::unique_ptr<PrimaryFolderLock> lock = PrimaryFolderLock::take(primary);
        ASSERT_TRUE(lock);
        const StagingRecovery recovery = recover_staging(primary);
        EXPECT_TRUE(recovery.kept.empty());
        EXPECT_TRUE(recovery.unfinished.empty());
        EXPECT_TRUE(same_products(products_in(primary), expected));
        EXPECT_TRUE(staging_left(primary).empty());
    };

    // The swap, in this process, `count` of its syncs failing from the nth one on; the
    // syncs it made are counted in `seen`. The staging folder stays when it is left for
    // recovery, else it goes with the replacement.
    auto swapFailing = [&](int nth, int count, std::string& why, int& seen) {
        SwapOutcome outcome;
        bool left = false;
        {
            PrimaryReplacement replacement(primary, {safe_name(d[0])}, {safe_name(d[2])});
            EXPECT_TRUE(decompressProduct(work / "zips", zip_name(d[2]), replacement.productFolder(), false, "1/1",
                                          nullptr, 0, SourceHandling::Keep));
            testsupport::arm_file_fault(testsupport::kSyncCall, nth, testsupport::RenameFault::Fail, primary, count);
            outcome = replacement.swap(why);
            seen = testsupport::disarm_file_fault();
            EXPECT_FALSE(replacement.holdsOldProducts());
            left = replacement.leftForRecovery();
        }
        EXPECT_EQ(staging_left(primary).size(), left ? 1u : 0u);
        return outcome;
    };
    freshPrimary();
    std::string why;
    int swapSyncs = 0;
    ASSERT_EQ(swapFailing(100000, 1, why, swapSyncs), SwapOutcome::Done);
    ASSERT_NO_FATAL_FAILURE(expectSettled(newProduct));
    for (int k = 1; k <= swapSyncs; ++k) {
        SCOPED_TRACE("swap sync " + std::to_string(k) + " and the next failing");
        freshPrimary();
        why.clear();
        int seen = 0;
        const SwapOutcome outcome = swapFailing(k, 2, why, seen);
        EXPECT_GE(seen, k);
        EXPECT_NE(outcome, SwapOutcome::Done);
        EXPECT_NE(why.find("Input/output error"), std::string::npos) << why;
        if (outcome == SwapOutcome::NotOnDisk) {
            EXPECT_TRUE(same_products(products_in(primary), newProduct));
            EXPECT_TRUE(oldProductKept());
        } else {
            EXPECT_TRUE(same_products(products_in(primary), oldProduct));
        }
        ASSERT_NO_FATAL_FAILURE(expectSettled(outcome == SwapOutcome::NotOnDisk ? newProduct : oldProduct));
    }

    // The recovery of a swap killed before each rename, and after the last one.
    const int kRenames = 4;
    for (int step = 1; step <= kRenames + 1; ++step) {
        const Products& expected = step <= kRenames ? oldProduct : newProduct;
        auto killedAt = [&] {
            freshPrimary();
            replace_killed_at(primary, work / "zips", {safe_name(d[0])}, {zip_name(d[2])}, step, kRenames);
        };
        ASSERT_NO_FATAL_FAILURE(killedAt());
        testsupport::arm_file_fault(testsupport::kSyncCall, 100000, testsupport::RenameFault::Fail, primary);
        ASSERT_NO_FATAL_FAILURE(expectSettled(expected));
        const int syncs = testsupport::disarm_file_fault();
        ASSERT_GE(syncs, 1) << "killed at step " << step;
        for (int k = 1; k <= syncs; ++k) {
            SCOPED_TRACE("killed at step " + std::to_string(step) + ", recovery sync " + std::to_string(k) +
                         " failing");
            ASSERT_NO_FATAL_FAILURE(killedAt());
            {
                const std::unique_ptr<PrimaryFolderLock> lock = PrimaryFolderLock::take(primary);
                ASSERT_TRUE(lock);
                testsupport::arm_file_fault(testsupport::kSyncCall, k, testsupport::RenameFault::Fail, primary);
                const StagingRecovery recovery = recover_staging(primary);
                EXPECT_GE(testsupport::disarm_file_fault(), k);
                EXPECT_TRUE(recovery.kept.empty());
                ASSERT_EQ(recovery.unfinished.size(), 1u);
                EXPECT_NE(recovery.unfinished[0].find("cannot write " + primary), std::string::npos)
                    << recovery.unfinished[0];
                EXPECT_EQ(staging_left(primary).size(), 1u);
                EXPECT_TRUE(oldProductKept());
            }
            ASSERT_NO_FATAL_FAILURE(expectSettled(expected));
        }
    }
}

// Decompress before any coverage: the baseline file holds the header alone and the
// analyst is asked to run the coverage; nothing is unpacked.
TEST_F(HoldmereTest, DecompressBeforeCoverageAsksForIt)
{
    Holdmere w(options());
    w.action(4)->trigger();
    EXPECT_EQ(testsupport::file_bytes(work / "p/SystemOutputBasep.txt"), "Time Bperp\r\n");
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text, "Please click on \"Data Coverage\" to select the images!");
    EXPECT_TRUE(prompter.questions.empty());

    set_param("processing_dir", "");
    w.action(1)->trigger();
    EXPECT_EQ(prompter.messages.back().text, "Please select the PathSlave!");
    EXPECT_FALSE(w.coverageRunning());
}

// Window basics: button indices, the log file format.
TEST_F(HoldmereTest, ButtonIndicesAndLogFile)
{
    Holdmere w(options());
    EXPECT_EQ(w.windowTitle(), "Wayfold");
    w.setButtonEnable(3, false);
    EXPECT_FALSE(w.action(4)->isEnabled());  // Decompress
    w.setButtonEnable(4, false);
    EXPECT_FALSE(w.action(3)->isEnabled());  // DEM
    for (int bad : {5, -1}) w.setButtonEnable(bad, false);
    for (int k : {0, 1, 2, 5}) EXPECT_TRUE(w.action(k)->isEnabled()) << k;

    w.setMessageBoxInfo("Title One", "first");
    w.appendShowText("second\nthird");
    const std::string log = testsupport::file_bytes(work / "p/HoldmereMessageBoxInfo.log");
    EXPECT_TRUE(std::regex_match(
        log, std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  : first\r\n\\d{4}-\\d\\d-\\d\\d "
                        "\\d\\d:\\d\\d:\\d\\d  : second\nthird\r\n")))
        << log;

    // The chart's home button sets the baseline axis to -200..200 with no graph at all.
    w.findChild<QPushButton*>("btn_widget_home")->click();
    EXPECT_EQ(w.chart()->yAxis->range().lower, -200);
    EXPECT_EQ(w.chart()->yAxis->range().upper, 200);
}

#include "holdmere_test.moc"
