// Wayfold's parameter dialog: the project template and the folder choices.
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "apps/wayfold/params_dialog.h"
#include "desktop/app_settings.h"
#include "desktop/scripted_prompter.h"
#include "foundation/param_store.h"
#include "test_support.h"

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

class ProjectTest : public ::testing::Test {
protected:
    // Settings written in INI format at user scope land in this test's temporary home, so the
    // project path the dialog saves stays inside the test and a later dialog in the same test can
    // read it back.
    void SetUp() override { QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, q(home.path())); }
    // Throws instead of returning null, so a widget missing from the dialog fails the test with
    // its name rather than crashing on a null pointer.
    template <class W>
    W* child(QWidget& d, const char* name)
    {
        W* w = d.findChild<W*>(name);
        if (!w) throw std::logic_error(std::string("no widget ") + name);
        return w;
    }
    void click(QWidget& d, const char* name) { child<QPushButton>(d, name)->click(); }

    // The temporary home holds both the settings and the project folders made below.
    testsupport::TempDir home;
    ScriptedPrompter prompter;
};

} // namespace

TEST_F(ProjectTest, NewWritesTheTemplateAndAsksBeforeReplacing)
{
    // The bytes of a new project file: INI form with CRLF line ends and no final line break, every
    // path key empty, the flags and numbers at their template values.
    const std::string expected =
        "[General]\r\nmasterdata_dir=\r\nprocessing_dir=\r\npreciseOrbitDir=\r\noutput_dir=\r\nprocessed_dir=\r\n"
        "dempath=\r\nDEMDir=\r\noutputIntfList_dir=\r\nzippath=\r\nTessellan_use_aoi_flag=0\r\naoi_path=\r\n"
        "intf_flag=1\r\namp_flag=0\r\nmeanAMP_flag=0\r\nmeanCoh_flag=1\r\ngeocode_flag=1\r\nflag_geoinfo=0\r\n"
        "multi_az=6\r\nmulti_rg=23\r\nblockSize=0\r\nAlpha=0.5\r\ndetermineIntfPairs=0\r\ndatethrs1=0\r\n"
        "datethrs2=37\r\nSpecifyIntfPairWithFile=\r\nAutorunProgram=0\r\noutputStamps_dir=";
    // A leftover store value shows that creating a project reloads the store from the new file,
    // which sets it back to "".
    set_param("zippath", "left over");
    wayfold::DialogSetParams dialog(nullptr, &prompter);
    EXPECT_FALSE(child<QGroupBox>(dialog, "groupBoxProject")->isEnabled());
    EXPECT_EQ(dialog.windowTitle(), "Set Path");

    // Cancel changes nothing.
    prompter.paths = {QString()};
    // The prompter answers the folder request with an empty path, which counts as cancelling, so
    // the project group stays disabled.
    click(dialog, "btn_New");
    EXPECT_FALSE(child<QGroupBox>(dialog, "groupBoxProject")->isEnabled());

    const std::string folder = home / "etna";
    std::filesystem::create_directory(folder);
    const std::string file = folder + "/etna.path";
    // The file is named after the chosen folder, so the folder etna gives etna/etna.path.
    prompter.paths = {q(folder)};
    click(dialog, "btn_New");
    EXPECT_EQ(testsupport::file_bytes(file), expected);
    EXPECT_TRUE(child<QGroupBox>(dialog, "groupBoxProject")->isEnabled());
    EXPECT_EQ(child<QLineEdit>(dialog, "lineEdit_PathProject")->text(), q(file));
    EXPECT_EQ(open_application_settings()->value(kProjectPathKey).toString(), q(file));
    EXPECT_EQ(get_param("zippath"), "");  // loaded from the new project
    EXPECT_EQ(prompter.requests.back().title, "Choose an empty folder");

    // A folder choice goes to the field, the project file and the store at once.
    prompter.paths = {q(home / "zips")};
    click(dialog, "btn_PathZip");
    EXPECT_EQ(child<QLineEdit>(dialog, "lineEdit_PathZip")->text(), q(home / "zips"));
    EXPECT_EQ(QSettings(q(file), QSettings::IniFormat).value("zippath").toString(), q(home / "zips"));
    EXPECT_EQ(get_param("zippath"), home / "zips");
    EXPECT_EQ(prompter.requests.back().title, "Select zippath");

    // Again in the same folder: No keeps the file, Yes writes the template again.
    const std::string edited = testsupport::file_bytes(file);
    prompter.paths = {q(folder)};
    prompter.answers = {QMessageBox::No};
    // The same folder again makes the dialog ask before overwriting; the queued No leaves the
    // edited file byte for byte.
    click(dialog, "btn_New");
    EXPECT_EQ(testsupport::file_bytes(file), edited);
    ASSERT_EQ(prompter.questionTexts.size(), 1u);
    EXPECT_EQ(prompter.questions[0], "Choose carefully");
    EXPECT_EQ(prompter.questionTexts[0], "The project already exists, is it covered?\n" + q(file));
    prompter.paths = {q(folder)};
    prompter.answers = {QMessageBox::Yes};
    // Yes writes the template again, so the zip path saved earlier is gone and its field empties
    // from the reloaded file.
    click(dialog, "btn_New");
    EXPECT_EQ(testsupport::file_bytes(file), expected);
    EXPECT_EQ(child<QLineEdit>(dialog, "lineEdit_PathZip")->text(), "");

    // OK emits even with no folder chosen, and hides the dialog.
    QSignalSpy ok(&dialog, &wayfold::DialogSetParams::OKclicked);
    // The dialog is shown first so that isVisible can prove OK hid it.
    dialog.show();
    click(dialog, "btn_OK");
    EXPECT_EQ(ok.count(), 1);
    EXPECT_FALSE(dialog.isVisible());

    // A later dialog opens the project named by ProjectPath.
    wayfold::DialogSetParams again(nullptr, &prompter);
    // The new dialog reads ProjectPath from the settings in home and reopens etna.path, which
    // enables the project group.
    EXPECT_TRUE(child<QGroupBox>(again, "groupBoxProject")->isEnabled());
    EXPECT_EQ(child<QLineEdit>(again, "lineEdit_PathProject")->text(), q(file));
}
