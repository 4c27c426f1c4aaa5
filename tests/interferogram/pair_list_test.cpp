// Pair list: time-window and list-file modes on a synthetic stack with Coregan's burst
// metadata, the table rows with their colouring, and the hidden IntfList.txt.
#include <gtest/gtest.h>

#include <QColor>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/external_ui.h"
#include "foundation/param_store.h"
#include "foundation/platform.h"
#include "interferogram/pair_list.h"
#include "tests/generated_stack.h"
#include "tests/interferogram/burst_tree.h"
#include "tests/test_support.h"

namespace {

using Row = std::vector<std::string>;

// Tests that build_intf_list turns the parameter store into interferometric pairs, shows them as
// table rows, colours rows for existing pair folders and writes a hidden IntfList.txt, in both
// time-window and list-file modes, and that it reports each failure. Recorder subscribes to the
// ExternalUI signals and keeps the clears, appended rows, row colours and log text it receives, so
// each test can inspect the table afterwards. The fixture generates one four-date stack with its
// burst tree once per suite, shared by all tests. SetUp gives each test a fresh list folder and a
// default time window of 1 to 30 days, so the tests can run in any order.
struct Recorder {
    int clears = 0;
    std::vector<Row> rows;
    std::vector<std::pair<int, QColor>> colours;
    std::vector<std::string> log;
    explicit Recorder(ExternalUI& ui)
    {
        // A clear empties the recorded rows, so rows holds only what came after the last clear,
        // while clears counts how many clears there were.
        QObject::connect(&ui, &ExternalUI::clearTableWidget, [this] { ++clears, rows.clear(); });
        QObject::connect(&ui, &ExternalUI::addTableWidget, [this](int row, std::vector<std::string> r) {
            // Every row is expected to be appended at the end, which the signal expresses as index
            // -1.
            EXPECT_EQ(row, -1);
            rows.push_back(r);
        });
        QObject::connect(&ui, &ExternalUI::setTableWidgetRowColor,
                         [this](int row, QColor c) { colours.push_back({row, c}); });
        QObject::connect(&ui, &ExternalUI::appendShowText, [this](QString t) { log.push_back(t.toStdString()); });
    }
};

std::string slurp(const std::string& path)
{
    // Binary mode keeps the CR LF line ends intact, so the comparisons below see the exact bytes.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class PairList : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Building the stack and burst tree is costly, so it is done once for the whole suite, not
        // once per test.
        const s1sim::SimConfig c = inttest::metadata_stack(4);
        stack_ = std::make_unique<testsupport::GeneratedStack>(c);
        inttest::write_burst_tree(stack_->truth, stack_->dir / "out", 0, 0);
    }
    static void TearDownTestSuite() { stack_.reset(); }
    void SetUp() override
    {
        // The counter gives each test its own pairs_N folder, so pair folders and IntfList.txt
        // from an earlier test never show up in a later one.
        list_ = stack_->dir / ("pairs_" + std::to_string(++run_));
        std::filesystem::create_directories(list_);
        set_param("masterdata_dir", stack_->truth.primary_dir);
        set_param("output_dir", stack_->dir / "out");
        set_param("outputIntfList_dir", list_);
        set_param("preciseOrbitDir", stack_->truth.orbit_dir);
        set_param("useDatethrs", "1");
        set_param("datethrs1", "1");
        set_param("datethrs2", "30");
        set_param("intf_list_path", "");
    }
    static std::string date(int d) { return stack_->truth.dates[d].date; }
    static double bperp(int d) { return stack_->truth.dates[d].bperp_m; }

    static std::unique_ptr<testsupport::GeneratedStack> stack_;
    static int run_;
    std::string list_;
};
std::unique_ptr<testsupport::GeneratedStack> PairList::stack_;
int PairList::run_ = 0;

TEST_F(PairList, TimeWindowRowsColouringAndHiddenListFile)
{
    // Pre-existing folders: one pair inside the window, one outside it, a dot-folder, and one
    // whose two parts are not dates.
    for (const std::string& f : {date(0) + "-" + date(1), date(0) + "-" + date(3), std::string(".Temp"),
                                 std::string("abc-def")})
        std::filesystem::create_directories(list_ + "/" + f);
    ExternalUI ui;
    Recorder rec(ui);
    build_intf_list(&ui);

    // Pairs of at most 30 days among four dates 12 days apart, ordered by first date.
    const std::vector<std::pair<int, int>> expected = {{0, 1}, {0, 2}, {1, 2}, {1, 3}, {2, 3}};
    EXPECT_EQ(rec.clears, 1);
    // The two extra rows come from the 0-3 and abc-def folders, which match none of the listed
    // pairs.
    ASSERT_EQ(rec.rows.size(), expected.size() + 2);
    for (std::size_t k = 0; k < expected.size(); ++k) {
        const auto [a, b] = expected[k];
        const Row& row = rec.rows[k];
        EXPECT_EQ(row[0], date(a));
        EXPECT_EQ(row[1], date(b));
        // The dates are 12 days apart, so for example pair (1, 3) has a separation of 24 days.
        EXPECT_EQ(row[3], std::to_string(12 * (b - a)));
        // The generator's baselines are recorded at the scene centre; the pair list
        // measures at the first IW1 burst, a few tenths of a metre away.
        EXPECT_NEAR(std::atof(row[2].c_str()), bperp(b) - bperp(a), 1.0) << row[2];
        // Counting from the '.', the text has three characters, for example "12.34": size 5 minus
        // position 2 gives 3.
        EXPECT_EQ(row[2].size() - row[2].find('.'), 3u) << "two decimals";
    }
    // Folders: the pair in the list colours its row; the pair not in the list and the
    // folder whose parts are not dates add rows; ".Temp" changes nothing.
    EXPECT_EQ(rec.rows[5], (Row{date(0), date(3), "-", "36"}));
    EXPECT_EQ(rec.rows[6], (Row{"abc", "def", "-", "0"}));
    const QColor green(0, 255, 0, 60);
    // Three colours: row 0 for the listed pair 0-1, plus one for each of the two appended folder
    // rows.
    ASSERT_EQ(rec.colours.size(), 3u);
    EXPECT_EQ(rec.colours[0], std::make_pair(0, green));
    EXPECT_EQ(rec.colours[1], std::make_pair(-1, green));
    EXPECT_EQ(rec.colours[2], std::make_pair(-1, green));

    // The list file: CR LF lines, hidden, read back as the same pairs.
    const std::string path = list_ + "/IntfList.txt";
    std::string text;
    for (const auto& [a, b] : expected) text += date(a) + " " + date(b) + "\r\n";
    EXPECT_EQ(slurp(path), text);
    EXPECT_TRUE(is_hidden(path));
    const std::vector<IntfPair> back = read_intf_list(path);
    ASSERT_EQ(back.size(), expected.size());
    for (std::size_t k = 0; k < back.size(); ++k)
        EXPECT_EQ(back[k], (IntfPair{std::atoi(date(expected[k].first).c_str()), std::atoi(date(expected[k].second).c_str())}));

    // A second run replaces the hidden file.
    set_param("datethrs2", "12");
    build_intf_list(&ui);
    EXPECT_EQ(slurp(path), date(0) + " " + date(1) + "\r\n" + date(1) + " " + date(2) + "\r\n" + date(2) + " " +
                               date(3) + "\r\n");
    EXPECT_TRUE(is_hidden(path));
    // Neither run logged anything, because neither run failed.
    EXPECT_TRUE(rec.log.empty());
}

// Without a report hub the list is built and written all the same (with an earlier pair
// folder, whose row only a hub would colour).
TEST_F(PairList, WithoutAHubTheListIsWrittenAllTheSame)
{
    std::filesystem::create_directories(list_ + "/" + date(0) + "-" + date(1));
    set_param("datethrs2", "12");
    // With a null UI there is nothing to record, so only the written file is checked.
    build_intf_list(nullptr);
    EXPECT_EQ(slurp(list_ + "/IntfList.txt"), date(0) + " " + date(1) + "\r\n" + date(1) + " " + date(2) + "\r\n" +
                                                  date(2) + " " + date(3) + "\r\n");
}

TEST_F(PairList, ListFileModeKeepsTheFileOrder)
{
    // The lines are not in date order, the second uses several spaces as separator, and the file
    // ends lines with LF only. The output keeps the file's order and rewrites the lines with CR
    // LF.
    std::ofstream(list_ + "/mine.txt") << date(2) << " " << date(3) << "\n" << date(0) << "   " << date(2) << "\n";
    set_param("useDatethrs", "0");
    set_param("intf_list_path", list_ + "/mine.txt");
    ExternalUI ui;
    Recorder rec(ui);
    build_intf_list(&ui);
    ASSERT_EQ(rec.rows.size(), 2u);
    EXPECT_EQ(rec.rows[0][0], date(2));
    EXPECT_EQ(rec.rows[0][1], date(3));
    EXPECT_NEAR(std::atof(rec.rows[0][2].c_str()), bperp(3) - bperp(2), 1.0);
    // The second line pairs dates 0 and 2, which are 24 days apart.
    EXPECT_EQ(rec.rows[1][3], "24");
    EXPECT_EQ(slurp(list_ + "/IntfList.txt"), date(2) + " " + date(3) + "\r\n" + date(0) + " " + date(2) + "\r\n");
}

TEST_F(PairList, Failures)
{
    ExternalUI ui;
    Recorder rec(ui);
    set_param("useDatethrs", "0");
    const std::string bad = " can not read intferometry dates from file " + list_ + "/bad.txt ,\n please check intf_list_path";
    set_param("intf_list_path", list_ + "/bad.txt");
    // Each content is rejected with the same message: three dates on one line, dates in reverse
    // order, the same date twice, and an empty file.
    for (const std::string& content : {date(0) + " " + date(1) + " " + date(2), date(1) + " " + date(0),
                                       date(1) + " " + date(1), std::string("")}) {
        std::ofstream(list_ + "/bad.txt") << content;
        EXPECT_EQ(testsupport::error_text([&] { build_intf_list(&ui); }), bad) << content;
    }
    std::filesystem::remove(list_ + "/bad.txt");
    // A missing list file gives the same message as an unreadable one.
    EXPECT_EQ(testsupport::error_text([&] { build_intf_list(&ui); }), bad);

    set_param("useDatethrs", "1");
    // The four dates span only 36 days, so a 100 to 200 day window yields no pair and no file is
    // written.
    set_param("datethrs1", "100");
    set_param("datethrs2", "200");
    EXPECT_EQ(testsupport::error_text([&] { build_intf_list(&ui); }), "none of available intferomery pairs \n");
    EXPECT_FALSE(std::filesystem::exists(list_ + "/IntfList.txt"));

    // IntfList.txt cannot be created: log line, message, the table untouched.
    set_param("datethrs1", "1");
    set_param("datethrs2", "30");
    // A folder at the file's path makes opening the file fail. The table is then neither cleared
    // nor filled, so writing is attempted before the table is touched.
    std::filesystem::create_directories(list_ + "/IntfList.txt");
    EXPECT_EQ(testsupport::error_text([&] { build_intf_list(&ui); }), " " + list_ + "/IntfList.txt ,\nOpen failed!");
    EXPECT_EQ(rec.log, (std::vector<std::string>{list_ + "/IntfList.txt\nOpen failed! Please check if the folder exists."}));
    EXPECT_EQ(rec.clears, 0);
    EXPECT_TRUE(rec.rows.empty());

    set_param("outputIntfList_dir", "");
    EXPECT_EQ(testsupport::error_text([&] { build_intf_list(&ui); }),
              "Please select the corresponding path of \"outputIntfList_dir\"");
    set_param("outputIntfList_dir", list_);
    // A primary folder holding no S1 image is the last failure checked.
    set_param("masterdata_dir", stack_->dir / "empty");
    EXPECT_EQ(testsupport::error_text([&] { build_intf_list(&ui); }),
              "can not find S1 image in diractory : " + (stack_->dir / "empty") + " \n");
}

} // namespace
