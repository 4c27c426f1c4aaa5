// Wayfold's acquisition dates for passes just after and just before midnight UTC: the
// baseline file, the export, the status bar and the baseline chart's tick labels give
// every product its own sensing date (UTC), whatever the machine's time zone. ctest
// runs this under a zone 14 h east of UTC (the whole suite's) and again 11 h west of it,
// where one pass or the other falls on another local date.
#include <QAction>
#include <QSettings>
#include <QStatusBar>
#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <qcustomplot.h>
#include <regex>

#include "apps/wayfold/coverage.h"
#include "apps/wayfold/holdmere.h"
#include "desktop/scripted_prompter.h"
#include "foundation/param_store.h"
#include "generated_stack.h"
#include "tests/wayfold/wait_until.h"

namespace fs = std::filesystem;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Two dates (metadata only) whose first line is `firstLine_s` after midnight UTC.
s1sim::SimConfig pass_at(double firstLine_s)
{
    s1sim::SimConfig c;
    c.dates = 2;
    c.first_line_time_s = firstLine_s;
    c.write_slc = false;
    c.write_truth_rasters = false;
    return c;
}

// Seconds since 1970 of a product's start as its name gives it: the date's UTC midnight
// plus the whole seconds of its earliest annotated burst start.
double truth_start_seconds(const s1sim::DateTruth& d)
{
    double first = 1e30;
    for (const s1sim::SubswathTruth& s : d.subswaths) first = std::min(first, s.burst_start_s.front());
    std::tm t{};
    t.tm_year = std::stoi(d.date.substr(0, 4)) - 1900;
    t.tm_mon = std::stoi(d.date.substr(4, 2)) - 1;
    t.tm_mday = std::stoi(d.date.substr(6, 2));
    return static_cast<double>(timegm(&t)) + std::floor(first);
}

// yyyymmdd of the local calendar day of a count of seconds, by the C library.
std::string local_date(double seconds)
{
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_r(&t, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y%m%d", &local);
    return text;
}

class AcquisitionDates : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // 00:06:40 and 23:53:20 UTC: the earliest and latest first lines the generator
        // allows, minutes from midnight.
        early = new testsupport::GeneratedStack(pass_at(400.0));
        late = new testsupport::GeneratedStack(pass_at(86000.0));
    }
    static void TearDownTestSuite()
    {
        delete early;
        delete late;
        early = late = nullptr;
    }
    void TearDown() override
    {
        for (const char* k : {"zippath", "preciseOrbitDir", "DEMDir", "masterdata_dir", "processing_dir"})
            set_param(k, "");
    }

    static testsupport::GeneratedStack* early;
    static testsupport::GeneratedStack* late;
};
testsupport::GeneratedStack* AcquisitionDates::early = nullptr;
testsupport::GeneratedStack* AcquisitionDates::late = nullptr;

} // namespace

TEST_F(AcquisitionDates, AreTheProductsUtcDatesInEveryTimeZone)
{
    // The zone must move one of the passes to another local day, or a date taken in local
    // time would go unseen.
    const s1sim::DateTruth& earlyPrimary = early->truth.dates[0];
    const s1sim::DateTruth& latePrimary = late->truth.dates[0];
    ASSERT_TRUE(local_date(truth_start_seconds(earlyPrimary)) != earlyPrimary.date ||
                local_date(truth_start_seconds(latePrimary)) != latePrimary.date)
        << "the time zone in effect (TZ=" << (std::getenv("TZ") ? std::getenv("TZ") : "") << ") keeps passes at "
        << "00:06 and 23:53 UTC on their UTC dates; ctest sets a zone far from UTC (is tzdata installed?)";

    for (const testsupport::GeneratedStack* stack : {early, late}) {
        SCOPED_TRACE(stack == early ? "pass at 00:06 UTC" : "pass at 23:53 UTC");
        testsupport::TempDir work;
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, q(work.path()));
        for (const char* f : {"zips", "p", "s", "tmp"}) fs::create_directory(work / f);
        set_param("zippath", work / "zips");
        set_param("preciseOrbitDir", work / "tmp");
        set_param("DEMDir", work / "tmp");
        set_param("masterdata_dir", work / "p");
        set_param("processing_dir", work / "s");
        std::map<std::string, const s1sim::DateTruth*> byName;
        for (const s1sim::DateTruth& d : stack->truth.dates) {
            const std::string name = fs::path(d.safe_path).filename().string();
            fs::copy(d.safe_path, work / ("zips/" + name), fs::copy_options::recursive);
            byName[name] = &d;
        }

        ScriptedPrompter prompter;
        HoldmereOptions o;
        o.prompter = &prompter;
        o.loadMap = false;
        o.tempDir = q(work / "tmp");
        o.updateAddress = "http://127.0.0.1:9/update";
        Holdmere w(o);
        w.action(1)->trigger();
        ASSERT_TRUE(wait_until([&] { return !w.coverageRunning(); }));
        ASSERT_TRUE(prompter.messages.empty()) << prompter.messages[0].text.toStdString();
        const AcquisitionList& list = w.acquisitions();
        const std::size_t n = stack->truth.dates.size();
        ASSERT_EQ(list.areaScopes.size(), n);
        ASSERT_EQ(list.acquisitionTimes.size(), n);
        std::vector<const s1sim::DateTruth*> truth;
        for (const AreaScope& a : list.areaScopes) {
            ASSERT_TRUE(byName.count(a.name)) << a.name;
            truth.push_back(byName[a.name]);
        }

        // The times: each product's start in UTC.
        for (std::size_t k = 0; k < n; ++k)
            EXPECT_EQ(list.acquisitionTimes[k], truth_start_seconds(*truth[k])) << k;

        // The baseline file Decompress writes, and the export, in list order.
        write_project_baseline_file(work / "p", list);
        std::string fileLines = "Time Bperp\r\n", exportLines = "Num\tTime\t\tBperp\r\n";
        for (std::size_t k = 0; k < n; ++k) {
            fileLines += truth[k]->date + " -?\\d+\\.\\d\\d\r\n";
            exportLines += std::to_string(k + 1) + "\t" + truth[k]->date + "\t\t-?\\d+\\.\\d\\d\r\n";
        }
        const std::string file = testsupport::file_bytes(work / "p/SystemOutputBasep.txt");
        EXPECT_TRUE(std::regex_match(file, std::regex(fileLines))) << file;
        prompter.paths = {q(work / "export.txt")};
        w.action(5)->trigger();
        const std::string exported = testsupport::file_bytes(work / "export.txt");
        EXPECT_TRUE(std::regex_match(exported, std::regex(exportLines))) << exported;

        // A point picked on the chart names its date; the chart's tick labels within a
        // minute of a pass show the pass's date.
        QCustomPlot& chart = *w.chart();
        chart.setViewport(QRect(0, 0, 600, 400));
        for (std::size_t k = 0; k < n; ++k) {
            const std::string& date = truth[k]->date;
            SCOPED_TRACE(date);
            w.graphClicked(chart.graph(static_cast<int>(k)), 0);
            EXPECT_EQ(w.statusBar()->currentMessage().toStdString(),
                      "Selected time " + date.substr(0, 4) + "-" + date.substr(4, 2) + "-" + date.substr(6, 2));
            const double t = truth_start_seconds(*truth[k]);
            chart.xAxis->setRange(t - 60, t + 60);
            chart.replot();
            const QVector<QString> labels = chart.xAxis->tickVectorLabels();
            ASSERT_FALSE(labels.isEmpty());
            for (const QString& label : labels)
                EXPECT_EQ(label.toStdString(), date.substr(6, 2) + " " + date.substr(4, 2) + "\n" + date.substr(0, 4));
        }
    }
}
