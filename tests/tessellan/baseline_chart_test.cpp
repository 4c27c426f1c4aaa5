// The pair table's baseline chart in the Tessellan window (offscreen): lines from the
// baseline file, the sort by a header click, a line click selecting its row, the
// questions when the file is missing or lacks a date, and the rebuild of the file from
// a generated project.
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <qcustomplot.h>
#include <regex>

#include "desktop/baseline_rebuild.h"
#include "foundation/platform.h"
#include "tessellan/window_fixture.h"
#include "tests/generated_stack.h"

namespace fs = std::filesystem;

namespace {

// Local midnight of a date in a zone 5 h 30 min east of UTC without summer time, where
// the test runs: UTC midnight minus 19800 s.
constexpr const char* kZone = "IST-5:30";
double local_midnight(int year, int month, int day)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    return static_cast<double>(timegm(&t)) - 19800.0;
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

class BaselineChartTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        savedZone = std::getenv("TZ") ? std::getenv("TZ") : "";
        setenv("TZ", kZone, 1);
        tzset();
        primary = home / "primary";
        fs::create_directories(primary);
        set_param("masterdata_dir", primary);
    }
    void TearDown() override
    {
        if (savedZone.empty())
            unsetenv("TZ");
        else
            setenv("TZ", savedZone.c_str(), 1);
        tzset();
        set_param("masterdata_dir", "");
    }
    void addRows(Tessellan& w, const std::vector<std::vector<std::string>>& rows)
    {
        for (const auto& r : rows) emit w.hub()->addTableWidget(-1, r);
    }
    static QCustomPlot* chart(Tessellan& w) { return child<QCustomPlot>(w, "widget_baseline"); }
    static QTableWidget* table(Tessellan& w) { return child<QTableWidget>(w, "tableWidget_result"); }
    // The dates of each line: its two keys.
    static std::vector<std::pair<double, double>> lineKeys(Tessellan& w)
    {
        std::vector<std::pair<double, double>> keys;
        QCustomPlot* c = chart(w);
        for (int g = 0; g < c->graphCount(); ++g) {
            auto it = c->graph(g)->data()->constBegin();
            keys.push_back({it->key, (it + 1)->key});
        }
        return keys;
    }

    std::string savedZone, primary;
};

} // namespace

TEST_F(BaselineChartTest, LinesFromTheBaselineFile)
{
    // 20200113 stands twice (the later value counts); a line without a blank is skipped.
    write_file(primary + "/SystemOutputBasep.txt",
               "Time Bperp\r\n20200101 0.00\r\n20200113 40.00\r\n20200125 -12.50\r\n20200113 35.25\r\nbroken\r\n");
    auto w = makeWindow();
    addRows(*w, {{"20200101", "20200113", "35.25", "12"},
                 {"20200101", "20200125", "-12.50", "24"},
                 {"20200113", "20200125", "47.75", "12"}});
    child<QPushButton>(*w, "btn_ShowBaseline")->click();

    EXPECT_EQ(child<QTabWidget>(*w, "tabWidget")->currentIndex(), 2);
    EXPECT_TRUE(prompter.questions.empty());
    EXPECT_TRUE(prompter.messages.empty());
    QCustomPlot* c = chart(*w);
    ASSERT_EQ(c->graphCount(), 3);
    const double d0101 = local_midnight(2020, 1, 1), d0113 = local_midnight(2020, 1, 13),
                 d0125 = local_midnight(2020, 1, 25);
    const struct {
        double key1, key2, value1, value2;
    } expected[] = {{d0101, d0113, 0.0, 35.25}, {d0101, d0125, 0.0, -12.5}, {d0113, d0125, 35.25, -12.5}};
    for (int g = 0; g < 3; ++g) {
        SCOPED_TRACE(g);
        QCPGraph* graph = c->graph(g);
        EXPECT_EQ(graph->name(), QString("Graph %1").arg(g + 1));
        ASSERT_EQ(graph->dataCount(), 2);
        auto p = graph->data()->constBegin();
        EXPECT_EQ(p->key, expected[g].key1);
        EXPECT_EQ(p->value, expected[g].value1);
        ++p;
        EXPECT_EQ(p->key, expected[g].key2);
        EXPECT_EQ(p->value, expected[g].value2);
        EXPECT_EQ(graph->pen().color(), QColor(Qt::green));
        EXPECT_EQ(graph->pen().width(), 2);
        EXPECT_EQ(graph->selectionDecorator()->pen().color(), QColor(Qt::magenta));
    }
    // The axes hold every line.
    EXPECT_LE(c->xAxis->range().lower, d0101);
    EXPECT_GE(c->xAxis->range().upper, d0125);
    EXPECT_LE(c->yAxis->range().lower, -12.5);
    EXPECT_GE(c->yAxis->range().upper, 35.25);

    // A click on the third line selects the third row and says so.
    emit c->plottableClick(c->graph(2), 0, nullptr);
    ASSERT_EQ(table(*w)->selectedRanges().size(), 1);
    EXPECT_EQ(table(*w)->selectedRanges()[0].topRow(), 2);
    EXPECT_EQ(table(*w)->selectedRanges()[0].bottomRow(), 2);
    EXPECT_EQ(w->statusBar()->currentMessage(), "Row 3 in the table is selected");

    // Rows selected while "Show" is the current tab highlight their lines whole.
    table(*w)->clearSelection();
    table(*w)->setSelectionMode(QAbstractItemView::MultiSelection);
    table(*w)->selectRow(0);
    table(*w)->selectRow(2);
    emit table(*w)->itemPressed(table(*w)->item(2, 0));
    EXPECT_TRUE(c->graph(0)->selected());
    EXPECT_FALSE(c->graph(1)->selected());
    EXPECT_EQ(c->graph(2)->selection(), QCPDataSelection(QCPDataRange(0, 2)));
    // On the "Edit" tab a press leaves the chart alone.
    c->deselectAll();
    child<QTabWidget>(*w, "tabWidget_showOrEdit")->setCurrentIndex(0);
    emit table(*w)->itemPressed(table(*w)->item(2, 0));
    EXPECT_FALSE(c->graph(2)->selected());

    // An empty table clears the chart.
    table(*w)->setRowCount(0);
    child<QPushButton>(*w, "btn_ShowBaseline")->click();
    EXPECT_EQ(c->graphCount(), 0);
}

TEST_F(BaselineChartTest, HeaderClicksSortAscendingAndDescendingInTurn)
{
    write_file(primary + "/SystemOutputBasep.txt",
               "Time Bperp\r\n20200101 0.00\r\n20200113 35.25\r\n20200125 -12.50\r\n");
    auto w = makeWindow();
    addRows(*w, {{"20200113", "20200125", "47.75", "12"},
                 {"20200101", "20200125", "-12.50", "24"},
                 {"20200101", "20200113", "35.25", "12"}});
    QHeaderView* header = table(*w)->horizontalHeader();
    const double d0101 = local_midnight(2020, 1, 1), d0113 = local_midnight(2020, 1, 13),
                 d0125 = local_midnight(2020, 1, 25);
    const QString up = QString::fromUtf8("\U0001F53C"), down = QString::fromUtf8("\U0001F53D");
    const struct {
        int column;
        QString label;
        std::vector<std::pair<double, double>> lines;  // after the click, in row order
    } clicks[] = {
        {0, "Primary" + up, {{d0101, d0125}, {d0101, d0113}, {d0113, d0125}}},
        {0, "Primary" + down, {{d0113, d0125}, {d0101, d0125}, {d0101, d0113}}},
        {3, "Time Diff" + up, {{d0113, d0125}, {d0101, d0113}, {d0101, d0125}}},
        {2, "Baseline" + down, {{d0113, d0125}, {d0101, d0113}, {d0101, d0125}}},
    };
    for (const auto& click : clicks) {
        SCOPED_TRACE(click.label.toStdString());
        emit header->sectionClicked(click.column);
        EXPECT_EQ(table(*w)->horizontalHeaderItem(click.column)->text(), click.label);
        for (int c = 0; c < 4; ++c)
            if (c != click.column)
                EXPECT_FALSE(table(*w)->horizontalHeaderItem(c)->text().contains(up) ||
                             table(*w)->horizontalHeaderItem(c)->text().contains(down));
        // The chart is redrawn in the new row order.
        EXPECT_EQ(lineKeys(*w), click.lines);
    }
}

TEST_F(BaselineChartTest, MissingFileOrDateOffersTheRebuild)
{
    auto w = makeWindow();  // no project: nothing can be rebuilt
    addRows(*w, {{"20200101", "20200113", "35.25", "12"}, {"20200101", "20200206", "1.00", "36"}});

    // No file: the open-failed question; Yes without a writable project says so.
    prompter.answers = {QMessageBox::Yes};
    child<QPushButton>(*w, "btn_ShowBaseline")->click();
    ASSERT_EQ(prompter.questionTexts.size(), 1u);
    EXPECT_EQ(prompter.questionTexts[0],
              QString::fromStdString(primary) +
                  "/SystemOutputBasep.txt--Open failed, you can try to update the baseline file. \nUpdate?");
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text, "Please open a project or \n build a new project by Wayfold!");

    // The file lacks the second row's date: the first line stays, the question comes
    // for row 2, and Yes starts the rebuild at once, whose error is shown.
    write_file(primary + "/SystemOutputBasep.txt", "Time Bperp\r\n20200101 0.00\r\n20200113 35.25\r\n");
    prompter.answers = {QMessageBox::No};
    child<QPushButton>(*w, "btn_ShowBaseline")->click();
    EXPECT_EQ(chart(*w)->graphCount(), 1);
    ASSERT_EQ(prompter.questionTexts.size(), 2u);
    EXPECT_EQ(prompter.questionTexts[1], "The time value in the 2 line doesn't exist! Please check!\nIf the input is "
                                         "correct, you can try to update the baseline file. \nUpdate?");
    prompter.answers = {QMessageBox::Yes};
    prompter.messages.clear();
    child<QPushButton>(*w, "btn_ShowBaseline")->click();
    ASSERT_TRUE(wait([&] { return !prompter.messages.empty(); }));
    EXPECT_EQ(prompter.messages[0].title, "Prompt");
    EXPECT_EQ(prompter.messages[0].text, "No folder found in masterdata_dir, processing_dir and processed_dir!");

    // A row without its dates (typed rows start empty): a message naming the row.
    table(*w)->insertRow(1);
    prompter.messages.clear();
    child<QPushButton>(*w, "btn_ShowBaseline")->click();
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text, "The value in the 2 line is invalid!\nPlease check!");
    EXPECT_TRUE(child<QPlainTextEdit>(*w, "plainTextEdit_Info")
                    ->toPlainText()
                    .contains("The value in the 2 line is invalid! Please check!"));
    EXPECT_EQ(chart(*w)->graphCount(), 1);
}

// ---- the rebuild on a generated project ------------------------------------------------

namespace {

s1sim::SimConfig metadata_only_stack()
{
    s1sim::SimConfig c;
    c.dates = 4;
    c.write_slc = false;
    c.write_truth_rasters = false;
    return c;
}

// The generator gives each date's baseline at the scene centre; the rebuild measures it
// in the middle of IW1's first annotation, a few decimetres off.
constexpr double kBperpToleranceM = 0.6;

} // namespace

class BaselineRebuildTest : public WindowTest {
protected:
    static void SetUpTestSuite() { stack = new testsupport::GeneratedStack(metadata_only_stack()); }
    static void TearDownTestSuite()
    {
        delete stack;
        stack = nullptr;
    }
    void SetUp() override
    {
        WindowTest::SetUp();
        // primary: date 0; secondary: dates 2 and 3 and a folder that is no product;
        // processed: date 1.
        const auto& d = stack->truth.dates;
        for (const char* f : {"p", "s", "done"}) fs::create_directory(home / f);
        const auto copy_to = [&](int date, const std::string& folder) {
            fs::copy(d[date].safe_path, home / (folder + "/" + fs::path(d[date].safe_path).filename().string()),
                     fs::copy_options::recursive);
        };
        copy_to(0, "p");
        copy_to(2, "s");
        copy_to(3, "s");
        copy_to(1, "done");
        fs::create_directory(home / "s/notes");
        folders = {home / "p", home / "s", home / "done"};
    }
    // date and baseline text of each line after the header
    std::vector<std::pair<std::string, std::string>> fileLines() const
    {
        const std::string bytes = testsupport::file_bytes(home / "p/SystemOutputBasep.txt");
        std::vector<std::pair<std::string, std::string>> lines;
        const std::regex line("(\\d{8}) (-?\\d+\\.\\d\\d)\r\n");
        EXPECT_EQ(bytes.rfind("Time Bperp\r\n", 0), 0u) << bytes;
        std::string rest = bytes.substr(std::min<size_t>(bytes.size(), 12));
        std::smatch m;
        while (std::regex_search(rest, m, line, std::regex_constants::match_continuous)) {
            lines.push_back({m[1].str(), m[2].str()});
            rest = m.suffix().str();
        }
        EXPECT_TRUE(rest.empty()) << rest;
        return lines;
    }

    static testsupport::GeneratedStack* stack;
    BaselineFolders folders;
};

testsupport::GeneratedStack* BaselineRebuildTest::stack = nullptr;

TEST_F(BaselineRebuildTest, WritesEveryDateAgainstThePrimaryInFolderOrder)
{
    ExternalUI hub;
    QStringList log;
    QObject::connect(&hub, &ExternalUI::appendShowText, [&](const QString& text) { log << text; });
    updateBaselineFile(folders, &hub);
    const auto& d = stack->truth.dates;
    const auto lines = fileLines();
    const int order[] = {0, 2, 3, 1};
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].second, "0.00");
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(lines[k].first, d[order[k]].date);
        EXPECT_NEAR(std::stod(lines[k].second), d[order[k]].bperp_m, kBperpToleranceM);
    }
    EXPECT_TRUE(is_hidden(home / "p/SystemOutputBasep.txt"));
    ASSERT_EQ(log.size(), 5);  // one line per acquisition, then the end
    EXPECT_TRUE(log[1].startsWith(QString::fromStdString(d[2].date)));
    EXPECT_EQ(log.back(), "SystemOutputBasep.txt update completed, please try again!");
}

TEST_F(BaselineRebuildTest, StopsWithTheReasonAndKeepsTheOldFile)
{
    write_file(home / "p/SystemOutputBasep.txt", "Time Bperp\r\n20200101 0.00\r\n");
    const auto& d = stack->truth.dates;
    // A product whose annotation folder holds only a folder.
    const std::string broken = home / ("s/" + fs::path(d[3].safe_path).filename().string());
    fs::remove_all(broken + "/annotation");
    fs::create_directories(broken + "/annotation/calibration");
    try {
        updateBaselineFile(folders, nullptr);
        ADD_FAILURE() << "no error";
    } catch (const ProcError& e) {
        EXPECT_EQ(std::string(e.what()), "Not enough xml files found in folder:\n" + broken +
                                             "\n\nPlease check if the input parameters are incorrect.\n");
    }
    EXPECT_EQ(testsupport::file_bytes(home / "p/SystemOutputBasep.txt"), "Time Bperp\r\n20200101 0.00\r\n");
}

// The window's flow: the file is missing, the user accepts the rebuild, the task writes
// it, and the next refresh draws the pairs.
TEST_F(BaselineRebuildTest, RefreshAfterTheRebuildDrawsThePairs)
{
    writeProject({{"masterdata_dir", q(folders.primary)},
                  {"processing_dir", q(folders.secondary)},
                  {"processed_dir", q(folders.processed)}});
    set_param("masterdata_dir", folders.primary);
    auto w = makeWindow();
    const auto& d = stack->truth.dates;
    emit w->hub()->addTableWidget(-1, {d[0].date, d[1].date, "0", "12"});
    prompter.answers = {QMessageBox::Yes};
    child<QPushButton>(*w, "btn_ShowBaseline")->click();
    auto* log = child<QPlainTextEdit>(*w, "plainTextEdit_Info");
    ASSERT_TRUE(wait([&] { return log->toPlainText().contains("SystemOutputBasep.txt update completed"); }));
    EXPECT_TRUE(prompter.messages.empty());
    child<QPushButton>(*w, "btn_ShowBaseline")->click();
    QCustomPlot* c = w->findChild<QCustomPlot*>("widget_baseline");
    ASSERT_EQ(c->graphCount(), 1);
    auto p = c->graph(0)->data()->constBegin();
    EXPECT_EQ(p->value, 0.0);
    EXPECT_NEAR((p + 1)->value, d[1].bperp_m, kBperpToleranceM);
    set_param("masterdata_dir", "");
}
