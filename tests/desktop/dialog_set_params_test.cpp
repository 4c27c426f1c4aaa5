/*
 * Tests the project-parameters dialog against a scratch home folder and a scripted prompter, which
 * answers each browse from its queued paths and records every request and message it is given.
 * Each test builds a DialogSetParams on that prompter, finds widgets by object name and checks the
 * three places a value lands: the line edit, the project file read back with QSettings, and the
 * parameter store through get_param. With nothing remembered the dialog starts without a project.
 * Tests that want one open at start remember its path and write its file before constructing the
 * dialog.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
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

// A scratch user folder for the application settings and a project folder.
class DialogTest : public ::testing::Test {
protected:
    // QSettings::setPath sends every INI file of user scope into the scratch folder, so the
    // remembered project path starts empty in each test and nothing touches the real home. The
    // project file itself is not created here; it first exists once writeProject or the dialog
    // writes it.
    void SetUp() override
    {
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, q(home.path()));
        projectPath = q(home / "demo.path");
    }
    // The scratch folder's `/` yields std::string, so paths built from it are converted here
    // before they meet Qt, and compared unconverted against get_param.
    static QString q(const std::string& s) { return QString::fromStdString(s); }

    // Remembers a project path under kProjectPathKey in the application settings, the same key
    // that OpeningAProjectLoadsItThenRemembersIt reads back after a project is chosen.
    void setProjectPath(const QString& path)
    {
        auto app = open_application_settings();
        app->setValue(kProjectPathKey, path);
    }
    // Writes the project file with the given key=value lines under [General].
    void writeProject(const std::vector<std::pair<QString, QString>>& keys)
    {
        // Keys are written without a group, so they land under [General]. Keys already in the file
        // and not in `keys` keep their values, which lets a test reset a single key. The QSettings
        // object writes to disk when it is destroyed at the end of this function.
        QSettings file(projectPath, QSettings::IniFormat);
        for (const auto& [k, v] : keys) file.setValue(k, v);
    }
    // Opens the file anew for each read. An absent key gives an empty string: before its first
    // choice, "SpecifyIntfPairWithFile" reads as "" because the template has no such key.
    QString projectValue(const QString& key) const { return QSettings(projectPath, QSettings::IniFormat).value(key).toString(); }

    // Throws rather than returning null, so a renamed widget fails the test with its name instead
    // of crashing it; gtest reports the uncaught exception as a failure.
    template <class W>
    W* child(DialogSetParams& d, const char* name)
    {
        W* w = d.findChild<W*>(name);
        if (!w) throw std::logic_error(std::string("no widget ") + name);
        return w;
    }
    QString text(DialogSetParams& d, const char* name) { return child<QLineEdit>(d, name)->text(); }
    void click(DialogSetParams& d, const char* name) { child<QPushButton>(d, name)->click(); }

    testsupport::TempDir home;
    QString projectPath;
    // Queued answers are taken one per browse; an empty QString in the queue is a cancelled
    // dialog.
    ScriptedPrompter prompter;
};

// The template Wayfold writes for a new project.
const std::vector<std::pair<QString, QString>> kTemplate = {
    {"masterdata_dir", "/p/primary"}, {"processed_dir", "/p/secondary"}, {"output_dir", "/p/out"},
    {"outputIntfList_dir", "/p/intf"}, {"preciseOrbitDir", "/p/orbits"}, {"dempath", "/p/dem.tif"},
    {"aoi_path", ""}, {"Tessellan_use_aoi_flag", "0"}, {"intf_flag", "1"}, {"amp_flag", "0"},
    {"meanAMP_flag", "0"}, {"meanCoh_flag", "1"}, {"geocode_flag", "1"}, {"multi_az", "6"}, {"multi_rg", "23"},
    {"blockSize", "0"}, {"Alpha", "0.5"}, {"determineIntfPairs", "0"}, {"datethrs1", "0"}, {"datethrs2", "37"}};

} // namespace

TEST_F(DialogTest, FirstStartWithEmptySettingsShowsDefaultsAndRefusesOk)
{
    // Seeded before the dialog exists, so the check after OK shows that a refused OK puts nothing
    // into the store.
    set_param("output_dir", "left over");
    DialogSetParams dialog(nullptr, &prompter);
    EXPECT_FALSE(dialog.project().isOpen());
    for (const char* name : {"lineEdit_PathProject", "lineEdit_PathMaster", "lineEdit_PathOutput", "lineEdit_PathDEM",
                             "lineEdit_aoi_path", "lineEdit_intf_path"})
        EXPECT_EQ(text(dialog, name), "") << name;
    EXPECT_EQ(text(dialog, "lineEdit_multi_az"), "6");
    EXPECT_EQ(text(dialog, "lineEdit_multi_rg"), "23");
    EXPECT_EQ(text(dialog, "lineEditAlpha"), "0.5");
    EXPECT_EQ(text(dialog, "lineEdit_maxTimeBase"), "0");
    EXPECT_TRUE(child<QCheckBox>(dialog, "checkBox_meanAMP")->isChecked());
    EXPECT_FALSE(child<QLineEdit>(dialog, "lineEdit_aoi_path")->isEnabled());
    EXPECT_EQ(child<QLineEdit>(dialog, "lineEdit_PathMaster")->focusPolicy(), Qt::NoFocus);
    EXPECT_TRUE(child<QCheckBox>(dialog, "checkBox_amp")->isHidden());
    EXPECT_TRUE(child<QGroupBox>(dialog, "groupBox_file")->isHidden());

    // Counts emissions of setAllIntfList; OK emits it only once a project is open, as the last
    // test shows.
    QSignalSpy saved(&dialog, &DialogSetParams::setAllIntfList);
    click(dialog, "btn_OK");
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].title, "Prompt");
    EXPECT_EQ(prompter.messages[0].text, "Please open a project or \n build a new project by Wayfold!");
    EXPECT_EQ(saved.count(), 0);
    EXPECT_EQ(get_param("output_dir"), "left over");  // nothing saved

    // Without a project a browse still reaches the field and the store, but no file.
    prompter.paths = {q(home / "out")};
    // Consumes the one queued path; the field and the store take it even though no project file
    // exists.
    click(dialog, "btn_PathOutput");
    EXPECT_EQ(text(dialog, "lineEdit_PathOutput"), q(home / "out"));
    EXPECT_EQ(get_param("output_dir"), home / "out");
    EXPECT_FALSE(QFile::exists(projectPath));
}

// Every browse button: its dialog, what a choice writes (field, project key, store
// key) and that cancelling keeps the old value.
TEST_F(DialogTest, BrowseButtonsWriteFieldProjectAndStoreAtOnce)
{
    // Remembers the project and writes the template before the dialog is built, so it opens with
    // the template's values in its fields.
    setProjectPath(projectPath);
    writeProject(kTemplate);
    const char* allFilter = "all(*.*);;kml(*.kml);;dem(*.tif);;txt(*.txt)";
    // One row per browse button: the expected dialog title, the file filter (empty for folder
    // pickers), its line edit, the project key and the store key. The interference-list row is the
    // one where the project key ("SpecifyIntfPairWithFile") differs from the store key
    // ("intf_list_path").
    const struct {
        const char *button, *title, *filter, *edit, *projectKey, *storeKey;
        bool folder;
    } rows[] = {
        {"btn_PathMaster", "Select masterdata_dir", "", "lineEdit_PathMaster", "masterdata_dir", "masterdata_dir", true},
        {"btn_PathProcessed", "Select processed_dir", "", "lineEdit_PathProcessed", "processed_dir", "processed_dir", true},
        {"btn_PathOutput", "Select output_dir", "", "lineEdit_PathOutput", "output_dir", "output_dir", true},
        {"btn_PathOutputIntfList", "Select outputIntfList_dir", "", "lineEdit_PathOutputIntfList", "outputIntfList_dir",
         "outputIntfList_dir", true},
        {"btn_PathOrbit", "Select preciseOrbitDir", "", "lineEdit_PathOrbit", "preciseOrbitDir", "preciseOrbitDir", true},
        {"btn_PathDEM", "Select dempath", "all(*.*);;dem(*.tif)", "lineEdit_PathDEM", "dempath", "dempath", false},
        {"btn_intf_path", "Select intf_list_path", allFilter, "lineEdit_intf_path", "SpecifyIntfPairWithFile",
         "intf_list_path", false},
        {"btn_amp_path", "Select amp_list_path", allFilter, "lineEdit_amp_path", "amp_list_path", "amp_list_path", false},
    };
    DialogSetParams dialog(nullptr, &prompter);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.button);
        const QString before = text(dialog, r.edit);
        const std::string storeBefore = get_param(r.storeKey);
        prompter.requests.clear();
        // A cancelled browse must still issue exactly one request whose start is the project's
        // current value, e.g. "/p/primary" for masterdata_dir, and must leave field and store as
        // they were.
        prompter.paths = {QString()};  // cancelled
        child<QPushButton>(dialog, r.button)->click();
        ASSERT_EQ(prompter.requests.size(), 1u);
        EXPECT_EQ(prompter.requests[0].title, r.title);
        EXPECT_EQ(prompter.requests[0].folder, r.folder);
        EXPECT_EQ(prompter.requests[0].filter, r.filter);
        EXPECT_EQ(prompter.requests[0].start, projectValue(r.projectKey));
        EXPECT_EQ(text(dialog, r.edit), before);
        EXPECT_EQ(get_param(r.storeKey), storeBefore);

        // Each row chooses a distinct path, e.g. <home>/chosen_dempath, so a value written under
        // the wrong key would show up in a later row.
        const QString chosen = q(home / (std::string("chosen_") + r.projectKey));
        prompter.paths = {chosen};
        child<QPushButton>(dialog, r.button)->click();
        EXPECT_EQ(text(dialog, r.edit), chosen);
        EXPECT_EQ(projectValue(r.projectKey), chosen);
        EXPECT_EQ(get_param(r.storeKey), chosen.toStdString());
    }
    // None of the chosen paths is the refused BurstInterferogram folder, so no row may raise a
    // message.
    EXPECT_TRUE(prompter.messages.empty());

    // The AOI dialog: a choice is taken; cancelling empties field, project and store.
    child<QCheckBox>(dialog, "checkBox_useAOIFile")->click();
    // Ticking the use-AOI box comes first; with it ticked the AOI browse behaves as below.
    prompter.paths = {q(home / "aoi.kml")};
    click(dialog, "btn_aoi_path");
    EXPECT_EQ(projectValue("aoi_path"), q(home / "aoi.kml"));
    EXPECT_EQ(get_param("aoi_path"), home / "aoi.kml");
    prompter.paths = {QString()};
    click(dialog, "btn_aoi_path");
    EXPECT_EQ(text(dialog, "lineEdit_aoi_path"), "");
    EXPECT_EQ(projectValue("aoi_path"), "");
    EXPECT_EQ(get_param("aoi_path"), "");
}

// Only the exact path output_dir + "/BurstInterferogram" is refused; with the template's
// output_dir "/p/out" that is "/p/out/BurstInterferogram". The match is case-sensitive, and a
// sub-folder or the same name under another parent is accepted.
TEST_F(DialogTest, IntfOutputFolderRefusesTheBurstInterferogramFolder)
{
    setProjectPath(projectPath);
    writeProject(kTemplate);
    DialogSetParams dialog(nullptr, &prompter);
    const struct {
        const char* chosen;
        bool refused;
    } cases[] = {
        {"/p/out/BurstInterferogram", true},
        {"/p/out/burstinterferogram", false},      // other letter case
        {"/p/out/BurstInterferogram/sub", false},  // a sub-folder of it
        {"/p/other/BurstInterferogram", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen);
        // All three places are reset to "/p/intf" before each case, so a path accepted in one case
        // cannot stand in as the kept value of the next.
        writeProject({{"outputIntfList_dir", "/p/intf"}});
        child<QLineEdit>(dialog, "lineEdit_PathOutputIntfList")->setText("/p/intf");
        set_param("outputIntfList_dir", "/p/intf");
        prompter.messages.clear();
        prompter.paths = {c.chosen};
        click(dialog, "btn_PathOutputIntfList");
        // A refusal keeps the previous value everywhere; an accepted choice is written everywhere.
        const std::string expected = c.refused ? "/p/intf" : c.chosen;
        EXPECT_EQ(text(dialog, "lineEdit_PathOutputIntfList").toStdString(), expected);
        EXPECT_EQ(projectValue("outputIntfList_dir").toStdString(), expected);
        EXPECT_EQ(get_param("outputIntfList_dir"), expected);
        ASSERT_EQ(prompter.messages.size(), c.refused ? 1u : 0u);
        if (c.refused) {
            EXPECT_EQ(prompter.messages[0].title, "Error");
            EXPECT_EQ(prompter.messages[0].text, "\"BurstInterferogram\" folder name has been used by the system, "
                                                 "please select another folder path");
        }
    }
}

TEST_F(DialogTest, OpeningAProjectLoadsItThenRemembersIt)
{
    DialogSetParams dialog(nullptr, &prompter);
    // A cancelled project browse opens nothing and remembers nothing.
    prompter.paths = {QString()};
    click(dialog, "btn_Project");
    EXPECT_EQ(prompter.requests.back().title, "Select ProjectPath");
    EXPECT_EQ(prompter.requests.back().filter, "path(*.path)");
    EXPECT_FALSE(dialog.project().isOpen());
    EXPECT_EQ(open_application_settings()->value(kProjectPathKey).toString(), "");

    writeProject(kTemplate);
    // Choosing an existing project file loads its keys into the fields and the store, e.g.
    // masterdata_dir "/p/primary", and remembers its path in the application settings.
    prompter.paths = {projectPath};
    click(dialog, "btn_Project");
    EXPECT_EQ(text(dialog, "lineEdit_PathProject"), projectPath);
    EXPECT_EQ(text(dialog, "lineEdit_PathMaster"), "/p/primary");
    EXPECT_EQ(get_param("masterdata_dir"), "/p/primary");
    EXPECT_EQ(open_application_settings()->value(kProjectPathKey).toString(), projectPath);
    EXPECT_EQ(dialog.project().path(), projectPath);

    // OK now saves and tells the window to rebuild its pair list.
    QSignalSpy saved(&dialog, &DialogSetParams::setAllIntfList);
    // With a project open, OK raises no message, emits the rebuild signal once and leaves the
    // template's datethrs2 ("37") in the store.
    click(dialog, "btn_OK");
    EXPECT_EQ(saved.count(), 1);
    EXPECT_TRUE(prompter.messages.empty());
    EXPECT_EQ(get_param("datethrs2"), "37");
}
