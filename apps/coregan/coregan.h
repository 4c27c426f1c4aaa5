#pragma once
// Coregan: the coregistration program's main window. Three docks (Control with the
// date table, Log, Visualization with the map), the parameter dialog, the report hub
// whose signals reach the slots of the same names, a pool of four workers for the
// loading and coregistration tasks, the status-bar progress bar and clock, and the
// update check at start-up.
//
// Hand-over to Tessellan: the dialog's OK with "Automatically run "Tessellan" after
// processing" ticked, on the project that was open when this window was built, arms
// it; OK with the box unticked on that project disarms it. A run that ends without
// error while armed writes AutorunProgram=2 into that project (synced) and starts the
// Tessellan program from the folder of this executable; Tessellan then processes at
// once. Arming lasts for this run of the program only (the file's "true" does not
// arm a later start), and ends with the hand-over or the exit, which writes
// AutorunProgram=0.
//
// Seams for tests: CoreganOptions replaces the processing calls, the message boxes and
// file dialogs, the map scene, the update address and the program folder.
#include <QMainWindow>
#include <QString>
#include <QUrl>
#include <memory>
#include <string>
#include <vector>

#include "apps/coregan/coregan_services.h"
#include "desktop/project_settings.h"

class CaptionProgressBar;
struct CoreganTaskContext;
class ExternalUI;
class MapBridge;
class Prompter;
class QLabel;
class QNetworkAccessManager;
class QNetworkReply;
class QTimer;
class ReportSlots;
class ThreadPool;
class UpdateCheck;
class updatedetect;
namespace Ui {
class CoreganClass;
}
namespace coregan {
class DialogSetParams;
}

struct CoreganOptions {
    CoreganServices services = default_coregan_services();
    Prompter* prompter = nullptr;  // null: the toolkit's boxes and dialogs
    QUrl mapScene;                 // empty: the program's map scene
    bool loadMap = true;           // false: no map scene (the offscreen platform has no OpenGL)
    QString mapPlugin = QStringLiteral("esri");
    QString updateAddress;         // empty: the configured update address
    QString applicationDir;        // empty: the folder of the running executable
};

class Coregan : public QMainWindow {
    Q_OBJECT
public:
    template <class T>
    using vector = std::vector<T>;
    using string = std::string;

    explicit Coregan(CoreganOptions options = {}, QWidget* parent = nullptr);
    ~Coregan() override;

    coregan::DialogSetParams& paramsDialog() { return *dialog_; }
    ExternalUI* hub() const;
    QObject* mapRoot() const { return mapRoot_; }
    bool burstsLoaded() const;
    bool handOverArmed() const { return handOverArmed_; }
    // The project file named by ProjectPath at construction.
    const ProjectSettings& projectSettings() const { return projectSettings_; }
    // -1 for an empty (no network) or unreadable update document, 0 otherwise.
    int parseUpdateInfo(const QString& text);
    // For the run task after a run without error: when armed, disarms, writes
    // AutorunProgram=2 into the project and returns true.
    bool beginHandOver();
    // The dialog's OK: clears the marks, sets the flag and commits the loading task
    // (not a slot: no button of that name; the dialog's OKclicked reaches it).
    void on_btn_selectRegion_clicked();

signals:
    void sigProgressBar(int value, QString text = QString(), int min = 0, int max = 100);

public slots:
    void timeUpdate();
    void on_btn_setParams_clicked();
    void on_btn_runProc_clicked();
    void on_btn_clearMark_clicked();
    void on_btn_drawAOI_clicked();
    void setProgressBar(int value, QString text = QString(), int min = 0, int max = 100);
    void appendShowText(QString ShowText);
    void setBaseline(vector<string> date, vector<string> baseline);
    void setButtonEnable(bool enabled);
    void addTableWidget(int row, vector<string> content);
    void clearTableWidget();
    void setMessageBoxInfo(QString title, QString content);
    void replyFinishedUpdate(QNetworkReply* reply);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // The dialog's OK: arms or disarms the hand-over when it was pressed on this
    // window's project.
    void takeHandOverChoice();

    std::unique_ptr<Ui::CoreganClass> ui_;
    Prompter* prompter_;
    std::unique_ptr<updatedetect> notice_;
    coregan::DialogSetParams* dialog_ = nullptr;
    ProjectSettings projectSettings_;
    bool handOverArmed_ = false;
    QTimer* clockTimer_ = nullptr;
    QLabel* clockLabel_ = nullptr;
    CaptionProgressBar* progressBar_ = nullptr;
    QObject* mapRoot_ = nullptr;
    MapBridge* mapBridge_ = nullptr;
    std::shared_ptr<CoreganTaskContext> ctx_;
    std::unique_ptr<ReportSlots> report_;
    std::unique_ptr<UpdateCheck> update_;
    QNetworkAccessManager* network_ = nullptr;
    // Last member: destroyed first, so no task starts once the rest is gone.
    std::unique_ptr<ThreadPool> pool_;
};
