#pragma once
// Wayfold's parameter dialog ("Set Path"): creates a project file from the template
// ("New") or opens one ("Open"), and chooses the five data folders Wayfold works on
// (zip, primary, secondary, orbit and DEM folders). Each folder is written to the
// project file and the parameter store (UTF-8) as soon as it is chosen. OK hides the
// dialog and emits OKclicked, which starts the coverage display.
//
// It is the parameter dialog of the suite with Wayfold's field set; the class lives in
// the namespace wayfold because the desktop library holds the other programs' one.
#include <QDialog>
#include <QString>
#include <memory>

#include "desktop/project_settings.h"

class Prompter;
class QGroupBox;
class QLineEdit;
class QSettings;

namespace wayfold {

// The bytes of a new project file: 28 lines, CR LF after each but the last.
QByteArray project_template();

class DialogSetParams : public QDialog {
    Q_OBJECT
public:
    explicit DialogSetParams(QWidget* parent = nullptr, Prompter* prompter = nullptr);
    ~DialogSetParams() override;

    // Shows the five folder keys of the project and puts them into the parameter store.
    void loadParams();
    // The project open in the dialog now (or "no project").
    ProjectSettings& project() { return project_; }

signals:
    void OKclicked();

private slots:
    void on_btn_New_clicked();
    void on_btn_Project_clicked();
    void on_btn_PathMaster_clicked();
    void on_btn_PathSlave_clicked();
    void on_btn_PathOrbit_clicked();
    void on_btn_PathDEM_clicked();
    void on_btn_PathZip_clicked();
    void on_btn_OK_clicked();

private:
    void browse(const char* title, QLineEdit* edit, const char* key);
    void openProject(const QString& path);

    Prompter* prompter_;
    std::unique_ptr<QSettings> appSettings_;
    ProjectSettings project_;
    QGroupBox* group_ = nullptr;
    QLineEdit* projectEdit_ = nullptr;
    QLineEdit* zipEdit_ = nullptr;
    QLineEdit* masterEdit_ = nullptr;
    QLineEdit* slaveEdit_ = nullptr;
    QLineEdit* orbitEdit_ = nullptr;
    QLineEdit* demEdit_ = nullptr;
};

} // namespace wayfold
