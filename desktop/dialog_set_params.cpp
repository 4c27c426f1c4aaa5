/*
 * Implements the parameter dialog. Opening a project fills the widgets from the project file and
 * copies the paths into the global parameter store, each browse button writes its one path to both
 * at once, and OK writes the options. Each browse button is described by a BrowseRow, so ask,
 * takePath and browse share one flow. ParamFieldSet decides which widgets show, which keys load,
 * and whether OK also writes the project file. defaultStampsFolder reads output_dir back from the
 * store, so it relies on that key having been stored earlier.
 */
#include "desktop/dialog_set_params.h"

#include <QSettings>

#include "desktop/app_settings.h"
#include "desktop/dark_style.h"
#include "desktop/prompter.h"
#include "desktop/text_fit.h"
#include "foundation/param_store.h"
#include "ui_dialog_set_params.h"

namespace {

// Qt file-dialog filter of the intf-list, amp-list and AOI buttons; entries are separated by ";;"
// and the first is the initial choice.
const char* const kAllFilter = "all(*.*);;kml(*.kml);;dem(*.tif);;txt(*.txt)";

// Check boxes are kept as "1"/"0"; loadProcessingSwitches reads them back with toInt() != 0.
QString checkText(bool checked) { return checked ? QStringLiteral("1") : QStringLiteral("0"); }

} // namespace

// One browse button: the dialog it opens, its line edit and the two keys it writes.
struct DialogSetParams::BrowseRow {
    // true opens a folder dialog, and then filter is not used.
    bool folder;
    const char* title;
    const char* filter;
    QLineEdit* edit;
    // projectKey and storeKey differ only for the intf list: "SpecifyIntfPairWithFile" in the
    // project, "intf_list_path" in the store.
    const char* projectKey;
    const char* storeKey;
};

// A null prompter falls back to dialog_prompter(), so prompter_ is never null afterwards.
DialogSetParams::DialogSetParams(QWidget* parent, Prompter* prompter, ParamFieldSet fields)
    : QDialog(parent), ui_(std::make_unique<Ui::DialogSetParams>()),
      prompter_(prompter ? prompter : &dialog_prompter()), fields_(fields), appSettings_(open_application_settings())
{
    ui_->setupUi(this);
    setStyleSheet(dark_style_sheet());
    if (fields_ == ParamFieldSet::Vartrance) {
        // The switches Vartrance does not use stay at their form values, out of sight;
        // the multilook factors come from the project only.
        resize(550, 485);
        for (QWidget* w : std::initializer_list<QWidget*>{
                 ui_->checkBox_intf, ui_->checkBox_meanAMP, ui_->checkBox_meanCoh, ui_->checkBox_geocode,
                 ui_->checkBox_useAOIFile, ui_->lineEdit_aoi_path, ui_->btn_aoi_path, ui_->groupBox_2})
            w->hide();
        ui_->groupBox->setTitle(QString());
        ui_->label_3->setText("multi_az");
        ui_->label_2->setText("multi_rg");
        // Without keyboard focus the multilook edits take no typing, so they keep the values
        // loadParams put there.
        ui_->lineEdit_multi_az->setFocusPolicy(Qt::NoFocus);
        ui_->lineEdit_multi_rg->setFocusPolicy(Qt::NoFocus);
    } else {
        // Tessellan hides the StaMPS row; loadParams also skips its key for Tessellan.
        ui_->label_stamps->hide();
        ui_->lineEdit_PathOutputStamps->hide();
        ui_->btn_PathOutputStamps->hide();
    }
    // groupBox_file stays hidden only until baselineRangeOrFile runs, which shows it for any pair
    // mode other than 0.
    ui_->checkBox_amp->hide();
    ui_->groupBox_file->hide();
    ui_->label_12->hide();
    ui_->lineEdit_amp_path->hide();
    ui_->btn_amp_path->hide();

    // Reopens the last project recorded in the application settings; without one the widgets keep
    // the form's values and project_ stays default.
    const QString projectPath = appSettings_->value(kProjectPathKey).toString();
    if (!projectPath.isEmpty()) openProject(projectPath);

    // The connections come after openProject, so loading the pair mode cannot trigger the slot;
    // loadParams calls baselineRangeOrFile itself.
    connect(ui_->checkBox_useAOIFile, &QCheckBox::clicked, this, &DialogSetParams::notUseAOIFile);
    connect(ui_->comboBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int index) { baselineRangeOrFile(ui_->comboBox->itemText(index)); });
    // The form's widths were chosen for another font: no text may be clipped here.
    fit_widths_to_texts(*this);
}

// Defined here, where Ui::DialogSetParams is complete, as unique_ptr needs for its deleter.
DialogSetParams::~DialogSetParams() = default;

// Replaces project_ before loadParams, which reads every value from the new project.
void DialogSetParams::openProject(const QString& path)
{
    ui_->groupBoxProject->setEnabled(true);
    ui_->lineEdit_PathProject->setText(path);
    project_ = ProjectSettings(path);
    loadParams();
}

void DialogSetParams::loadParams()
{
    // Tessellan takes every path as the project holds it (an absent one empties its
    // field); Vartrance only the paths that hold a value.
    const bool tessellan = fields_ == ParamFieldSet::Tessellan;
    const struct {
        const char* key;
        QLineEdit* edit;
        const char* storeKey;
    } paths[] = {
        {"masterdata_dir", ui_->lineEdit_PathMaster, "masterdata_dir"},
        {"processed_dir", ui_->lineEdit_PathProcessed, "processed_dir"},
        {"output_dir", ui_->lineEdit_PathOutput, "output_dir"},
        {"outputIntfList_dir", ui_->lineEdit_PathOutputIntfList, "outputIntfList_dir"},
        {"outputStamps_dir", ui_->lineEdit_PathOutputStamps, "outputStamps_dir"},
        {"preciseOrbitDir", ui_->lineEdit_PathOrbit, "preciseOrbitDir"},
        {"dempath", ui_->lineEdit_PathDEM, "dempath"},
        {"amp_list_path", ui_->lineEdit_amp_path, "amp_list_path"},
        {"aoi_path", ui_->lineEdit_aoi_path, "aoi_path"},
        {"SpecifyIntfPairWithFile", ui_->lineEdit_intf_path, "intf_list_path"},
    };
    // output_dir comes before outputStamps_dir in the table, so the store already holds the
    // project's output_dir when defaultStampsFolder reads it.
    for (const auto& p : paths) {
        const bool stamps = p.edit == ui_->lineEdit_PathOutputStamps;
        if (stamps && tessellan) continue;
        const QString text = project_.value(p.key);
        // Vartrance only: with output_dir "/d/out" in the store, an empty StaMPS key becomes
        // "/d/out/Stamps".
        if (stamps && text.isEmpty()) {
            defaultStampsFolder();
        } else if (tessellan || !text.isEmpty()) {
            p.edit->setText(text);
            set_param(p.storeKey, to_store_text(text));
        }
    }

    // Options: an empty or absent value keeps what the widget shows.
    auto option = [this](const char* key, auto apply) {
        const QString text = project_.value(key);
        if (!text.isEmpty()) apply(text);
    };
    if (tessellan) loadProcessingSwitches();
    option("multi_rg", [this](const QString& v) { ui_->lineEdit_multi_rg->setText(v); });
    option("multi_az", [this](const QString& v) { ui_->lineEdit_multi_az->setText(v); });
    option("determineIntfPairs", [this](const QString& v) { ui_->comboBox->setCurrentIndex(v.toInt()); });
    // Called directly because currentIndexChanged is not emitted when the index is unchanged, and
    // on the first load the slot is not yet connected; this keeps the range and file groups in
    // step with the combo box.
    baselineRangeOrFile(ui_->comboBox->currentText());
    option("datethrs1", [this](const QString& v) { ui_->lineEdit_minTimeBase->setText(v); });
    option("datethrs2", [this](const QString& v) { ui_->lineEdit_maxTimeBase->setText(v); });
}

void DialogSetParams::loadProcessingSwitches()
{
    auto option = [this](const char* key, auto apply) {
        const QString text = project_.value(key);
        if (!text.isEmpty()) apply(text);
    };
    option("Tessellan_use_aoi_flag", [this](const QString& v) {
        // The AOI path edit and its button follow the flag, as notUseAOIFile does for a click.
        const bool on = v.toInt() != 0;
        ui_->checkBox_useAOIFile->setChecked(on);
        ui_->lineEdit_aoi_path->setEnabled(on);
        ui_->btn_aoi_path->setEnabled(on);
    });
    const struct {
        const char* key;
        QCheckBox* box;
    } checks[] = {{"intf_flag", ui_->checkBox_intf},
                  {"amp_flag", ui_->checkBox_amp},
                  {"meanAMP_flag", ui_->checkBox_meanAMP},
                  {"meanCoh_flag", ui_->checkBox_meanCoh},
                  {"geocode_flag", ui_->checkBox_geocode}};
    // The lambda captures c by reference; option runs it at once, inside the loop, while c is
    // alive.
    for (const auto& c : checks) option(c.key, [&](const QString& v) { c.box->setChecked(v.toInt() != 0); });
    // The project keeps the block size as a combo index (saveParams writes currentIndex there),
    // while the store gets the item's text.
    option("blockSize", [this](const QString& v) { ui_->comboBoxBlockSize->setCurrentIndex(v.toInt()); });
    option("Alpha", [this](const QString& v) { ui_->lineEditAlpha->setText(v); });
}

void DialogSetParams::defaultStampsFolder()
{
    // Reads the store, not the project, so an output_dir stored earlier in the session also
    // counts; nothing happens when it is empty.
    const QString output = from_store_text(get_param("output_dir"));
    if (output.isEmpty()) return;
    const QString stamps = output + "/Stamps";
    ui_->lineEdit_PathOutputStamps->setText(stamps);
    set_param("outputStamps_dir", to_store_text(stamps));
    // Writes the default into the project too, so the next load finds the key filled and skips
    // this default.
    project_.setValue("outputStamps_dir", stamps);
}

// Reads every widget first, then writes; the aoi flags and path are derived from two widgets.
void DialogSetParams::saveParams()
{
    const std::string output = to_store_text(ui_->lineEdit_PathOutput->text());
    const std::string outputIntfList = to_store_text(ui_->lineEdit_PathOutputIntfList->text());
    const std::string master = to_store_text(ui_->lineEdit_PathMaster->text());
    const std::string processed = to_store_text(ui_->lineEdit_PathProcessed->text());
    const std::string orbit = to_store_text(ui_->lineEdit_PathOrbit->text());
    const std::string dem = to_store_text(ui_->lineEdit_PathDEM->text());
    const QString multiAz = ui_->lineEdit_multi_az->text();
    const QString multiRg = ui_->lineEdit_multi_rg->text();
    const QString blockSize = ui_->comboBoxBlockSize->currentText();
    const QString alpha = ui_->lineEditAlpha->text();
    const QString dateMin = ui_->lineEdit_minTimeBase->text();
    const QString dateMax = ui_->lineEdit_maxTimeBase->text();
    const int pairMode = ui_->comboBox->currentIndex();
    const QString aoiPath = ui_->lineEdit_aoi_path->text();
    const bool useAoi = ui_->checkBox_useAOIFile->isChecked();
    const QString intf = checkText(ui_->checkBox_intf->isChecked());
    const QString amp = checkText(ui_->checkBox_amp->isChecked());
    const QString meanAmp = checkText(ui_->checkBox_meanAMP->isChecked());
    const QString meanCoh = checkText(ui_->checkBox_meanCoh->isChecked());
    const QString geocode = checkText(ui_->checkBox_geocode->isChecked());
    const std::string intfList = to_store_text(ui_->lineEdit_intf_path->text());
    const std::string ampList = to_store_text(ui_->lineEdit_amp_path->text());

    // The AOI kind is told by the last three characters of the path, case-sensitive.
    const QString aoiSuffix = aoiPath.right(3);
    // With the box ticked, "/a/area.kml" sets aoi_kml_flag "1" and the other two "0"; "AREA.KML"
    // or an unticked box sets all three to "0".
    auto aoiFlag = [&](const char* suffix) { return (useAoi && aoiSuffix == QLatin1String(suffix)) ? "1" : "0"; };
    const std::string aoi = to_store_text(aoiPath);

    set_param("output_dir", output);
    set_param("outputIntfList_dir", outputIntfList);
    if (fields_ == ParamFieldSet::Vartrance)
        set_param("outputStamps_dir", to_store_text(ui_->lineEdit_PathOutputStamps->text()));
    set_param("masterdata_dir", master);
    set_param("processed_dir", processed);
    // Pair mode 0 stores "1" and mode 1 stores "0"; any other index stores 1 - index.
    set_param("useDatethrs", std::to_string(1 - pairMode));
    set_param("datethrs1", to_store_text(dateMin));
    set_param("datethrs2", to_store_text(dateMax));
    set_param("preciseOrbitDir", orbit);
    set_param("dempath", dem);
    set_param("multi_az", to_store_text(multiAz));
    set_param("multi_rg", to_store_text(multiRg));
    set_param("aoi_kml_flag", aoiFlag("kml"));
    set_param("aoi_txt_flag", aoiFlag("txt"));
    set_param("aoi_dem_flag", aoiFlag("dem"));
    // The one path goes under all three keys; the flags above tell which one applies.
    set_param("aoi_kml_path", aoi);
    set_param("aoi_txt_path", aoi);
    set_param("aoi_dem_path", aoi);
    set_param("intf_flag", to_store_text(intf));
    set_param("amp_flag", to_store_text(amp));
    set_param("meanAMP_flag", to_store_text(meanAmp));
    set_param("meanCoh_flag", to_store_text(meanCoh));
    set_param("intf_list_path", intfList);
    set_param("amp_list_path", ampList);
    set_param("geocode_flag", to_store_text(geocode));
    // Vartrance's options reach the processing only; its project keeps what the
    // browse buttons stored.
    if (fields_ == ParamFieldSet::Vartrance) return;

    // Tessellan only, like the project writes below; the project gets the AOI choice as one flag,
    // the store as the three per-kind flags.
    set_param("blockSize", to_store_text(blockSize));
    set_param("Alpha", to_store_text(alpha));
    project_.setValue("Tessellan_use_aoi_flag", checkText(useAoi));
    project_.setValue("intf_flag", intf);
    project_.setValue("amp_flag", amp);
    project_.setValue("meanAMP_flag", meanAmp);
    project_.setValue("meanCoh_flag", meanCoh);
    project_.setValue("geocode_flag", geocode);
    project_.setValue("multi_az", multiAz);
    project_.setValue("multi_rg", multiRg);
    project_.setValue("blockSize", QString::number(ui_->comboBoxBlockSize->currentIndex()));
    project_.setValue("Alpha", alpha);
    project_.setValue("determineIntfPairs", QString::number(pairMode));
    project_.setValue("datethrs1", dateMin);
    project_.setValue("datethrs2", dateMax);
}

// The dialog starts at the project's current value for the row; a cancelled dialog returns an
// empty string, reported as false.
bool DialogSetParams::ask(const BrowseRow& row, QString& chosen)
{
    const QString current = project_.value(row.projectKey);
    chosen = row.folder ? prompter_->existingDirectory(this, tr(row.title), current)
                        : prompter_->openFileName(this, tr(row.title), current, tr(row.filter));
    return !chosen.isEmpty();
}

// Writes the field, the project and the store even for an empty path, which is how the AOI button
// clears it.
void DialogSetParams::takePath(const BrowseRow& row, const QString& chosen)
{
    row.edit->setText(chosen);
    project_.setValue(row.projectKey, chosen);
    set_param(row.storeKey, to_store_text(chosen));
}

void DialogSetParams::on_btn_Project_clicked()
{
    // An empty result, a cancelled choice, keeps the open project.
    const QString chosen = choose_project_file(*prompter_, this, *appSettings_);
    if (!chosen.isEmpty()) openProject(chosen);
}

void DialogSetParams::browse(const BrowseRow& row)
{
    QString chosen;
    if (ask(row, chosen)) takePath(row, chosen);
}

void DialogSetParams::on_btn_PathMaster_clicked()
{
    browse({true, "Select masterdata_dir", "", ui_->lineEdit_PathMaster, "masterdata_dir", "masterdata_dir"});
}

void DialogSetParams::on_btn_PathProcessed_clicked()
{
    browse({true, "Select processed_dir", "", ui_->lineEdit_PathProcessed, "processed_dir", "processed_dir"});
}

void DialogSetParams::on_btn_PathOutput_clicked()
{
    browse({true, "Select output_dir", "", ui_->lineEdit_PathOutput, "output_dir", "output_dir"});
}

void DialogSetParams::on_btn_PathOrbit_clicked()
{
    browse({true, "Select preciseOrbitDir", "", ui_->lineEdit_PathOrbit, "preciseOrbitDir", "preciseOrbitDir"});
}

void DialogSetParams::on_btn_PathDEM_clicked()
{
    browse({false, "Select dempath", "all(*.*);;dem(*.tif)", ui_->lineEdit_PathDEM, "dempath", "dempath"});
}

void DialogSetParams::on_btn_intf_path_clicked()
{
    browse({false, "Select intf_list_path", kAllFilter, ui_->lineEdit_intf_path, "SpecifyIntfPairWithFile",
            "intf_list_path"});
}

void DialogSetParams::on_btn_amp_path_clicked()
{
    browse({false, "Select amp_list_path", kAllFilter, ui_->lineEdit_amp_path, "amp_list_path", "amp_list_path"});
}

void DialogSetParams::on_btn_PathOutputIntfList_clicked()
{
    const BrowseRow row{true, "Select outputIntfList_dir", "", ui_->lineEdit_PathOutputIntfList, "outputIntfList_dir",
                        "outputIntfList_dir"};
    QString chosen;
    // Cancelling leaves the field, the project and the store as they were.
    if (!ask(row, chosen)) return;
    // Coregan's burst products (Vartrance, which only reads, accepts any folder) live in <output_dir>/BurstInterferogram.
    if (fields_ == ParamFieldSet::Tessellan && chosen == ui_->lineEdit_PathOutput->text() + "/BurstInterferogram") {
        // The rejected choice is not stored; the field keeps its previous path.
        prompter_->message(this, QMessageBox::Critical, tr("Error"),
                           tr("\"BurstInterferogram\" folder name has been used by the system, please select another "
                              "folder path"));
        return;
    }
    takePath(row, chosen);
}

void DialogSetParams::on_btn_PathOutputStamps_clicked()
{
    browse({true, "Select outputStamps_dir", "", ui_->lineEdit_PathOutputStamps, "outputStamps_dir",
            "outputStamps_dir"});
}

void DialogSetParams::on_btn_aoi_path_clicked()
{
    // Cancelling empties the AOI path: that is how the user drops the AOI file.
    const BrowseRow row{false, "Select aoi_path", kAllFilter, ui_->lineEdit_aoi_path, "aoi_path", "aoi_path"};
    QString chosen;
    // The result of ask is ignored on purpose, so the empty result of a cancel still reaches
    // takePath.
    ask(row, chosen);
    takePath(row, chosen);
}

void DialogSetParams::on_btn_OK_clicked()
{
    // Only Tessellan needs a writable project, since only its saveParams writes the project file.
    if (fields_ == ParamFieldSet::Tessellan && !project_.isWritable()) {
        prompter_->message(this, QMessageBox::Information, tr("Prompt"),
                           tr("Please open a project or \n build a new project by Wayfold!"));
        return;
    }
    saveParams();
    // The dialog is hidden rather than closed, and the signal follows saveParams, so its receivers
    // read the new store values.
    hide();
    emit setAllIntfList();
}

void DialogSetParams::notUseAOIFile(bool checked)
{
    // The edit and its button follow the check box; the box's state is set again to match the
    // click.
    ui_->lineEdit_aoi_path->setEnabled(checked);
    ui_->btn_aoi_path->setEnabled(checked);
    ui_->checkBox_useAOIFile->setChecked(checked);
}

void DialogSetParams::baselineRangeOrFile(const QString&)
{
    // The text argument is ignored and the current index decides: 0 shows only the range group, 1
    // only the file group, and any other index shows both.
    const int index = ui_->comboBox->currentIndex();
    ui_->groupBox_range->setVisible(index != 1);
    ui_->groupBox_file->setVisible(index != 0);
}
