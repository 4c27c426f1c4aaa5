#pragma once
// DialogSetParams: the parameter dialog ("Set Path") of Tessellan and Vartrance. It
// chooses the project file (kept as ProjectPath in the application settings), the data
// and output folders and input files (each written to the project file and the
// parameter store as soon as it is chosen), and the processing options (written by OK
// through saveParams).
//
// The field set tells the programs apart. Vartrance's adds the StaMPS output folder
// (defaulting to <output_dir>/Stamps), hides the processing switches, the AOI row and
// the filter options at their form values, loads only keys that hold a value, and its
// OK writes the parameter store only, never the project file, with or without a
// project.
//
// Widgets, the settings objects and the parameter store writes are touched on the GUI
// thread only; code on a worker reaches loadParams/saveParams through
// run_on_gui_thread (gui_thread.h).
#include <QDialog>
#include <QString>
#include <memory>

#include "desktop/project_settings.h"

class Prompter;
class QLineEdit;
class QSettings;
namespace Ui {
class DialogSetParams;
}

enum class ParamFieldSet { Tessellan, Vartrance };

class DialogSetParams : public QDialog {
    Q_OBJECT
public:
    // prompter: the file dialogs and message boxes (null: the toolkit's own).
    explicit DialogSetParams(QWidget* parent = nullptr, Prompter* prompter = nullptr,
                             ParamFieldSet fields = ParamFieldSet::Tessellan);
    ~DialogSetParams() override;

    // Fills the widgets from the project file and puts the paths into the parameter
    // store; options whose value is empty or absent keep what the widgets show.
    void loadParams();
    // Writes the options to the project file and every value the processing reads,
    // derived keys included, to the parameter store.
    void saveParams();

    // The project opened by this dialog (or "no project").
    const ProjectSettings& project() const { return project_; }

signals:
    // Emitted by OK after the parameters were saved.
    void setAllIntfList();

private slots:
    void on_btn_Project_clicked();
    void on_btn_PathMaster_clicked();
    void on_btn_PathProcessed_clicked();
    void on_btn_PathOutput_clicked();
    void on_btn_PathOutputIntfList_clicked();
    void on_btn_PathOutputStamps_clicked();
    void on_btn_PathOrbit_clicked();
    void on_btn_PathDEM_clicked();
    void on_btn_aoi_path_clicked();
    void on_btn_intf_path_clicked();
    void on_btn_amp_path_clicked();
    void on_btn_OK_clicked();
    void notUseAOIFile(bool checked);
    void baselineRangeOrFile(const QString& text);

private:
    struct BrowseRow;
    // Asks for a folder or file; false when the user cancelled.
    bool ask(const BrowseRow& row, QString& chosen);
    // The pattern of the browse buttons: ask, and on a choice take it.
    void browse(const BrowseRow& row);
    // Shows, writes to the project file and stores one chosen path.
    void takePath(const BrowseRow& row, const QString& chosen);
    void openProject(const QString& path);
    // Tessellan's processing switches, filter options and AOI flag from the project.
    void loadProcessingSwitches();

    // Vartrance: <output_dir>/Stamps for a project without a StaMPS folder.
    void defaultStampsFolder();

    std::unique_ptr<Ui::DialogSetParams> ui_;
    Prompter* prompter_;
    ParamFieldSet fields_;
    std::unique_ptr<QSettings> appSettings_;
    ProjectSettings project_;
};
