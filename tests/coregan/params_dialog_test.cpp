// Coregan's parameter dialog: what it loads from the project file into the widgets and
// the parameter store, what its browse buttons and OK write, and OK without a project.
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "apps/coregan/params_dialog.h"
#include "desktop/app_settings.h"
#include "desktop/scripted_prompter.h"
#include "foundation/param_store.h"
#include "test_support.h"

using coregan::DialogSetParams;

namespace {

using Keys = std::vector<std::pair<QString, QString>>;

// Gtest builds a new fixture for each test, so each test gets its own temporary home; the scripted
// prompter answers the dialog's file requests and records its messages.
class CoreganParamsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Points user-scope INI settings at the temporary home, so the application settings
        // written by openWith and read by the dialog land there rather than in the real user
        // folder.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(home.path()));
        projectPath = QString::fromStdString(home / "demo.path");
        // Values a former test may have left in the process-wide store.
        for (const char* key : {"useAOIFileFlag", "geoidDEMFlag", "DENSAROffsetFlag", "outputllhFlag", "kmlpath",
                                "outputIntfList_dir", "masterdata_dir", "processing_dir", "output_dir"})
            set_param(key, "unset");
    }
    void writeProject(const QString& path, const Keys& keys)
    {
        QSettings file(path, QSettings::IniFormat);
        // Clearing first makes the file hold exactly `keys`. When a path is reused, as other.path
        // is across the area-of-interest cases, a key such as Coregan_use_aoi_flag from the
        // previous case is dropped.
        file.clear();
        for (const auto& [k, v] : keys) file.setValue(k, v);
    }
    // The order matters: the application settings must name the project and the project file must
    // exist before the dialog is built, because the loading test expects the constructor to have
    // filled the widgets and the store.
    std::unique_ptr<DialogSetParams> openWith(const Keys& keys)
    {
        open_application_settings()->setValue(kProjectPathKey, projectPath);
        writeProject(projectPath, keys);
        // No parent, and the fixture's prompter, so every browse and message request is answered
        // by the script and no real dialog opens.
        return std::make_unique<DialogSetParams>(nullptr, &prompter);
    }
    QString projectValue(const QString& key) const
    {
        // Opens the file anew on each call, so each check reads the file as it then stands; an
        // absent key reads as an empty string.
        return QSettings(projectPath, QSettings::IniFormat).value(key).toString();
    }
    template <class W>
    static W* child(DialogSetParams& d, const char* name)
    {
        // Throwing, rather than returning null, makes a renamed widget fail the test with its name
        // instead of crashing on a null pointer.
        W* w = d.findChild<W*>(name);
        if (!w) throw std::logic_error(std::string("no widget ") + name);
        return w;
    }
    static QString text(DialogSetParams& d, const char* name) { return child<QLineEdit>(d, name)->text(); }
    static QCheckBox* box(DialogSetParams& d, const char* name) { return child<QCheckBox>(d, name); }
    static void click(DialogSetParams& d, const char* name) { child<QPushButton>(d, name)->click(); }

    testsupport::TempDir home;
    QString projectPath;
    ScriptedPrompter prompter;
};

// One value for each path row, plus AutorunProgram "true". There is no Coregan_use_aoi_flag; the
// area-of-interest test adds it case by case.
const Keys kProject = {{"masterdata_dir", "/p/primary"}, {"processing_dir", "/p/secondary"},
                       {"preciseOrbitDir", "/p/orbits"}, {"dempath", "/p/dem.tif"},
                       {"kmlpath", "/p/aoi.kml"},        {"output_dir", "/p/out"},
                       {"processed_dir", "/p/processed"}, {"AutorunProgram", "true"}};

} // namespace

TEST_F(CoreganParamsTest, LoadsTheProjectIntoTheFormAndTheStore)
{
    auto d = openWith(kProject);
    EXPECT_EQ(d->windowTitle(), "Set Path");
    EXPECT_EQ(d->objectName(), "DialogSetParams");
    EXPECT_TRUE(child<QGroupBox>(*d, "groupBoxProject")->isEnabled());
    EXPECT_EQ(text(*d, "lineEdit_PathProject"), projectPath);
    // Pairs each project key with the line edit that shows it; each row must match the file in
    // both the widget and the store.
    const std::pair<const char*, const char*> rows[] = {
        {"masterdata_dir", "lineEdit_PathMaster"}, {"processing_dir", "lineEdit_PathSlave"},
        {"preciseOrbitDir", "lineEdit_PathOrbit"}, {"dempath", "lineEdit_PathDEM"},
        {"kmlpath", "lineEdit_PathRange"},         {"output_dir", "lineEdit_PathOutput"},
        {"processed_dir", "lineEdit_PathProcessed"}};
    for (const auto& [key, edit] : rows) {
        SCOPED_TRACE(key);
        EXPECT_EQ(text(*d, edit), projectValue(key));
        // get_param returns std::string, so the file's value is compared through toStdString.
        EXPECT_EQ(get_param(key), projectValue(key).toStdString());
        // Paths are set through their buttons only.
        EXPECT_EQ(child<QLineEdit>(*d, edit)->focusPolicy(), Qt::NoFocus);
    }
    // The switches start from the form: offset and geoid correction on; the per-burst
    // coordinates output is not in the store before OK.
    EXPECT_EQ(get_param("DENSAROffsetFlag"), "1");
    EXPECT_EQ(get_param("geoidDEMFlag"), "1");
    EXPECT_EQ(get_param("outputllhFlag"), "unset");
    // The hand-over box starts unticked although the project holds "true".
    EXPECT_FALSE(box(*d, "checkBoxAutorunProgram")->isChecked());
    // Shows that the unticked box is not caused by a missing key: the file still holds "true", and
    // opening the dialog did not overwrite it.
    EXPECT_EQ(projectValue("AutorunProgram"), "true");
}

// The area-of-interest flag of the project: the box, its path row and the store.
TEST_F(CoreganParamsTest, AreaOfInterestFlag)
{
    // Each case gives the flag written to the project (or none) and the box state set by hand
    // before the load. It then gives the box state, path-row enablement and store value expected
    // after the load.
    const struct {
        const char* flag;  // nullptr: absent
        bool tickedBefore;
        bool ticked, enabled;
        const char* store;
    } cases[] = {
        {nullptr, false, false, false, "0"},
        {"1", false, true, true, "1"},
        {"0", true, false, false, "0"},
        // Absent on a later load: the box keeps its state, the path row is disabled.
        {nullptr, true, true, false, "1"},
    };
    // One dialog serves every case. Each case sets the box itself before loading, so only the
    // reload decides the outcome.
    auto d = openWith({});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flag ? c.flag : "absent");
        box(*d, "checkBox_useAOIFile")->setChecked(c.tickedBefore);
        // Each case loads kProject plus the optional flag, so the kmlpath row always has a value
        // to show.
        Keys keys = kProject;
        if (c.flag) keys.push_back({"Coregan_use_aoi_flag", c.flag});
        const QString other = QString::fromStdString(home / "other.path");
        writeProject(other, keys);
        // btn_Project asks the prompter for a project file. The single scripted answer is
        // other.path, which the dialog loads and records as the project path in the application
        // settings.
        prompter.paths = {other};
        click(*d, "btn_Project");
        EXPECT_EQ(box(*d, "checkBox_useAOIFile")->isChecked(), c.ticked);
        EXPECT_EQ(child<QLineEdit>(*d, "lineEdit_PathRange")->isEnabled(), c.enabled);
        EXPECT_EQ(child<QPushButton>(*d, "btn_PathRange")->isEnabled(), c.enabled);
        // In the last case the store follows the kept box state, "1", although the project carries
        // no flag.
        EXPECT_EQ(get_param("useAOIFileFlag"), c.store);
        EXPECT_EQ(open_application_settings()->value(kProjectPathKey).toString(), other);
    }
    // Ticking by hand enables the row; the path stays when it is unticked again.
    box(*d, "checkBox_useAOIFile")->setChecked(false);
    // From unticked, this click ticks the box and the next one unticks it.
    box(*d, "checkBox_useAOIFile")->click();
    EXPECT_TRUE(child<QPushButton>(*d, "btn_PathRange")->isEnabled());
    box(*d, "checkBox_useAOIFile")->click();
    EXPECT_FALSE(child<QLineEdit>(*d, "lineEdit_PathRange")->isEnabled());
    // The path loaded from kProject survives: disabling the row does not clear its text.
    EXPECT_EQ(text(*d, "lineEdit_PathRange"), "/p/aoi.kml");
}

TEST_F(CoreganParamsTest, BrowseButtonsWriteProjectAndStore)
{
    auto d = openWith(kProject);
    // Reset after the dialog has loaded, so the final check shows that browsing the output folder
    // did not write this key to the store.
    set_param("outputIntfList_dir", "unset");
    box(*d, "checkBox_useAOIFile")->click();  // the area-of-interest row is enabled while ticked
    // For each button: the expected prompt title and filter, the project key it writes and the
    // line edit that shows it. The request's folder flag is derived from whether the filter is
    // empty.
    const struct {
        const char* button;
        const char* title;
        const char* filter;  // empty: a folder dialog
        const char* key;
        const char* edit;
    } cases[] = {
        {"btn_PathMaster", "Select masterdata_dir", "", "masterdata_dir", "lineEdit_PathMaster"},
        {"btn_PathSlave", "Select processing_dir", "", "processing_dir", "lineEdit_PathSlave"},
        {"btn_PathOrbit", "Select preciseOrbitDir", "", "preciseOrbitDir", "lineEdit_PathOrbit"},
        {"btn_PathDEM", "Select dempath", "all(*.*);;dem(*.tif)", "dempath", "lineEdit_PathDEM"},
        {"btn_PathRange", "Select kml/txt path", "all(*.*);;kml(*.kml);;text(*.txt)", "kmlpath",
         "lineEdit_PathRange"},
        {"btn_PathOutput", "Select output_dir", "", "output_dir", "lineEdit_PathOutput"},
        {"btn_PathProcessed", "Select processed_dir", "", "processed_dir", "lineEdit_PathProcessed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        const QString before = projectValue(c.key);
        // Cancelled: nothing changes.
        prompter.paths = {QString()};
        prompter.requests.clear();
        click(*d, c.button);
        EXPECT_EQ(projectValue(c.key), before);
        ASSERT_EQ(prompter.requests.size(), 1u);
        EXPECT_EQ(prompter.requests[0].title, c.title);
        // The prompt starts at the current project value, which after a cancel is still the loaded
        // one.
        EXPECT_EQ(prompter.requests[0].start, before);
        EXPECT_EQ(prompter.requests[0].filter, c.filter);
        EXPECT_EQ(prompter.requests[0].folder, QString(c.filter).isEmpty());
        // Chosen (a name outside ASCII reaches the store as UTF-8).
        const QString chosen = QString("/new/Ördner-%1").arg(c.key);
        prompter.paths = {chosen};
        click(*d, c.button);
        EXPECT_EQ(text(*d, c.edit), chosen);
        EXPECT_EQ(projectValue(c.key), chosen);
        // The store holds std::string; comparing against toUtf8 checks that the "Ö" arrives as its
        // UTF-8 bytes.
        EXPECT_EQ(get_param(c.key), chosen.toUtf8().toStdString());
    }
    // The output folder also names Tessellan's pair-list folder, in the project only.
    EXPECT_EQ(projectValue("outputIntfList_dir"), "/new/Ördner-output_dir/intf_list");
    EXPECT_EQ(get_param("outputIntfList_dir"), "unset");
}

TEST_F(CoreganParamsTest, OkWritesSwitchesAndArmingThenEmits)
{
    auto d = openWith(kProject);
    // Counts OKclicked emissions, so each click can be checked to emit exactly once.
    QSignalSpy ok(d.get(), &DialogSetParams::OKclicked);
    d->show();
    const struct {
        bool aoi, offset, geoid, llh, autorun;
    } cases[] = {{false, true, true, false, true}, {true, false, false, true, false}};
    for (const auto& c : cases) {
        box(*d, "checkBox_useAOIFile")->setChecked(c.aoi);
        box(*d, "checkBoxDENSAROffset")->setChecked(c.offset);
        box(*d, "checkBoxgeoidDEM")->setChecked(c.geoid);
        box(*d, "checkBoxOutputllh")->setChecked(c.llh);
        box(*d, "checkBoxAutorunProgram")->setChecked(c.autorun);
        const int emitted = ok.count();
        // OK hides the dialog, so it is shown again before each click for the visibility check to
        // mean anything.
        d->show();
        click(*d, "btn_OK");
        EXPECT_EQ(ok.count(), emitted + 1);
        EXPECT_FALSE(d->isVisible());
        // Switches reach the store as "1"/"0", while AutorunProgram reaches the project file as
        // "true"/"false".
        EXPECT_EQ(get_param("useAOIFileFlag"), c.aoi ? "1" : "0");
        // The area-of-interest flag is written twice: to the store as useAOIFileFlag and to the
        // project as Coregan_use_aoi_flag.
        EXPECT_EQ(projectValue("Coregan_use_aoi_flag"), c.aoi ? "1" : "0");
        EXPECT_EQ(get_param("DENSAROffsetFlag"), c.offset ? "1" : "0");
        EXPECT_EQ(get_param("geoidDEMFlag"), c.geoid ? "1" : "0");
        EXPECT_EQ(get_param("outputllhFlag"), c.llh ? "1" : "0");
        EXPECT_EQ(projectValue("AutorunProgram"), c.autorun ? "true" : "false");
        // The switches live in the store only.
        EXPECT_EQ(projectValue("DENSAROffsetFlag"), "");
    }
    // Cancel writes nothing.
    box(*d, "checkBoxAutorunProgram")->setChecked(true);
    d->show();
    click(*d, "btn_Cancel");
    EXPECT_FALSE(d->isVisible());
    // The second case left "false" in the file; ticking and then cancelling must not change it.
    EXPECT_EQ(projectValue("AutorunProgram"), "false");
    // Two emissions from the two OK clicks in the loop, none from Cancel.
    EXPECT_EQ(ok.count(), 2);
}

TEST_F(CoreganParamsTest, OkWithoutAProjectRefusesButStoresTheSwitches)
{
    // Built without openWith, so the redirected application settings name no project.
    auto d = std::make_unique<DialogSetParams>(nullptr, &prompter);
    QSignalSpy ok(d.get(), &DialogSetParams::OKclicked);
    EXPECT_FALSE(child<QGroupBox>(*d, "groupBoxProject")->isEnabled());
    // SetUp left "unset" here; the empty value shows that constructing without a project clears
    // kmlpath.
    EXPECT_EQ(get_param("kmlpath"), "");
    d->show();
    click(*d, "btn_OK");
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].title, "Prompt");
    EXPECT_EQ(prompter.messages[0].text, "Please open a project or \n build a new project by Wayfold!");
    // Refused: the dialog stays open and OKclicked is not emitted.
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(ok.count(), 0);
    // Even though OK was refused, the switches are stored from the form's starting states: area of
    // interest and coordinates output off, geoid and offset correction on.
    EXPECT_EQ(get_param("useAOIFileFlag"), "0");
    EXPECT_EQ(get_param("outputllhFlag"), "0");
    EXPECT_EQ(get_param("geoidDEMFlag"), "1");
    EXPECT_EQ(get_param("DENSAROffsetFlag"), "1");
}
