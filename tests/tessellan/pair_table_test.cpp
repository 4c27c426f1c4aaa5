// The pair table's edits and IntfList.txt, and the map actions that go with the table:
// the pair list after the parameter dialog's OK, region selection and "Draw AOI"
// (offscreen, fake processing, a recording stand-in for the map scene).
#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTableWidget>

#include "desktop/dialog_set_params.h"
#include "desktop/report_slots.h"
#include "foundation/platform.h"
#include "tessellan/window_fixture.h"

// The map scene's root as the window drives it: clearing and polygon drawing recorded.
class RecordingMap : public QObject {
    Q_OBJECT
public:
    RecordingMap()
    {
        connect(this, &RecordingMap::cSClearMark, this, [this] { calls.push_back("clear"); });
    }
    Q_INVOKABLE void keySpacePressed() { calls.push_back("draw"); }
    std::vector<std::string> calls;

signals:
    void cSClearMark();
    void cSGoHome();
    void cSChangeMapType(int i);
};

namespace {

class PairTableTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        set_param("outputIntfList_dir", intfDir);
    }
    static QTableWidget* table(Tessellan& w) { return child<QTableWidget>(w, "tableWidget_result"); }
    // Column-0 texts of the rows, "" for a row without that cell.
    static std::vector<QString> firstDates(Tessellan& w)
    {
        std::vector<QString> out;
        for (int r = 0; r < table(w)->rowCount(); ++r)
            out.push_back(table(w)->item(r, 0) ? table(w)->item(r, 0)->text() : QString());
        return out;
    }
    static std::vector<int> selectedRows(Tessellan& w)
    {
        std::vector<int> rows;
        for (const auto& range : table(w)->selectedRanges())
            for (int r = range.topRow(); r <= range.bottomRow(); ++r) rows.push_back(r);
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    void fill(Tessellan& w, int rows)
    {
        table(w)->setRowCount(0);
        for (int r = 0; r < rows; ++r)
            emit w.hub()->addTableWidget(-1, {std::to_string(20200101 + r), "20201231", "1.5", "10"});
    }
    void click(Tessellan& w, const char* button) { child<QPushButton>(w, button)->click(); }
    QString caption(Tessellan& w) { return w.findChild<CaptionProgressBar*>()->text(); }

    RecordingMap map;
};

} // namespace

TEST_F(PairTableTest, AddDelAndRemoveExist)
{
    auto w = makeWindow();
    child<QTabWidget>(*w, "tabWidget_showOrEdit")->setCurrentIndex(0);
    table(*w)->setSelectionMode(QAbstractItemView::MultiSelection);

    // "Add" without a current row puts the empty row on top and selects it; with one it
    // goes before the current row.
    fill(*w, 2);
    table(*w)->setCurrentItem(nullptr);
    click(*w, "btn_Add");
    EXPECT_EQ(firstDates(*w), (std::vector<QString>{"", "20200101", "20200102"}));
    EXPECT_EQ(selectedRows(*w), std::vector<int>{0});
    table(*w)->setCurrentCell(2, 0);
    click(*w, "btn_Add");
    EXPECT_EQ(firstDates(*w), (std::vector<QString>{"", "20200101", "", "20200102"}));
    EXPECT_EQ(table(*w)->currentRow(), 2);

    const struct {
        std::vector<int> selected;
        int rows;
        std::vector<QString> left;
        std::vector<int> selectedAfter;
    } deletions[] = {
        {{1, 4}, 6, {"20200101", "20200103", "20200104", "20200106"}, {}},  // rows 2 and 5
        {{2}, 3, {"20200101", "20200102"}, {1}},                             // the last of 3: the new last selected
        {{1}, 3, {"20200101", "20200103"}, {1}},                             // the row now at its place selected
        {{}, 3, {"20200101", "20200102", "20200103"}, {}},                   // no selection: nothing
    };
    for (const auto& d : deletions) {
        SCOPED_TRACE(d.rows);
        fill(*w, d.rows);
        table(*w)->clearSelection();
        for (int r : d.selected) table(*w)->selectRow(r);
        click(*w, "btn_Del");
        EXPECT_EQ(firstDates(*w), d.left);
        EXPECT_EQ(selectedRows(*w), d.selectedAfter);
    }

    // "Remove Exist" keeps a listed pair, drops an existing-only pair ("-") and a row
    // with only its first date typed; Cancel keeps everything.
    table(*w)->setRowCount(0);
    emit w->hub()->addTableWidget(-1, {"20200101", "20200113", "12.34", "12"});
    emit w->hub()->addTableWidget(-1, {"20200113", "20200125", "-", "12"});
    table(*w)->insertRow(2);
    table(*w)->setItem(2, 0, new QTableWidgetItem("20200125"));
    prompter.answers = {QMessageBox::Cancel, QMessageBox::Yes};
    click(*w, "btn_removeExist");
    EXPECT_EQ(table(*w)->rowCount(), 3);
    click(*w, "btn_removeExist");
    EXPECT_EQ(firstDates(*w), std::vector<QString>{"20200101"});
    EXPECT_EQ(prompter.questionTexts, std::vector<QString>(2, "Do not process existing image pairs?"));
    EXPECT_EQ(prompter.questions, std::vector<QString>(2, "Choose carefully"));
}

TEST_F(PairTableTest, IntfListIsWrittenFromTheTableAsShown)
{
    auto w = makeWindow();
    const std::string list = intfDir + "/IntfList.txt";
    // An empty table writes an empty, hidden list (the folder is made).
    w->saveIntfList();
    EXPECT_EQ(testsupport::file_bytes(list), "");
    EXPECT_TRUE(is_hidden(list));

    // Rows as the table shows them, a typed row whose dates are the wrong way round
    // included (the chain refuses it later); a row lacking its second date is left out.
    emit w->hub()->addTableWidget(-1, {"20200113", "20200125", "3.0", "12"});
    emit w->hub()->addTableWidget(-1, {"20200101", "20200113", "1.0", "12"});
    table(*w)->insertRow(2);
    table(*w)->setItem(2, 0, new QTableWidgetItem("20200301"));
    table(*w)->setItem(2, 1, new QTableWidgetItem("20200201"));
    table(*w)->insertRow(3);
    table(*w)->setItem(3, 0, new QTableWidgetItem("20200401"));
    w->saveIntfList();
    EXPECT_EQ(testsupport::file_bytes(list), "20200113 20200125\r\n20200101 20200113\r\n20200301 20200201\r\n");
    EXPECT_TRUE(is_hidden(list));
    EXPECT_TRUE(prompter.messages.empty());

    // A cell that is no date: a message naming the row, the list left as it was.
    for (const char* bad : {"2020013", "20201301", "x0200101", "00200101"}) {
        SCOPED_TRACE(bad);
        prompter.messages.clear();
        table(*w)->item(2, 1)->setText(bad);
        w->saveIntfList();
        ASSERT_EQ(prompter.messages.size(), 1u);
        EXPECT_EQ(prompter.messages[0].text, "The value in the 3 line is invalid!\nPlease check!");
        EXPECT_EQ(testsupport::file_bytes(list), "20200113 20200125\r\n20200101 20200113\r\n20200301 20200201\r\n");
    }
}

TEST_F(PairTableTest, OkBuildsThePairListThenSelectsTheRegion)
{
    auto w = makeWindow(&map);
    emit w->paramsDialog().setAllIntfList();
    // The slot disabled the buttons before the task was committed.
    EXPECT_FALSE(buttonsEnabled(*w));
    EXPECT_EQ(child<QTabWidget>(*w, "tabWidget")->currentIndex(), 0);
    EXPECT_TRUE(child<QPlainTextEdit>(*w, "plainTextEdit_Info")
                    ->toPlainText()
                    .contains("The required information is being prepared."));
    ASSERT_TRUE(wait([&] { return fake.burstLoads == 1 && buttonsEnabled(*w); }));
    QTest::qWait(50);
    // The region task counted the row the pair list sent: no second pair list.
    EXPECT_EQ(fake.pairLists, 1);
    EXPECT_EQ(table(*w)->rowCount(), 1);
    EXPECT_EQ(map.calls, std::vector<std::string>{"clear"});
    EXPECT_TRUE(w->burstsLoaded());
    EXPECT_EQ(caption(*w), "done 100%");
    EXPECT_TRUE(prompter.messages.empty());

    // Settings that give no pair: the chain's message, the buttons back, no region
    // task, the table as it was.
    fake.failPairList = true;
    emit w->paramsDialog().setAllIntfList();
    ASSERT_TRUE(wait([&] { return !prompter.messages.empty() && buttonsEnabled(*w); }));
    EXPECT_EQ(prompter.messages[0].title, "Prompt");
    EXPECT_EQ(prompter.messages[0].text, "none of available intferomery pairs \n");
    EXPECT_EQ(caption(*w), "Loading failed 100%");  // never "completed" after a failure
    QTest::qWait(50);
    EXPECT_EQ(fake.burstLoads, 1);
    EXPECT_EQ(table(*w)->rowCount(), 1);
}

TEST_F(PairTableTest, RegionSelectionWithAnEmptyTableAsksForThePairListFirst)
{
    auto w = makeWindow(&map);
    w->on_btn_selectRegion_clicked();
    ASSERT_TRUE(wait([&] { return fake.burstLoads == 1 && buttonsEnabled(*w); }));
    QTest::qWait(50);
    EXPECT_EQ(fake.pairLists, 1);
    EXPECT_EQ(fake.burstLoads, 1);
    EXPECT_EQ(table(*w)->rowCount(), 1);
    // Cleared by the first selection and by the second one after the pair list.
    EXPECT_EQ(map.calls, (std::vector<std::string>{"clear", "clear"}));
}

TEST_F(PairTableTest, DrawAoiReadsTheBurstsOnceThenStartsDrawing)
{
    auto w = makeWindow(&map);
    click(*w, "btn_drawAOI");
    EXPECT_FALSE(buttonsEnabled(*w));
    ASSERT_TRUE(wait([&] { return map.calls.size() == 2 && buttonsEnabled(*w); }));
    EXPECT_EQ(map.calls, (std::vector<std::string>{"clear", "draw"}));
    EXPECT_EQ(fake.pairLists, 1);  // the table was empty
    EXPECT_EQ(fake.burstLoads, 1);
    EXPECT_EQ(caption(*w), "Completed 100%");

    // Again: the bursts are on the map and the table has its row.
    click(*w, "btn_drawAOI");
    ASSERT_TRUE(wait([&] { return map.calls.size() == 3 && buttonsEnabled(*w); }));
    EXPECT_EQ(map.calls.back(), "draw");
    EXPECT_EQ(fake.pairLists, 1);
    EXPECT_EQ(fake.burstLoads, 1);
    EXPECT_TRUE(prompter.messages.empty());

    // A pair list that fails: its message, and the progress says so.
    table(*w)->setRowCount(0);
    fake.failPairList = true;
    click(*w, "btn_drawAOI");
    ASSERT_TRUE(wait([&] { return !prompter.messages.empty() && buttonsEnabled(*w); }));
    EXPECT_EQ(prompter.messages[0].text, "none of available intferomery pairs \n");
    EXPECT_EQ(caption(*w), "Failed 100%");
}

#include "pair_table_test.moc"
