// Vartrance's PS display and export tasks from the window, on processing of the test's
// own: the first "Convert" shows, the second exports what the display prepared; a failed
// display leaves nothing to export; the PS polygon is taken when the display starts and
// reaches the export in longitude/latitude; the error texts of the two tasks.
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTcpServer>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <qcustomplot.h>

#include "apps/vartrance/vartrance.h"
#include "desktop/report_slots.h"
#include "desktop/scripted_prompter.h"
#include "foundation/external_ui.h"
#include "foundation/files.h"
#include "foundation/gdal_image.h"
#include "foundation/param_store.h"
#include "foundation/proc_error.h"
#include "test_support.h"

namespace {

// A 4 x 6 geocoded grid at 40 N, 10 E, 0.01 degree cells; coherence 0.9 in column 4 of
// every row, 0.2 elsewhere; amplitude 1.
constexpr int kRows = 4, kCols = 6;
constexpr double kLatMax = 40.0, kLonMin = 10.0, kStep = 0.01;

void write_map(const std::string& path, float value, float candidateValue)
{
    matrix<real4> m(kRows, kCols);
    for (int i = 0; i < kRows; ++i)
        for (int j = 0; j < kCols; ++j) m[i][j] = j == 4 ? candidateValue : value;
    GdalImage image;
    image.create(path, 102, kCols, kRows);
    image.writeBlock(0, 0, kCols, kRows, m);
    image.close();
}

struct Export {
    std::string stampsDir;
    float threshold = -1;
    std::vector<GeoPoint> polygon;
    std::vector<std::string> pairs;
};

// Processing that records its calls. The preparation reads the pair-list file the task
// has just written; it can be held at a gate.
struct FakeProcessing {
    std::atomic<int> prepares{0}, radarCodes{0}, extents{0}, meanMaps{0};
    std::vector<Export> exports;
    std::mutex mutex;
    std::condition_variable cv;
    bool open = true;
    std::atomic<bool> failMeanMaps{false}, throwOther{false};

    void close()
    {
        std::lock_guard<std::mutex> l(mutex);
        open = false;
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> l(mutex);
            open = true;
        }
        cv.notify_all();
    }
    VartranceServices services()
    {
        VartranceServices s;
        s.require_folder = [](const std::string& key, const std::string& path) {
            if (path.empty()) throw ProcError("Please select the corresponding path of \"" + key + "\"");
            QDir().mkpath(QString::fromStdString(path));
        };
        s.load_intf_pairs = [](ExternalUI*) {};
        s.load_master_bursts = [](ExternalUI*) {};
        s.prepare_master_geometry = [this](PsExportState& st, ExternalUI*) {
            {
                std::unique_lock<std::mutex> l(mutex);
                cv.wait(l, [this] { return open; });
            }
            ++prepares;
            if (throwOther) throw 7;
            std::vector<std::string> lines;
            check_intf_table(get_param("outputIntfList_dir") + "/IntfListFormatConvert.txt", lines);
            st.pairNames = lines;
            st.outputDir = get_param("output_dir");
            st.outputIntfListDir = get_param("outputIntfList_dir");
        };
        s.radar_code_dem = [this](const PsExportState&, const std::string&) { ++radarCodes; };
        s.ps_grid_extent = [this](const PsExportState&, PsGridExtent& e) {
            ++extents;
            e.latMax = kLatMax, e.lonMin = kLonMin, e.latStep = kStep, e.lonStep = kStep;
        };
        s.compute_mean_maps = [this](const PsExportState&, const std::string& dir, PsGridExtent& e, ExternalUI*) {
            ++meanMaps;
            if (failMeanMaps) throw std::runtime_error("mean maps failed");
            write_map(dir + "/meanCOH_geocode.tif", 0.2f, 0.9f);
            write_map(dir + "/meanAMP_geocode.tif", 1.0f, 1.0f);
            e.latMax = kLatMax, e.lonMin = kLonMin, e.latStep = kStep, e.lonStep = kStep;
        };
        s.export_stamps = [this](const PsExportState& st, const std::string& dir, float threshold,
                                 const std::vector<GeoPoint>& polygon, ExternalUI*) {
            std::lock_guard<std::mutex> l(mutex);
            exports.push_back({dir, threshold, polygon, st.pairNames});
        };
        return s;
    }
    size_t exportCount()
    {
        std::lock_guard<std::mutex> l(mutex);
        return exports.size();
    }
};

quint16 closed_port()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

class PsTasksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(home.path()));
        VartranceOptions options;
        options.services = fake.services();
        options.prompter = &prompter;
        options.loadMap = false;
        options.updateAddress = QString("http://127.0.0.1:%1/").arg(closed_port());
        w = std::make_unique<Vartrance>(options);
        set_param("output_dir", home / "out");
        set_param("outputIntfList_dir", home / "intf");
        set_param("outputStamps_dir", home / "stamps");
        set_param("masterdata_dir", home / "primary");
        emit w->hub()->addTableWidget(-1, {"20200101", "20200113", "1.0", "12"});
        emit w->hub()->addTableWidget(-1, {"20200101", "20200125", "2.0", "24"});
        QTest::qWait(20);
    }
    template <class W>
    W* child(const char* name)
    {
        W* c = w->findChild<W*>(name);
        if (!c) throw std::logic_error(std::string("no widget ") + name);
        return c;
    }
    bool idle()
    {
        return child<QPushButton>("btn_runProc")->isEnabled() && child<QPushButton>("btn_ShowPS")->isEnabled();
    }
    static bool wait(const std::function<bool()>& cond) { return QTest::qWaitFor(cond, 10000); }
    QString log() { return child<QPlainTextEdit>("plainTextEdit_Info")->toPlainText(); }
    // Runs a PS display and waits for its end.
    void showPs()
    {
        const int before = log().count("PS point drawing is completed. ") + int(prompter.messages.size());
        w->on_btn_ShowPS_clicked();
        ASSERT_TRUE(wait([&] {
            return log().count("PS point drawing is completed. ") + int(prompter.messages.size()) > before && idle();
        }));
    }
    QCPColorMap* psMap()
    {
        auto* plot = child<QCustomPlot>("widget");
        for (int i = 0; i < plot->plottableCount(); ++i)
            if (auto* m = qobject_cast<QCPColorMap*>(plot->plottable(i))) return m;
        return nullptr;
    }

    testsupport::TempDir home;
    ScriptedPrompter prompter;
    FakeProcessing fake;
    std::unique_ptr<Vartrance> w;
};

} // namespace

TEST_F(PsTasksTest, FirstConvertShowsTheCandidatesAndTheSecondExportsThem)
{
    w->on_btn_runProc_clicked();
    ASSERT_TRUE(wait([&] { return log().contains("Press button \"Convert\" to start the Conversion.\n") && idle(); }));
    EXPECT_EQ(fake.exportCount(), 0u);
    EXPECT_EQ(fake.prepares, 1);
    EXPECT_EQ(fake.radarCodes, 1);
    EXPECT_EQ(fake.meanMaps, 1);  // no geocoded maps yet: they are computed
    EXPECT_TRUE(log().contains("2 valid intf pairs found!"));
    EXPECT_EQ(child<QTabWidget>("tabWidget")->currentIndex(), 1);
    EXPECT_EQ(testsupport::file_bytes(home / "intf/IntfListFormatConvert.txt"),
              "20200101-20200113\r\n20200101-20200125\r\n");
    // The picture: the candidate column 4 and the corner cell at the top of the scale.
    QCPColorMap* map = psMap();
    ASSERT_EQ(map->data()->keySize(), kCols);
    const double psValue = 2.5 / 0.9;
    EXPECT_NEAR(map->data()->cell(4, 2), psValue, 1e-5);
    EXPECT_NEAR(map->data()->cell(0, 0), psValue, 1e-5);
    EXPECT_NEAR(map->data()->cell(2, 2), 1.0, 1e-6);

    // The threshold changed after the display does not reach the export.
    child<QLineEdit>("lineEdit_coh_thres")->setText("0.95");
    w->on_btn_runProc_clicked();
    ASSERT_TRUE(wait([&] { return fake.exportCount() == 1 && idle(); }));
    ASSERT_TRUE(wait([&] { return !prompter.messages.empty(); }));
    EXPECT_EQ(prompter.messages.back().text, "Processing completed!");
    EXPECT_EQ(fake.exports[0].threshold, 0.5f);
    EXPECT_EQ(fake.exports[0].stampsDir, home / "stamps");
    EXPECT_EQ(fake.exports[0].pairs, (std::vector<std::string>{"20200101-20200113", "20200101-20200125"}));
    EXPECT_TRUE(fake.exports[0].polygon.empty());

    // A second display reuses the geocoded maps and only recomputes their grid; a
    // threshold of letters is 0.
    child<QLineEdit>("lineEdit_coh_thres")->setText("abc");
    showPs();
    EXPECT_EQ(fake.meanMaps, 1);
    EXPECT_EQ(fake.extents, 1);
    EXPECT_EQ(w->lastPsDisplay().cohThreshold, 0.0f);

    // Another output folder: the next "Convert" displays again instead of exporting.
    set_param("output_dir", home / "out2");
    w->on_btn_runProc_clicked();
    ASSERT_TRUE(wait([&] { return fake.prepares == 3 && idle(); }));
    QTest::qWait(50);
    EXPECT_EQ(fake.exportCount(), 1u);
}

// Geocoded mean maps a crash cut short are not used again: both are computed again, and
// the log names the map and why.
TEST_F(PsTasksTest, AMeanMapCutShortIsComputedAgain)
{
    showPs();
    ASSERT_EQ(fake.meanMaps, 1);
    const std::string amp = home / "intf/meanAMP_geocode.tif";
    std::filesystem::resize_file(amp, std::filesystem::file_size(amp) / 2);
    showPs();
    EXPECT_TRUE(prompter.messages.empty());
    EXPECT_EQ(fake.meanMaps, 2);
    EXPECT_EQ(fake.extents, 0);
    const QStringList lines = log().split('\n');
    const auto named = std::find_if(lines.begin(), lines.end(), [](const QString& l) {
        return l.startsWith("meanAMP_geocode.tif: it ") && l.endsWith(", the mean maps are computed again");
    });
    EXPECT_NE(named, lines.end()) << log().toStdString();
    // The picture of the maps made again: the candidates of column 4 at the top of the scale.
    QCPColorMap* map = psMap();
    ASSERT_EQ(map->data()->keySize(), kCols);
    EXPECT_NEAR(map->data()->cell(4, 2), 2.5 / 0.9, 1e-5);
    EXPECT_NEAR(map->data()->cell(2, 2), 1.0, 1e-6);
}

TEST_F(PsTasksTest, FailedDisplayLeavesNothingToExport)
{
    showPs();
    ASSERT_TRUE(w->lastPsDisplay().valid);
    // The geocoded maps go missing and cannot be computed: the display fails after the
    // primary geometry was prepared.
    std::remove((home / "intf/meanAMP_geocode.tif").c_str());
    fake.failMeanMaps = true;
    showPs();
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].title, "Prompt");
    EXPECT_EQ(prompter.messages[0].text, "mean maps failed\n\nPlease check if the input parameters are incorrect.");
    EXPECT_FALSE(w->lastPsDisplay().valid);
    EXPECT_EQ(w->findChild<CaptionProgressBar*>()->text(), "PS point drawing failed 100%");

    // "Convert" now runs the display again rather than exporting a half-prepared state.
    const int prepares = fake.prepares;
    w->on_btn_runProc_clicked();
    ASSERT_TRUE(wait([&] { return fake.prepares == prepares + 1 && prompter.messages.size() == 2 && idle(); }));
    EXPECT_EQ(fake.exportCount(), 0u);

    // The fixed texts of the two tasks for anything that is no exception.
    fake.throwOther = true;
    showPs();
    EXPECT_EQ(prompter.messages.back().text, "on_btn_ShowBaseline_clicked\nPlease check the log file.");
    set_param("outputStamps_dir", "");
    prompter.messages.clear();
    w->on_btn_runProc_clicked();
    ASSERT_TRUE(wait([&] { return !prompter.messages.empty() && idle(); }));
    EXPECT_EQ(prompter.messages[0].text, "Please select the corresponding path of \"outputStamps_dir\"");
    auto* progress = w->findChild<CaptionProgressBar*>();
    EXPECT_TRUE(wait([&] { return progress->text() == "Processing failed! 100%"; })) << progress->text().toStdString();
}

TEST_F(PsTasksTest, PolygonIsTakenAtTheStartAndExportedInLongitudeLatitude)
{
    showPs();
    auto* plot = child<QCustomPlot>("widget");
    plot->resize(600, 400);
    plot->xAxis->setRange(0, kCols);
    plot->yAxis->setRange(0, kRows);
    plot->replot();
    const QRect rect = plot->axisRect()->rect();
    auto pixel = [&](double column, double row) {
        return QPoint(int(plot->xAxis->coordToPixel(column)), int(plot->yAxis->coordToPixel(row)));
    };
    // A triangle around column 4 of rows 0 and 1 only.
    child<QPushButton>("btn_SetPSPolygon")->click();
    for (const QPoint& p : {pixel(3.0, -0.5), pixel(5.5, -0.5), pixel(4.6, 2.4)})
        QTest::mouseClick(plot, Qt::LeftButton, Qt::NoModifier, p);
    ASSERT_TRUE(rect.contains(pixel(4.6, 2.4)));
    const std::vector<GeoPoint> drawn = w->psPolygon();
    ASSERT_EQ(drawn.size(), 3u);

    // "Done" starts a display held at its preparation; "PS" is disabled meanwhile, and a
    // new polygon started now does not reach the display already running.
    fake.close();
    child<QPushButton>("btn_SetPSPolygon")->click();
    ASSERT_TRUE(wait([&] { return !child<QPushButton>("btn_ShowPS")->isEnabled(); }));
    w->on_btn_ShowPS_clicked();  // refused while the display runs
    w->on_btn_SetPSPolygon_clicked();
    EXPECT_TRUE(w->psPolygon().empty());
    fake.release();
    ASSERT_TRUE(wait([&] { return idle() && fake.prepares == 2; }));
    QTest::qWait(100);
    EXPECT_EQ(fake.prepares, 2);

    const PsDisplayResult r = w->lastPsDisplay();
    ASSERT_EQ(r.psPolygonGeo.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_NEAR(r.psPolygonGeo[k].lon, kLonMin + float(drawn[k].lon) * kStep, 1e-5);
        EXPECT_NEAR(r.psPolygonGeo[k].lat, kLatMax - float(drawn[k].lat) * kStep, 1e-5);
    }
    // Only the candidates inside the triangle are left (and the corner cell).
    QCPColorMap* map = psMap();
    const double psValue = 2.5 / 0.9;
    EXPECT_NEAR(map->data()->cell(4, 0), psValue, 1e-5);
    EXPECT_NEAR(map->data()->cell(4, 1), psValue, 1e-5);
    EXPECT_NEAR(map->data()->cell(4, 2), 1.0, 1e-6);
    EXPECT_NEAR(map->data()->cell(4, 3), 1.0, 1e-6);

    w->on_btn_runProc_clicked();
    ASSERT_TRUE(wait([&] { return fake.exportCount() == 1; }));
    EXPECT_EQ(fake.exports[0].polygon.size(), 3u);
}

TEST_F(PsTasksTest, ClosingWhileADisplayWorksIsSafe)
{
    fake.close();
    w->on_btn_ShowPS_clicked();
    ASSERT_TRUE(wait([&] { return !idle(); }));
    prompter.answers = {QMessageBox::Yes};
    ASSERT_TRUE(w->close());
    w.reset();  // the display is still held at its preparation
    fake.release();
    ASSERT_TRUE(wait([&] { return fake.meanMaps == 1; }));
    QTest::qWait(200);  // the task ends; its reports reach no window
    EXPECT_TRUE(prompter.messages.empty());
}
