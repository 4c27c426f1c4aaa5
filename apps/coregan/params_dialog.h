#pragma once
// Coregan's parameter dialog ("Set Path"): the project file, the primary, secondary and
// orbit folders, the DEM file, an optional area-of-interest file, the output and
// processed-data folders, three processing switches and the box that arms the
// hand-over to Tessellan.
//
// Paths are written to the project file and the parameter store (UTF-8) as soon as they
// are browsed. The switches live in the parameter store only ("1"/"0"), so every start
// begins with the form's defaults. OK writes the switches, the area-of-interest flag
// (project key Coregan_use_aoi_flag, store key useAOIFileFlag) and, with a project
// open, AutorunProgram as "true"/"false"; then it hides the dialog and emits
// OKclicked. Without a project OK refuses with a message and the dialog stays open.
//
// It is the parameter dialog of the suite with Coregan's field set; the class lives in
// the namespace coregan because the desktop library holds Tessellan's one.
#include <QDialog>
#include <QString>
#include <memory>

#include "desktop/project_settings.h"

class Prompter;
class QLineEdit;
class QSettings;
namespace Ui {
class CoreganDialogSetParams;
}

namespace coregan {

class DialogSetParams : public QDialog {
    Q_OBJECT
public:
    // prompter: the file dialogs and message boxes (null: the toolkit's own).
    explicit DialogSetParams(QWidget* parent = nullptr, Prompter* prompter = nullptr);
    ~DialogSetParams() override;

    // Shows the project's paths and puts them, with the area-of-interest flag and the
    // offset and geoid switches, into the parameter store.
    void loadParams();

    // The project open in the dialog (or "no project").
    const ProjectSettings& project() const { return project_; }
    // State of "Automatically run "Tessellan" after processing".
    bool autorunTicked() const;

signals:
    void OKclicked();

private slots:
    void on_btn_Project_clicked();
    void on_btn_PathMaster_clicked();
    void on_btn_PathSlave_clicked();
    void on_btn_PathOrbit_clicked();
    void on_btn_PathDEM_clicked();
    void on_btn_PathRange_clicked();
    void on_btn_PathOutput_clicked();
    void on_btn_PathProcessed_clicked();
    void on_btn_OK_clicked();
    void notUseAOIFile(bool ticked);

private:
    // Asks for a folder (filter empty) or a file; on a choice shows it, writes it to the
    // project and the store under `key`, and returns it (empty when cancelled).
    QString browse(const char* key, QLineEdit* edit, const char* filter = nullptr);
    void openProject(const QString& path);

    std::unique_ptr<Ui::CoreganDialogSetParams> ui_;
    Prompter* prompter_;
    std::unique_ptr<QSettings> appSettings_;
    ProjectSettings project_;
};

} // namespace coregan
