// Vartrance's field set of the parameter dialog: the StaMPS folder and its default, what
// is loaded, and that OK fills the parameter store only.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "desktop/app_settings.h"
#include "desktop/dialog_set_params.h"
#include "desktop/scripted_prompter.h"
#include "foundation/param_store.h"
#include "test_support.h"

namespace {

// Fixture for the parameter dialog with Vartrance's field set: each test gets a temporary home
// that holds both the user-scope settings and the project file, and a prompter whose scripted
// paths and answers stand in for file dialogs and message boxes.
class VartranceParamsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Redirecting the user-scope INI path into the temporary home keeps the application
        // settings, including the project-path key, out of the real user profile.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, q(home.path()));
        projectPath = q(home / "demo.path");
        // The parameter store outlives a single test, so these keys are emptied first; a value
        // left by an earlier test could otherwise pass for a loaded or defaulted one.
        for (const char* key : {"output_dir", "outputStamps_dir", "masterdata_dir", "intf_list_path"})
            set_param(key, "");
    }
    static QString q(const std::string& s) { return QString::fromStdString(s); }
    void writeProject(const std::vector<std::pair<QString, QString>>& keys)
    {
        // The project-path key is written before the project file, so a dialog made afterwards
        // opens this project.
        open_application_settings()->setValue(kProjectPathKey, projectPath);
        QSettings file(projectPath, QSettings::IniFormat);
        for (const auto& [k, v] : keys) file.setValue(k, v);
    }
    // The raw bytes let a test prove that a step left the project file exactly as it was.
    QByteArray projectBytes() const { return QByteArray::fromStdString(testsupport::file_bytes(projectPath.toStdString())); }
    std::unique_ptr<DialogSetParams> makeDialog()
    {
        return std::make_unique<DialogSetParams>(nullptr, &prompter, ParamFieldSet::Vartrance);
    }
    template <class W>
    static W* child(QWidget& d, const char* name)
    {
        W* w = d.findChild<W*>(name);
        // Throwing names the missing widget in the failure instead of crashing on a null pointer.
        if (!w) throw std::logic_error(std::string("no widget ") + name);
        return w;
    }
    static QString text(QWidget& d, const char* name) { return child<QLineEdit>(d, name)->text(); }

    testsupport::TempDir home;
    QString projectPath;
    ScriptedPrompter prompter;
};

} // namespace

TEST_F(VartranceParamsTest, StampsFolderDefaultsInsideTheOutputFolderAndIsStored)
{
    // Worked case: output_dir "/p/out" with no outputStamps_dir key yields the default
    // "/p/out/Stamps" in the field, the store and the project file; SpecifyIntfPairWithFile
    // reaches the store as intf_list_path.
    writeProject({{"masterdata_dir", "/p/primary"}, {"output_dir", "/p/out"}, {"outputIntfList_dir", "/p/intf"},
                  {"intf_flag", "0"}, {"meanAMP_flag", "0"}, {"multi_az", "4"}, {"multi_rg", "16"},
                  {"SpecifyIntfPairWithFile", "/p/pairs.txt"}, {"datethrs2", "48"}});
    auto dialog = makeDialog();
    EXPECT_EQ(text(*dialog, "lineEdit_PathOutputStamps"), "/p/out/Stamps");
    EXPECT_EQ(get_param("outputStamps_dir"), "/p/out/Stamps");
    EXPECT_EQ(QSettings(projectPath, QSettings::IniFormat).value("outputStamps_dir").toString(), "/p/out/Stamps");
    EXPECT_EQ(get_param("intf_list_path"), "/p/pairs.txt");
    EXPECT_EQ(text(*dialog, "lineEdit_multi_az"), "4");
    EXPECT_EQ(text(*dialog, "lineEdit_maxTimeBase"), "48");

    // Only the day fields take typing; the switches Vartrance does not use are hidden
    // and keep their form values whatever the project says.
    EXPECT_EQ(child<QLineEdit>(*dialog, "lineEdit_multi_az")->focusPolicy(), Qt::NoFocus);
    // Multilook fields take no focus, while the maximum time baseline stays typeable.
    EXPECT_NE(child<QLineEdit>(*dialog, "lineEdit_maxTimeBase")->focusPolicy(), Qt::NoFocus);
    for (const char* name : {"checkBox_intf", "checkBox_amp", "checkBox_meanAMP", "checkBox_meanCoh",
                             "checkBox_geocode", "checkBox_useAOIFile", "lineEdit_aoi_path", "btn_aoi_path",
                             "lineEdit_amp_path", "groupBox_2"})
        EXPECT_TRUE(child<QWidget>(*dialog, name)->isHidden()) << name;
    EXPECT_FALSE(child<QWidget>(*dialog, "lineEdit_PathOutputStamps")->isHidden());

    // OK: the store gets every value, the project file nothing.
    const QByteArray before = projectBytes();
    child<QLineEdit>(*dialog, "lineEdit_maxTimeBase")->setText("60");
    // OK must emit setAllIntfList exactly once; the spy counts it.
    QSignalSpy ok(dialog.get(), &DialogSetParams::setAllIntfList);
    child<QPushButton>(*dialog, "btn_OK")->click();
    EXPECT_EQ(ok.count(), 1);
    EXPECT_EQ(projectBytes(), before);
    // The hidden switches come from the form, not the project: intf_flag and meanAMP_flag were "0"
    // in the file yet are stored as "1", and useDatethrs is "1" because the combo is on its first
    // entry.
    const std::pair<const char*, const char*> stored[] = {
        {"output_dir", "/p/out"}, {"outputStamps_dir", "/p/out/Stamps"}, {"masterdata_dir", "/p/primary"},
        {"datethrs2", "60"},      {"multi_rg", "16"},                    {"useDatethrs", "1"},
        {"intf_flag", "1"},       {"amp_flag", "0"},                     {"meanAMP_flag", "1"},
        {"meanCoh_flag", "1"},    {"geocode_flag", "1"},                 {"aoi_kml_flag", "0"},
    };
    for (const auto& [key, value] : stored) EXPECT_EQ(get_param(key), value) << key;

    // The pair-file choice reaches the store as useDatethrs 0.
    child<QComboBox>(*dialog, "comboBox")->setCurrentIndex(1);
    // saveParams re-reads the combo, so index 1, the pair-file choice, is what turns useDatethrs
    // to "0".
    dialog->saveParams();
    EXPECT_EQ(get_param("useDatethrs"), "0");
}

TEST_F(VartranceParamsTest, EmptyProjectKeysKeepTheStoreAndNoOutputMeansNoStampsFolder)
{
    set_param("masterdata_dir", "/earlier/primary");
    // This project has no masterdata_dir or output_dir, so the empty field must leave the earlier
    // store value and no StaMPS default can be built.
    writeProject({{"dempath", "/p/dem.tif"}});
    const QByteArray before = projectBytes();
    auto dialog = makeDialog();
    EXPECT_EQ(text(*dialog, "lineEdit_PathMaster"), "");
    EXPECT_EQ(get_param("masterdata_dir"), "/earlier/primary");
    EXPECT_EQ(text(*dialog, "lineEdit_PathOutputStamps"), "");
    EXPECT_EQ(get_param("outputStamps_dir"), "");
    EXPECT_EQ(projectBytes(), before);
}

TEST_F(VartranceParamsTest, WithoutAProjectOkSavesAndBrowseButtonsStillStore)
{
    auto dialog = makeDialog();
    EXPECT_FALSE(dialog->project().isOpen());
    // The two browse clicks take these paths in order, one each.
    prompter.paths = {"/chosen/stamps", "/out/BurstInterferogram"};
    child<QPushButton>(*dialog, "btn_PathOutputStamps")->click();
    child<QPushButton>(*dialog, "btn_PathOutputIntfList")->click();
    ASSERT_EQ(prompter.requests.size(), 2u);
    // Each request is titled "Select " plus the key and asks for a folder.
    EXPECT_EQ(prompter.requests[0].title, "Select outputStamps_dir");
    EXPECT_TRUE(prompter.requests[0].folder);
    EXPECT_EQ(get_param("outputStamps_dir"), "/chosen/stamps");
    // Vartrance only reads the chain's folders: no name is refused.
    EXPECT_EQ(get_param("outputIntfList_dir"), "/out/BurstInterferogram");

    QSignalSpy ok(dialog.get(), &DialogSetParams::setAllIntfList);
    child<QPushButton>(*dialog, "btn_OK")->click();
    EXPECT_EQ(ok.count(), 1);
    EXPECT_TRUE(prompter.messages.empty());
    // With no project these are the form's own multilook defaults.
    EXPECT_EQ(get_param("multi_az"), "6");
    EXPECT_EQ(get_param("multi_rg"), "23");
}

TEST_F(VartranceParamsTest, PairFileChoiceShowsTheFileGroupAtOnce)
{
    // determineIntfPairs "1" selects the pair-file entry, and the file group must already be
    // visible when the dialog is built, before any combo change.
    writeProject({{"determineIntfPairs", "1"}});
    auto dialog = makeDialog();
    EXPECT_EQ(child<QComboBox>(*dialog, "comboBox")->currentIndex(), 1);
    EXPECT_TRUE(child<QGroupBox>(*dialog, "groupBox_range")->isHidden());
    EXPECT_FALSE(child<QGroupBox>(*dialog, "groupBox_file")->isHidden());
    EXPECT_TRUE(child<QLineEdit>(*dialog, "lineEdit_amp_path")->isHidden());
}
