// The window's unwrap and stacking buttons before their tasks (the pair list, the table,
// the threshold edit), and the result viewer: the carousel through the pair table, the
// drawn raster with its empty cells transparent, and the messages for missing files.
#include <QComboBox>
#include <QLineEdit>
#include <QSettings>
#include <QTableWidget>
#include <QTcpServer>
#include <QTest>
#include <filesystem>
#include <gtest/gtest.h>
#include <qcustomplot.h>

#include "apps/tessellan/tessellan.h"
#include "desktop/scripted_prompter.h"
#include "foundation/external_ui.h"
#include "foundation/param_store.h"
#include "raster_test_io.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

quint16 closed_port()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

class StackingWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(home.path()));
        set_param("output_dir", home.path());
        set_param("outputIntfList_dir", intfDir);
        fs::create_directories(intfDir);
        TessellanOptions options;
        options.prompter = &prompter;
        options.loadMap = false;
        options.updateAddress = QString("http://127.0.0.1:%1/").arg(closed_port());
        window = std::make_unique<Tessellan>(options);
    }
    template <class W>
    W* child(const char* name)
    {
        W* c = window->findChild<W*>(name);
        if (!c) throw std::logic_error(std::string("no widget ") + name);
        return c;
    }
    void addRow(const std::string& first, const std::string& second)
    {
        emit window->hub()->addTableWidget(-1, {first, second, "1.0", "12"});
    }
    // The "Prompt" messages since the last call.
    std::vector<std::string> prompts()
    {
        std::vector<std::string> out;
        for (const auto& m : prompter.messages)
            if (m.title == "Prompt") out.push_back(m.text.toStdString());
        prompter.messages.clear();
        return out;
    }
    QCPColorMap* image() { return qobject_cast<QCPColorMap*>(child<QCustomPlot>("widget")->plottable(0)); }

    testsupport::TempDir home;
    std::string intfDir = home / "intf";
    ScriptedPrompter prompter;
    std::unique_ptr<Tessellan> window;
};

} // namespace

TEST_F(StackingWindowTest, UnwrapAndStackingRefuseAMissingListAndAnEmptyTable)
{
    // The threshold edit shows "Init" in the initialise-only mode: it reads as 0.
    auto* mode = child<QComboBox>("comboBoxMaskFlag");
    mode->setCurrentIndex(1);
    child<QLineEdit>("lineEditMaskThres")->setText("0.35");
    mode->setCurrentIndex(0);
    ASSERT_EQ(child<QLineEdit>("lineEditMaskThres")->text(), "Init");
    window->on_btn_unwrap_clicked();
    EXPECT_EQ(child<QLineEdit>("lineEditMaskThres")->text(), "0");
    window->on_btn_stacking_clicked();
    const std::string noList = "can not open list file " + intfDir + "/IntfList.txt \n";
    EXPECT_EQ(prompts(), (std::vector<std::string>{noList, noList}));

    testsupport::write_bytes(intfDir + "/IntfList.txt", "20200101 20200113\r\n");
    window->on_btn_unwrap_clicked();
    window->on_btn_stacking_clicked();
    EXPECT_EQ(prompts(), (std::vector<std::string>{"no intf pairs in table!", "no intf pairs in table!"}));

    // A refused run leaves none active: the next click gets as far as the geometry.
    addRow("20200101", "20200113");
    window->on_btn_unwrap_clicked();
    EXPECT_EQ(prompts(), (std::vector<std::string>{"can not open burstcoverpath : " + intfDir + "/burstcover.txt \n"}));
}

TEST_F(StackingWindowTest, ViewerDrawsTheRowsInTurnWithEmptyCellsTransparent)
{
    // Three pairs whose unwrapped phases differ in width; the third has no result.
    const std::string names[] = {"20200101-20200113", "20200113-20200125", "20200125-20200206"};
    for (int k = 0; k < 3; ++k) {
        fs::create_directories(intfDir + "/" + names[k]);
        addRow(names[k].substr(0, 8), names[k].substr(9));
    }
    for (int k = 0; k < 2; ++k) {
        matrix<real4> phase(3, 4 + k);
        phase.fill(1.5f + k);
        phase[1][2] = 0;
        testsupport::write_float(intfDir + "/" + names[k] + "/unwrap_pha.tif", phase);
    }
    auto* table = child<QTableWidget>("tableWidget_result");
    auto* tabs = child<QTabWidget>("tabWidget");
    child<QCheckBox>("checkBox_Carousel")->setChecked(true);
    table->setCurrentCell(0, 0);
    tabs->setCurrentIndex(2);

    window->on_btn_ShowUnwrap_clicked();
    EXPECT_TRUE(prompts().empty());
    EXPECT_EQ(tabs->currentIndex(), 0);  // away from "Baseline"
    EXPECT_EQ(table->currentRow(), 0);
    QCPColorMapData* data = image()->data();
    ASSERT_EQ(data->keySize(), 4);
    ASSERT_EQ(data->valueSize(), 3);
    EXPECT_EQ(data->alpha(2, 1), 0);
    EXPECT_EQ(data->alpha(1, 1), 255);
    EXPECT_EQ(data->cell(1, 1), 1.5);

    tabs->setCurrentIndex(1);
    window->on_btn_ShowUnwrap_clicked();
    EXPECT_EQ(tabs->currentIndex(), 1);  // "Image" stays
    EXPECT_EQ(table->currentRow(), 1);
    EXPECT_EQ(image()->data()->keySize(), 5);
    EXPECT_EQ(image()->data()->cell(0, 0), 2.5);

    // The third row has no result: a message, the plot and the carousel stay.
    window->on_btn_ShowUnwrap_clicked();
    EXPECT_EQ(prompts(),
              (std::vector<std::string>{"Path does not exist!\n" + intfDir + "/" + names[2] + "/unwrap_pha.tif"}));
    EXPECT_EQ(image()->data()->keySize(), 5);
    window->on_btn_ShowUnwrap_clicked();
    EXPECT_EQ(table->currentRow(), 2);
    EXPECT_EQ(prompts().size(), 1u);

    // Once the file is there the same click draws it, and the carousel moves to row 0.
    testsupport::write_float(intfDir + "/" + names[2] + "/unwrap_pha.tif", matrix<real4>(2, 7));
    window->on_btn_ShowUnwrap_clicked();
    EXPECT_EQ(image()->data()->keySize(), 7);
    EXPECT_EQ(image()->data()->alpha(3, 1), 0);  // all zero: all transparent
    window->on_btn_ShowUnwrap_clicked();
    EXPECT_EQ(table->currentRow(), 0);
    EXPECT_EQ(image()->data()->keySize(), 4);
    EXPECT_TRUE(prompts().empty());
}

TEST_F(StackingWindowTest, ViewerMessages)
{
    addRow("20200101", "..");
    addRow("20200101", "20200113");
    fs::create_directories(intfDir + "/20200101-20200113");
    testsupport::write_bytes(intfDir + "/20200101-20200113/dint_filter.tif", "not a raster");
    auto* table = child<QTableWidget>("tableWidget_result");

    table->setCurrentCell(0, 0);
    window->on_btn_Show_clicked();
    EXPECT_EQ(prompts(), (std::vector<std::string>{"Check the status of the selected form!"}));

    table->setCurrentCell(1, 0);
    window->on_btn_Show_clicked();  // dint_filter.tif exists but is no raster
    std::vector<std::string> shown = prompts();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find("dint_filter.tif"), std::string::npos) << shown[0];
    child<QCheckBox>("checkBox_ShowGeocode")->setChecked(true);
    window->on_btn_Show_clicked();
    EXPECT_EQ(prompts(),
              (std::vector<std::string>{"Path does not exist!\n" + intfDir + "/20200101-20200113/dint_geocode.tif"}));

    const int untouched = image()->data()->keySize();
    window->on_btn_ShowStacking_clicked();
    EXPECT_EQ(prompts(), (std::vector<std::string>{"Path does not exist!" + intfDir +
                                                   "/Stacking.tif\nPlease click the \"Stacking\" button first"}));
    EXPECT_EQ(image()->data()->keySize(), untouched);
}
