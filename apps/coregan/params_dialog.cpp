/*
 * Keeps the dialog's form, the open project file and the process-wide parameter store in step.
 * Opening a project copies each stored path into its line edit and into the store, browsing writes
 * one path to all three, and OK writes the switches and AutorunProgram before it emits OKclicked.
 * The area-of-interest box's clicked signal enables or disables the range path widgets.
 */
#include "apps/coregan/params_dialog.h"

#include <QSettings>

#include "desktop/app_settings.h"
#include "desktop/dark_style.h"
#include "desktop/prompter.h"
#include "desktop/text_fit.h"
#include "foundation/param_store.h"
#include "ui_params_dialog.h"

namespace coregan {

namespace {

// Store form of a switch.
std::string flag(bool on) { return on ? "1" : "0"; }

} // namespace

DialogSetParams::DialogSetParams(QWidget* parent, Prompter* prompter)
    : QDialog(parent), ui_(std::make_unique<Ui::CoreganDialogSetParams>()),
      prompter_(prompter ? prompter : &dialog_prompter())
{
    ui_->setupUi(this);
    setStyleSheet(dark_style_sheet());
    // The key exists even when no project is loaded.
    set_param("kmlpath", "");
    // Kept as a member because choose_project_file reads and updates it again whenever a project
    // is picked.
    appSettings_ = open_application_settings();
    const QString projectPath = appSettings_->value(kProjectPathKey).toString();
    // With no ProjectPath, project_ keeps its default state and the form keeps what the designer
    // set.
    if (!projectPath.isEmpty()) openProject(projectPath);
    connect(ui_->checkBox_useAOIFile, &QCheckBox::clicked, this, &DialogSetParams::notUseAOIFile);
    // Cancel only closes: paths browsed before it are already in the project and the store.
    connect(ui_->btn_Cancel, &QPushButton::clicked, this, &QDialog::close);
    // The form's widths were chosen for another font: no text may be clipped here.
    fit_widths_to_texts(*this);
}

DialogSetParams::~DialogSetParams() = default;

bool DialogSetParams::autorunTicked() const { return ui_->checkBoxAutorunProgram->isChecked(); }

void DialogSetParams::openProject(const QString& path)
{
    ui_->groupBoxProject->setEnabled(true);
    ui_->lineEdit_PathProject->setText(path);
    // project_ is replaced before loadParams, which reads every value from it.
    project_ = ProjectSettings(path);
    loadParams();
}

void DialogSetParams::loadParams()
{
    // Copies the project's value for key into the edit and its store form (to_store_text) into the
    // parameter store under the same key.
    auto loadPath = [this](const char* key, QLineEdit* edit) {
        const QString text = project_.value(key);
        edit->setText(text);
        set_param(key, to_store_text(text));
    };
    loadPath("masterdata_dir", ui_->lineEdit_PathMaster);
    loadPath("processing_dir", ui_->lineEdit_PathSlave);
    loadPath("preciseOrbitDir", ui_->lineEdit_PathOrbit);
    loadPath("dempath", ui_->lineEdit_PathDEM);

    // An absent flag keeps the box as it is but disables the path.
    const QString aoiFlag = project_.value("Coregan_use_aoi_flag");
    // toInt gives 0 for an empty or non-numeric text: "1" ticks the box and enables the path, "0"
    // unticks it and disables the path, and an absent flag leaves the box alone but still disables
    // the path.
    const bool useAoi = aoiFlag.toInt() != 0;
    if (!aoiFlag.isEmpty()) ui_->checkBox_useAOIFile->setChecked(useAoi);
    // The path's state follows the flag, not the box, so a ticked box can show beside a disabled
    // path.
    ui_->lineEdit_PathRange->setEnabled(useAoi);
    ui_->btn_PathRange->setEnabled(useAoi);

    loadPath("kmlpath", ui_->lineEdit_PathRange);
    loadPath("output_dir", ui_->lineEdit_PathOutput);
    loadPath("processed_dir", ui_->lineEdit_PathProcessed);

    // Taken from the box after the flag was applied; outputllhFlag is set by OK only.
    set_param("useAOIFileFlag", flag(ui_->checkBox_useAOIFile->isChecked()));
    set_param("geoidDEMFlag", flag(ui_->checkBoxgeoidDEM->isChecked()));
    set_param("DENSAROffsetFlag", flag(ui_->checkBoxDENSAROffset->isChecked()));
}

QString DialogSetParams::browse(const char* key, QLineEdit* edit, const char* filter)
{
    const QString start = project_.value(key);
    // The key appears in the title as it stands, e.g. "Select dempath".
    const QString title = QStringLiteral("Select %1").arg(QLatin1String(key));
    const QString chosen = filter ? prompter_->openFileName(this, title, start, QLatin1String(filter))
                                  : prompter_->existingDirectory(this, title, start);
    // A cancelled dialog writes nothing and leaves the edit unchanged.
    if (chosen.isEmpty()) return chosen;
    edit->setText(chosen);
    project_.setValue(key, chosen);
    set_param(key, to_store_text(chosen));
    return chosen;
}

void DialogSetParams::on_btn_Project_clicked()
{
    const QString chosen = choose_project_file(*prompter_, this, *appSettings_);
    if (!chosen.isEmpty()) openProject(chosen);
}

void DialogSetParams::on_btn_PathMaster_clicked() { browse("masterdata_dir", ui_->lineEdit_PathMaster); }
void DialogSetParams::on_btn_PathSlave_clicked() { browse("processing_dir", ui_->lineEdit_PathSlave); }
void DialogSetParams::on_btn_PathOrbit_clicked() { browse("preciseOrbitDir", ui_->lineEdit_PathOrbit); }
void DialogSetParams::on_btn_PathProcessed_clicked() { browse("processed_dir", ui_->lineEdit_PathProcessed); }

void DialogSetParams::on_btn_PathDEM_clicked()
{
    browse("dempath", ui_->lineEdit_PathDEM, "all(*.*);;dem(*.tif)");
}

void DialogSetParams::on_btn_PathRange_clicked()
{
    // The range file has its own title and filter, so it does not go through browse.
    const QString start = project_.value("kmlpath");
    const QString chosen =
        prompter_->openFileName(this, "Select kml/txt path", start, "all(*.*);;kml(*.kml);;text(*.txt)");
    if (chosen.isEmpty()) return;
    ui_->lineEdit_PathRange->setText(chosen);
    project_.setValue("kmlpath", chosen);
    set_param("kmlpath", to_store_text(chosen));
}

void DialogSetParams::on_btn_PathOutput_clicked()
{
    // The pair lists of Tessellan go below the output folder unless chosen there.
    const QString chosen = browse("output_dir", ui_->lineEdit_PathOutput);
    // For example a chosen "/data/out" gives "/data/out/intf_list"; a cancelled choice leaves the
    // key unchanged.
    if (!chosen.isEmpty()) project_.setValue("outputIntfList_dir", chosen + "/intf_list");
}

void DialogSetParams::on_btn_OK_clicked()
{
    // The switches reach the store before the writable check, so a refused OK still changes them.
    const bool useAoi = ui_->checkBox_useAOIFile->isChecked();
    set_param("useAOIFileFlag", flag(useAoi));
    project_.setValue("Coregan_use_aoi_flag", QString::fromStdString(flag(useAoi)));
    set_param("outputllhFlag", flag(ui_->checkBoxOutputllh->isChecked()));
    set_param("geoidDEMFlag", flag(ui_->checkBoxgeoidDEM->isChecked()));
    set_param("DENSAROffsetFlag", flag(ui_->checkBoxDENSAROffset->isChecked()));
    if (!project_.isWritable()) {
        prompter_->message(this, QMessageBox::Information, "Prompt",
                           "Please open a project or \n build a new project by Wayfold!");
        return;
    }
    // Written as "true" or "false"; the window arms the hand-over from autorunTicked(), not from
    // this value.
    project_.setValue("AutorunProgram", autorunTicked() ? "true" : "false");
    close();
    // The dialog is hidden before the receivers run, and they read the checkbox and the project
    // from it.
    emit OKclicked();
}

void DialogSetParams::notUseAOIFile(bool ticked)
{
    // The line edit and its browse button follow the box's new state together.
    ui_->lineEdit_PathRange->setEnabled(ticked);
    ui_->btn_PathRange->setEnabled(ticked);
}

} // namespace coregan
