/*
 * Tests the report slots against real widgets: a fixture builds a window, a log editor, a
 * four-column table, a caption progress bar, a clock label and two buttons, and hands their
 * addresses to one ReportSlots together with a scripted prompter. Each test drives the slots and
 * reads the widgets back. The message tests also point the "output_dir" parameter at a folder. The
 * prompter then reads the message log at the moment a box appears, which shows whether the log was
 * written before or after the box.
 */
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <gtest/gtest.h>

#include "desktop/report_slots.h"
#include "desktop/scripted_prompter.h"
#include "foundation/param_store.h"
#include "test_support.h"

namespace {

// Reads the message log at the moment a box is shown.
struct LogReadingPrompter : ScriptedPrompter {
    // Holds the log's whole text, or "<no log>" when the file cannot be opened; the test without
    // an output folder relies on that marker.
    QString logAtBox;
    void message(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text) override
    {
        QFile f(ReportSlots::messageLogPath());
        logAtBox = f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString("<no log>");
        // Passing the call on keeps the recorded messages that the tests count.
        ScriptedPrompter::message(parent, icon, title, text);
    }
};

class ReportSlotsTest : public ::testing::Test {
protected:
    // Members are built in declaration order and report is declared last, so every widget and the
    // prompter already exist when their addresses reach it; the prefix given here starts each
    // logged entry.
    ReportSlotsTest()
        : table(0, 4), report({&window, &log, &table, &progress, &clock, {&b1, &b2}}, "Tessellan::  ", &prompter)
    {
    }
    void addRow(int row, std::vector<std::string> cells) { report.addTableWidget(row, cells); }
    // A cell that never got an item reads as an empty QVariant, not a crash.
    QVariant cell(int r, int c) const { return table.item(r, c) ? table.item(r, c)->data(Qt::DisplayRole) : QVariant(); }

    QWidget window;
    QPlainTextEdit log;
    QTableWidget table;
    CaptionProgressBar progress;
    QLabel clock;
    QPushButton b1, b2;
    LogReadingPrompter prompter;
    ReportSlots report;
};

} // namespace

TEST_F(ReportSlotsTest, ProgressShowsTheCaptionAndTheRawValue)
{
    const struct {
        int value;
        const char* text;
        int min, max;
        const char* shown;
        int barValue;
    } steps[] = {
        {40, "Drawing  ", 0, 100, "Drawing  40%", 40},
        {150, "T", 0, 100, "T40%", 40},           // outside the range: the earlier value stays
        {3, "pair ", 0, 5, "pair 3%", 3},          // the raw value, not a percentage
        {7, "50%p %v %m ", 0, 100, "50%p %v %m 7%", 7},  // the caller's text is shown as it is
        {0, "", 0, 0, "0%", 0},                    // busy indicator
    };
    // All steps share one bar, so a rejected value shows the step before: 150 lies outside 0..100
    // and the bar keeps 40.
    for (const auto& s : steps) {
        report.setProgressBar(s.value, s.text, s.min, s.max);
        EXPECT_EQ(progress.text(), s.shown);
        EXPECT_EQ(progress.value(), s.barValue);
        EXPECT_EQ(progress.minimum(), s.min);
        EXPECT_EQ(progress.maximum(), s.max);
    }
}

TEST_F(ReportSlotsTest, TableRowsAreInsertedAsNumbers)
{
    addRow(-1, {"20200101", "20200113", "-12.34", "12"});  // empty table: row 0
    EXPECT_EQ(table.rowCount(), 1);
    // An Int, not a string, shows that the cell stores the number itself, which is what makes
    // sorting numeric.
    EXPECT_EQ(cell(0, 0).type(), QVariant::Int);
    EXPECT_EQ(cell(0, 0).toInt(), 20200101);
    EXPECT_DOUBLE_EQ(cell(0, 2).toDouble(), 12.34);  // baseline without sign
    EXPECT_EQ(cell(0, 3).toInt(), 12);

    addRow(-1, {"20200113", "20200125", "-", "12"});
    EXPECT_EQ(table.item(1, 2)->text(), "-");
    addRow(3, {"20200125", "20200206", "5", "12"});  // beyond the end: appended as row 2
    EXPECT_EQ(cell(2, 0).toInt(), 20200125);
    addRow(0, {"20191220", "20200101", "1.5", "9"});  // before the first row
    EXPECT_EQ(cell(0, 0).toInt(), 20191220);
    EXPECT_EQ(cell(1, 0).toInt(), 20200101);
    ASSERT_EQ(table.rowCount(), 4);

    // Sorting by a column is numeric (as texts "9" would follow "12").
    table.sortItems(3);
    EXPECT_EQ(table.item(0, 3)->text(), "9");
    EXPECT_EQ(table.item(0, 2)->text(), "1.5");

    report.clearTableWidget();
    EXPECT_EQ(table.rowCount(), 0);
    report.clearTableWidget();  // on an empty table
    EXPECT_EQ(table.rowCount(), 0);
}

TEST_F(ReportSlotsTest, RowColourPaintsFourCellsOfTheRowOrTheLastOne)
{
    report.setTableWidgetRowColor(-1, Qt::red);  // empty table: nothing to paint
    table.setRowCount(3);
    table.setItem(0, 0, new QTableWidgetItem("x"));
    const QColor green(0, 255, 0, 60);
    // Row -1 means the last row, here row 2, and each of its four cells gets an item so that it
    // can be painted.
    report.setTableWidgetRowColor(-1, green);
    for (int c = 0; c < 4; ++c) {
        ASSERT_NE(table.item(2, c), nullptr) << c;  // empty cells get an item
        EXPECT_EQ(table.item(2, c)->background().color(), green);
    }
    report.setTableWidgetRowColor(7, Qt::blue);  // past the end: the last row
    EXPECT_EQ(table.item(2, 0)->background().color(), QColor(Qt::blue));
    report.setTableWidgetRowColor(0, Qt::yellow);
    EXPECT_EQ(table.item(0, 0)->background().color(), QColor(Qt::yellow));
    EXPECT_EQ(table.item(0, 0)->text(), "x");
    // Row 1 was never painted, so no item was created for it.
    EXPECT_EQ(table.item(1, 0), nullptr);
}

TEST_F(ReportSlotsTest, BaselineFillsExistingRowsOnlyAndButtonsFollowTheFlag)
{
    table.setRowCount(2);
    // Three dates but only two rows: the third pair is dropped and no row is added.
    report.setBaseline({"20200101", "20200113", "20200125"}, {"0.00", "-35.20", "12.00"});
    EXPECT_EQ(table.rowCount(), 2);
    EXPECT_EQ(table.item(1, 0)->text(), "20200113");
    EXPECT_EQ(table.item(1, 1)->text(), "-35.20");

    report.setButtonEnable(false);
    EXPECT_FALSE(b1.isEnabled());
    EXPECT_FALSE(b2.isEnabled());
    report.setButtonEnable(true);
    EXPECT_TRUE(b1.isEnabled() && b2.isEnabled());

    report.appendShowText("first");
    report.appendShowText("second");
    EXPECT_EQ(log.toPlainText(), "first\nsecond");
}

TEST_F(ReportSlotsTest, MessagesGoToTheLogBeforeTheBoxShows)
{
    testsupport::TempDir out;
    // The message log file lies in this folder.
    set_param("output_dir", out.path());
    report.setMessageBoxInfo("Prompt", "Processing completed!");
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].title, "Prompt");
    EXPECT_EQ(prompter.messages[0].text, "Processing completed!");
    // The entry is already in the file when the box shows: the prefix, the text, then two CRLFs.
    EXPECT_TRUE(prompter.logAtBox.endsWith("Tessellan::  Processing completed!\r\n\r\n")) << prompter.logAtBox.toStdString();

    report.setMessageBoxInfo("Error", "File can not be opened:\n/p/x.txt");
    QFile f(QString::fromStdString(out / "MessageBoxInfo.log"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString content = QString::fromUtf8(f.readAll());
    // Each entry is a timestamp, two spaces, a colon and the prefix. A newline inside a message
    // becomes CRLF, and entries pile up rather than replace each other.
    const QRegularExpression entries(
        "^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}  : Tessellan::  Processing completed!\\r\\n\\r\\n"
        "\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}  : Tessellan::  File can not be opened:\\r\\n/p/x.txt\\r\\n\\r\\n$");
    EXPECT_TRUE(entries.match(content).hasMatch()) << content.toStdString();
}

TEST_F(ReportSlotsTest, WithoutAWritableOutputFolderOnlyTheBoxShows)
{
    set_param("output_dir", "");
    // An empty folder gives an empty log path, so the prompter cannot open the log and records
    // "<no log>".
    EXPECT_EQ(ReportSlots::messageLogPath(), "");
    report.setMessageBoxInfo("Prompt", "no project");
    EXPECT_EQ(prompter.logAtBox, "<no log>");
    ASSERT_EQ(prompter.messages.size(), 1u);

    set_param("output_dir", "/nonexistent_folder_of_the_test/out");
    report.setMessageBoxInfo("Prompt", "no folder");
    EXPECT_EQ(prompter.messages.size(), 2u);
    // With a folder that does not exist, the box still shows and no log file is created.
    EXPECT_FALSE(QFile::exists("/nonexistent_folder_of_the_test/out/MessageBoxInfo.log"));
}

TEST(ReportClock, LinkWithTheLocalTime)
{
    const QDateTime t(QDate(2026, 3, 4), QTime(5, 6, 7));
    // The clock text is a light-grey link without underline to kHomePageUrl, showing the time as
    // year-month-day hours:minutes:seconds.
    EXPECT_EQ(ReportSlots::clockText(t),
              QString("<style> a {text-decoration: none} </style><a style='color: rgb(220,220,220);' href=\"") +
                  kHomePageUrl + "\">2026-03-04 05:06:07</a>");
}
