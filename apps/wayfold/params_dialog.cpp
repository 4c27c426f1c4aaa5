/*
 * Picks a project's ".path" file and the five folders it names, and keeps each folder in two
 * places: the project file (through project_) and the parameter store (through set_param). The
 * last project chosen is kept in the application settings. The constructor builds the form, binds
 * the slots by object name, then reopens the remembered project. Opening or creating a project
 * loads every folder into the edits and the store, a browse button changes one folder, and OK only
 * hides the dialog and emits OKclicked.
 */
#include "apps/wayfold/params_dialog.h"

#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

#include "desktop/app_settings.h"
#include "desktop/dark_style.h"
#include "desktop/prompter.h"
#include "desktop/text_fit.h"
#include "foundation/param_store.h"

namespace wayfold {

// Builds the text of a new project file: "[General]" followed by the key lines, with empty values
// (such as dempath) to be filled in later.
QByteArray project_template()
{
    static const char* const lines[] = {
        "[General]", "masterdata_dir=", "processing_dir=", "preciseOrbitDir=", "output_dir=", "processed_dir=",
        "dempath=", "DEMDir=", "outputIntfList_dir=", "zippath=", "Tessellan_use_aoi_flag=0", "aoi_path=",
        "intf_flag=1", "amp_flag=0", "meanAMP_flag=0", "meanCoh_flag=1", "geocode_flag=1", "flag_geoinfo=0",
        "multi_az=6", "multi_rg=23", "blockSize=0", "Alpha=0.5", "determineIntfPairs=0", "datethrs1=0",
        "datethrs2=37", "SpecifyIntfPairWithFile=", "AutorunProgram=0", "outputStamps_dir="};
    QByteArray bytes;
    // The separator goes before every line but the first, so the text has no leading or trailing
    // CRLF.
    for (const char* line : lines) {
        if (!bytes.isEmpty()) bytes += "\r\n";
        bytes += line;
    }
    return bytes;
}

namespace {

QPushButton* button(const char* name, const QString& text, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    return b;
}

QLineEdit* pathEdit(const char* name, QWidget* parent)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    // The edits take no focus, so a path reaches them only through a browse button or a loaded
    // project.
    e->setFocusPolicy(Qt::NoFocus);
    return e;
}

} // namespace

// A null prompter falls back to dialog_prompter().
DialogSetParams::DialogSetParams(QWidget* parent, Prompter* prompter)
    : QDialog(parent), prompter_(prompter ? prompter : &dialog_prompter()), appSettings_(open_application_settings())
{
    setObjectName("DialogSetParams");
    setWindowTitle("Set Path");
    resize(500, 280);
    setWindowModality(Qt::ApplicationModal);
    setStyleSheet(dark_style_sheet());

    auto* outer = new QVBoxLayout(this);
    auto* projectRow = new QHBoxLayout;
    auto* label4 = new QLabel("Project", this);
    label4->setObjectName("label_4");
    label4->setFixedWidth(80);
    label4->setMaximumHeight(30);
    label4->setAlignment(Qt::AlignCenter);
    QFont f = label4->font();
    f.setPointSize(9);
    label4->setFont(f);
    projectEdit_ = new QLineEdit(this);
    projectEdit_->setObjectName("lineEdit_PathProject");
    projectEdit_->setFocusPolicy(Qt::NoFocus);
    auto* newButton = button("btn_New", "New", this);
    auto* openButton = button("btn_Project", "Open", this);
    newButton->setFixedWidth(60);
    openButton->setFixedWidth(60);
    projectRow->addWidget(label4);
    projectRow->addWidget(projectEdit_);
    projectRow->addWidget(newButton);
    projectRow->addWidget(openButton);
    outer->addLayout(projectRow);

    group_ = new QGroupBox(this);
    group_->setObjectName("groupBoxProject");
    // The path rows stay disabled until a project is opened or created, so no folder can be set
    // without a project file to hold it.
    group_->setEnabled(false);
    auto* grid = new QGridLayout(group_);
    struct Row {
        const char* label;
        const char* labelText;
        const char* edit;
        const char* button;
        // Points at the dialog's own field, so the loop below fills zipEdit_, masterEdit_ and the
        // rest.
        QLineEdit** member;
    } rows[] = {{"label_2", "Data Path", "lineEdit_PathZip", "btn_PathZip", &zipEdit_},
                {"label", "Primary Directory", "lineEdit_PathMaster", "btn_PathMaster", &masterEdit_},
                {"label_3", "Secondary Directory", "lineEdit_PathSlave", "btn_PathSlave", &slaveEdit_},
                {"label_5", "Orbit Directory", "lineEdit_PathOrbit", "btn_PathOrbit", &orbitEdit_},
                {"label_6", "DEM Directory", "lineEdit_PathDEM", "btn_PathDEM", &demEdit_}};
    int r = 0;
    for (const Row& row : rows) {
        auto* label = new QLabel(row.labelText, group_);
        label->setObjectName(row.label);
        label->setMinimumWidth(100);
        label->setMaximumWidth(180);
        label->setAlignment(Qt::AlignCenter);
        *row.member = pathEdit(row.edit, group_);
        auto* browse = button(row.button, "...", group_);
        browse->setMaximumWidth(24);
        grid->addWidget(label, r, 0);
        grid->addWidget(*row.member, r, 1);
        grid->addWidget(browse, r, 2);
        ++r;
    }
    outer->addWidget(group_);

    auto* buttons = new QHBoxLayout;
    auto* ok = button("btn_OK", "OK", this);
    auto* cancel = button("btn_Cancel", "Cancel", this);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    outer->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::close);
    // Binds each on_btn_X_clicked slot to the child whose object name is btn_X, so the names set
    // above must match the slot names. Cancel is bound by hand because it has no such slot.
    QMetaObject::connectSlotsByName(this);

    const QString projectPath = appSettings_->value(kProjectPathKey).toString();
    // This runs only after the form is built, because openProject writes into group_ and the
    // edits.
    if (!projectPath.isEmpty()) openProject(projectPath);
    // The form's widths were chosen for another font: no text may be clipped here.
    fit_widths_to_texts(*this);
}

DialogSetParams::~DialogSetParams() = default;

void DialogSetParams::openProject(const QString& path)
{
    group_->setEnabled(true);
    projectEdit_->setText(path);
    project_ = ProjectSettings(path);
    loadParams();
}

void DialogSetParams::loadParams()
{
    // Project keys and their edits. The key names need not match the labels: processing_dir fills
    // the "Secondary Directory" row.
    const std::pair<const char*, QLineEdit*> keys[] = {{"masterdata_dir", masterEdit_},
                                                       {"processing_dir", slaveEdit_},
                                                       {"preciseOrbitDir", orbitEdit_},
                                                       {"DEMDir", demEdit_},
                                                       {"zippath", zipEdit_}};
    for (const auto& [key, edit] : keys) {
        const QString text = project_.value(key);
        edit->setText(text);
        // Every key is pushed to the parameter store, empty ones included, so the store matches
        // the project just opened.
        set_param(key, to_store_text(text));
    }
}

void DialogSetParams::on_btn_New_clicked()
{
    const QString start = appSettings_->value(kProjectPathKey).toString();
    const QString folder = prompter_->existingDirectory(this, "Choose an empty folder", start);
    if (folder.isEmpty()) return;
    // The file is named after the chosen folder's last segment: for "/data/run1" the file is
    // "/data/run1/run1.path".
    const QString name = folder.mid(folder.lastIndexOf('/') + 1);
    const QString file = folder + "/" + name + ".path";
    if (QFile::exists(file)) {
        // The default answer is No, so only an explicit Yes overwrites the existing project with
        // the template.
        const auto answer = prompter_->question(this, "Choose carefully",
                                                "The project already exists, is it covered?\n" + file,
                                                QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes) return;
    }
    QFile out(file);
    // Truncate replaces any earlier content with the template.
    if (out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        out.write(project_template());
        out.close();
    }
    group_->setEnabled(true);
    projectEdit_->setText(file);
    project_ = ProjectSettings(file);
    loadParams();
    // Remembered and synced, so the next start (the constructor) reopens this project.
    appSettings_->setValue(kProjectPathKey, file);
    appSettings_->sync();
}

void DialogSetParams::on_btn_Project_clicked()
{
    const QString current = appSettings_->value(kProjectPathKey).toString();
    const QString chosen = prompter_->openFileName(this, "Select ProjectPath", current, "path(*.path)");
    if (chosen.isEmpty()) return;
    openProject(chosen);
    appSettings_->setValue(kProjectPathKey, chosen);
    appSettings_->sync();
}

void DialogSetParams::browse(const char* title, QLineEdit* edit, const char* key)
{
    // The folder picker starts at the folder the project already holds for this key.
    const QString chosen = prompter_->existingDirectory(this, title, project_.value(key));
    if (chosen.isEmpty()) return;
    edit->setText(chosen);
    // One choice updates the project file and the parameter store at the same time.
    project_.setValue(key, chosen);
    set_param(key, to_store_text(chosen));
}

void DialogSetParams::on_btn_PathZip_clicked() { browse("Select zippath", zipEdit_, "zippath"); }
void DialogSetParams::on_btn_PathMaster_clicked() { browse("Select masterdata_dir", masterEdit_, "masterdata_dir"); }
void DialogSetParams::on_btn_PathSlave_clicked() { browse("Select processing_dir", slaveEdit_, "processing_dir"); }
void DialogSetParams::on_btn_PathOrbit_clicked() { browse("Select preciseOrbitDir", orbitEdit_, "preciseOrbitDir"); }
void DialogSetParams::on_btn_PathDEM_clicked() { browse("Select DEMDir", demEdit_, "DEMDir"); }

void DialogSetParams::on_btn_OK_clicked()
{
    // The dialog is hidden, not destroyed, so the same object and its project_ stay in use after
    // OK.
    hide();
    emit OKclicked();
}

} // namespace wayfold
