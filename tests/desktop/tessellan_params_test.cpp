/*
 * Drives the parameter dialog against a project file that the test writes, and checks both
 * directions: what loading puts into the widgets and the parameter store, and what saveParams
 * writes to the store and back to the project file. The fixture redirects user-scope INI settings
 * into a temporary home and points the application's project-path setting at demo.path there, so
 * each dialog reads the keys the test wrote. Cases cover the full template, empty and absent keys,
 * the block-size index with the pair-selection mode, and the AOI flags derived from the path.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QSettings>
#include <gtest/gtest.h>

#include "desktop/app_settings.h"
#include "desktop/dialog_set_params.h"
#include "desktop/scripted_prompter.h"
#include "foundation/param_store.h"
#include "test_support.h"

namespace {

using Keys = std::vector<std::pair<QString, QString>>;

// A dialog opened on a project file holding the given keys.
class ParamsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // This must come before open_application_settings, so the project-path key is written into
        // the temporary folder and not into the user's real settings.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(home.path()));
        projectPath = QString::fromStdString(home / "demo.path");
        open_application_settings()->setValue(kProjectPathKey, projectPath);
    }
    std::unique_ptr<DialogSetParams> openWith(const Keys& keys)
    {
        {
            // The scope ends this QSettings before the dialog is built, so its destructor writes
            // the keys out before loading reads them. clear() drops the keys of an earlier
            // openWith in the same test, which matters because the AOI loop reuses the file.
            QSettings file(projectPath, QSettings::IniFormat);
            file.clear();
            for (const auto& [k, v] : keys) file.setValue(k, v);
        }
        return std::make_unique<DialogSetParams>(nullptr, &prompter);
    }
    QString projectValue(const QString& key) const
    {
        return QSettings(projectPath, QSettings::IniFormat).value(key).toString();
    }
    template <class W>
    static W* child(DialogSetParams& d, const char* name)
    {
        // Looks the widget up by object name. A missing or retyped widget throws, so the test
        // stops with the name instead of dereferencing null.
        W* w = d.findChild<W*>(name);
        if (!w) throw std::logic_error(std::string("no widget ") + name);
        return w;
    }
    static QString text(DialogSetParams& d, const char* name) { return child<QLineEdit>(d, name)->text(); }
    static bool checked(DialogSetParams& d, const char* name) { return child<QCheckBox>(d, name)->isChecked(); }

    testsupport::TempDir home;
    QString projectPath;
    ScriptedPrompter prompter;
};

// All values are text. blockSize "0" is a combo index that saves as "32", determineIntfPairs "0"
// picks the baseline range, and datethrs1/2 fill the time-base fields.
const Keys kTemplate = {
    {"masterdata_dir", "/p/primary"}, {"processed_dir", "/p/secondary"}, {"output_dir", "/p/out"},
    {"outputIntfList_dir", "/p/intf"}, {"preciseOrbitDir", "/p/orbits"}, {"dempath", "/p/dem.tif"},
    {"aoi_path", ""}, {"SpecifyIntfPairWithFile", "/p/pairs.txt"}, {"Tessellan_use_aoi_flag", "0"},
    {"intf_flag", "1"}, {"amp_flag", "0"}, {"meanAMP_flag", "0"}, {"meanCoh_flag", "1"}, {"geocode_flag", "1"},
    {"multi_az", "6"}, {"multi_rg", "23"}, {"blockSize", "0"}, {"Alpha", "0.5"}, {"determineIntfPairs", "0"},
    {"datethrs1", "0"}, {"datethrs2", "37"}};

} // namespace

TEST_F(ParamsTest, WayfoldTemplateLoadsAndSavesBack)
{
    auto d = openWith(kTemplate);
    EXPECT_TRUE(checked(*d, "checkBox_intf"));
    EXPECT_TRUE(checked(*d, "checkBox_meanCoh"));
    EXPECT_TRUE(checked(*d, "checkBox_geocode"));
    EXPECT_FALSE(checked(*d, "checkBox_amp"));
    EXPECT_FALSE(checked(*d, "checkBox_meanAMP"));  // the template overrides the form's default
    EXPECT_FALSE(checked(*d, "checkBox_useAOIFile"));
    EXPECT_FALSE(child<QLineEdit>(*d, "lineEdit_aoi_path")->isEnabled());
    EXPECT_EQ(text(*d, "lineEdit_multi_az"), "6");
    EXPECT_EQ(text(*d, "lineEdit_multi_rg"), "23");
    EXPECT_EQ(child<QComboBox>(*d, "comboBoxBlockSize")->currentText(), "32");
    EXPECT_EQ(text(*d, "lineEditAlpha"), "0.5");
    EXPECT_EQ(text(*d, "lineEdit_minTimeBase"), "0");
    EXPECT_EQ(text(*d, "lineEdit_maxTimeBase"), "37");
    EXPECT_FALSE(child<QGroupBox>(*d, "groupBox_range")->isHidden());
    EXPECT_TRUE(child<QGroupBox>(*d, "groupBox_file")->isHidden());

    // Loading puts the paths (and only them) into the store; the pair file under its
    // store name.
    EXPECT_EQ(get_param("masterdata_dir"), "/p/primary");
    EXPECT_EQ(get_param("dempath"), "/p/dem.tif");
    EXPECT_EQ(get_param("intf_list_path"), "/p/pairs.txt");

    // A stale store value shows that saveParams overwrites multi_az from the widget instead of
    // leaving the store as it was.
    set_param("multi_az", "stale");
    d->saveParams();
    const std::pair<const char*, const char*> store[] = {
        {"output_dir", "/p/out"}, {"outputIntfList_dir", "/p/intf"}, {"masterdata_dir", "/p/primary"},
        {"processed_dir", "/p/secondary"}, {"useDatethrs", "1"}, {"datethrs1", "0"}, {"datethrs2", "37"},
        {"preciseOrbitDir", "/p/orbits"}, {"dempath", "/p/dem.tif"}, {"multi_az", "6"}, {"multi_rg", "23"},
        {"blockSize", "32"}, {"Alpha", "0.5"}, {"aoi_kml_flag", "0"}, {"aoi_txt_flag", "0"}, {"aoi_dem_flag", "0"},
        {"intf_flag", "1"}, {"amp_flag", "0"}, {"meanAMP_flag", "0"}, {"meanCoh_flag", "1"},
        {"intf_list_path", "/p/pairs.txt"}, {"geocode_flag", "1"}};
    // Saving derives store keys the project file lacks, such as useDatethrs from the pair mode and
    // blockSize as the combo text. The project file keeps its own keys and values unchanged, the
    // index included.
    for (const auto& [key, value] : store) EXPECT_EQ(get_param(key), value) << key;
    for (const auto& [key, value] : kTemplate) EXPECT_EQ(projectValue(key), value) << key.toStdString();
}

TEST_F(ParamsTest, EmptyOptionKeepsWidgetEmptyPathEmptiesField)
{
    // Set before opening, so an empty store value afterwards shows that loading wrote the empty
    // path into the store.
    set_param("output_dir", "stale");
    auto d = openWith({{"multi_az", ""}, {"output_dir", ""}, {"datethrs2", "12"}});
    EXPECT_EQ(text(*d, "lineEdit_multi_az"), "6");  // the form's value stays
    EXPECT_EQ(text(*d, "lineEdit_maxTimeBase"), "12");
    EXPECT_EQ(text(*d, "lineEdit_PathOutput"), "");
    EXPECT_EQ(get_param("output_dir"), "");
    EXPECT_EQ(text(*d, "lineEdit_PathMaster"), "");  // absent key: emptied too
}

TEST_F(ParamsTest, BlockSizeIndexAndPairSelectionByFile)
{
    auto d = openWith({{"blockSize", "1"}, {"determineIntfPairs", "1"}});
    EXPECT_EQ(child<QComboBox>(*d, "comboBoxBlockSize")->currentText(), "64");
    EXPECT_TRUE(child<QGroupBox>(*d, "groupBox_range")->isHidden());
    EXPECT_FALSE(child<QGroupBox>(*d, "groupBox_file")->isHidden());
    // Only the pair-list row of the file group shows.
    EXPECT_TRUE(child<QLineEdit>(*d, "lineEdit_amp_path")->isHidden());
    EXPECT_FALSE(child<QLineEdit>(*d, "lineEdit_intf_path")->isHidden());
    d->saveParams();
    EXPECT_EQ(get_param("blockSize"), "64");
    EXPECT_EQ(get_param("useDatethrs"), "0");
    // The project file keeps the combo index 1, while the store gets its text, 64.
    EXPECT_EQ(projectValue("blockSize"), "1");
    EXPECT_EQ(projectValue("determineIntfPairs"), "1");

    // Switching back to the baseline range swaps the groups.
    child<QComboBox>(*d, "comboBox")->setCurrentIndex(0);
    EXPECT_FALSE(child<QGroupBox>(*d, "groupBox_range")->isHidden());
    EXPECT_TRUE(child<QGroupBox>(*d, "groupBox_file")->isHidden());
}

// The AOI kind is told by the path's last three characters, case-sensitively, and only
// with the AOI box checked; the three AOI path keys always carry the path.
TEST_F(ParamsTest, AoiFlagsFromPathEndAndCheckBox)
{
    const struct {
        const char* useFlag;
        const char* path;
        const char *kml, *txt, *dem;
    } cases[] = {
        {"1", "/a/area.kml", "1", "0", "0"},
        {"1", "/a/AREA.KML", "0", "0", "0"},
        {"1", "/a/points.txt", "0", "1", "0"},
        {"1", "/a/extent.dem", "0", "0", "1"},
        {"1", "/a/extent.tif", "0", "0", "0"},
        {"0", "/a/area.kml", "0", "0", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.useFlag) + " " + c.path);
        // Each case reopens the dialog on a file that openWith clears and rewrites, so no key of
        // an earlier case stays in the project file.
        auto d = openWith({{"Tessellan_use_aoi_flag", c.useFlag}, {"aoi_path", c.path}});
        EXPECT_EQ(child<QLineEdit>(*d, "lineEdit_aoi_path")->isEnabled(), std::string(c.useFlag) == "1");
        // Loading stores the AOI path even when the box is unchecked; only the kind flags depend
        // on the box.
        EXPECT_EQ(get_param("aoi_path"), c.path);
        d->saveParams();
        EXPECT_EQ(get_param("aoi_kml_flag"), c.kml);
        EXPECT_EQ(get_param("aoi_txt_flag"), c.txt);
        EXPECT_EQ(get_param("aoi_dem_flag"), c.dem);
        for (const char* key : {"aoi_kml_path", "aoi_txt_path", "aoi_dem_path"}) EXPECT_EQ(get_param(key), c.path);
        EXPECT_EQ(projectValue("Tessellan_use_aoi_flag"), c.useFlag);
    }
}
