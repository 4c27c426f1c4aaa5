#pragma once
// Tessellan: the interferogram program's main window. Three docks (Control with the
// pair table, Log, Visualization with the map, image and baseline views), the parameter
// dialog, the report hub whose signals reach the slots of the same names, a pool of six
// workers for the long actions, the status-bar progress bar and clock, and the update
// check at start-up.
//
// Seams for tests: TessellanOptions replaces the processing calls, the message boxes
// and file dialogs, the map scene and the update address.
#include <QMainWindow>
#include <QString>
#include <QUrl>
#include <memory>
#include <string>
#include <vector>

#include "apps/tessellan/run_control.h"
#include "apps/tessellan/tessellan_services.h"
#include "desktop/project_settings.h"
#include "foundation/matrix.h"

class BaselineView;
class DialogSetParams;
class QCPAbstractPlottable;
class ExternalUI;
class MapBridge;
class Prompter;
class QMouseEvent;
class QNetworkAccessManager;
class QNetworkReply;
class QTableWidgetItem;
class QTimer;
class ReportSlots;
class ThreadPool;
class UpdateCheck;
class updatedetect;
class CaptionProgressBar;
class QLabel;
class QCustomPlot;
class QCPColorMap;
class PairRunState;
namespace Ui {
class TessellanClass;
}

struct TessellanOptions {
    TessellanServices services = default_tessellan_services();
    Prompter* prompter = nullptr;  // null: the toolkit's boxes and dialogs
    QUrl mapScene;                 // empty: the program's map scene
    bool loadMap = true;           // false: no map scene (the offscreen platform has no OpenGL)
    QString mapPlugin = QStringLiteral("esri");
    QString updateAddress;         // empty: the configured update address
    QObject* mapRoot = nullptr;    // a stand-in for the map scene's root (with loadMap false)
};

class Tessellan : public QMainWindow {
    Q_OBJECT
public:
    template <class T>
    using vector = std::vector<T>;
    using string = std::string;

    explicit Tessellan(TessellanOptions options = {}, QWidget* parent = nullptr);
    ~Tessellan() override;

    DialogSetParams& paramsDialog() { return *dialog_; }
    ExternalUI* hub() const;
    bool burstsLoaded() const { return ctx_->burstsLoaded; }
    // The project file named by ProjectPath at construction.
    const ProjectSettings& projectSettings() const { return projectSettings_; }
    // -1 for an empty (no network) or unreadable update document, 0 otherwise.
    int parseUpdateInfo(const QString& text);
    // Ends a hand-over run: AutorunProgram = 0 in the start-up project.
    void finishHandOver();
    // Region selection: clears the map, counts the table's rows and commits the region
    // task. pairListBuilt: the pair list was built just before (no second one is asked
    // for when the table is still empty).
    void selectRegion(bool pairListBuilt);
    // Puts the map into polygon-drawing mode.
    void startAoiDrawing();

signals:
    void sigProgressBar(int value, QString text = QString(), int min = 0, int max = 100);
    void sigReplotCustomPlot();

public slots:
    void timeUpdate();
    void on_btn_setParams_clicked();
    void on_btn_runProc_clicked();
    void on_btn_selectRegion_clicked();
    void on_btn_Add_clicked();
    void on_btn_Del_clicked();
    void on_btn_removeExist_clicked();
    void on_btn_drawAOI_clicked();
    void on_btn_ShowBaseline_clicked();
    void on_btn_widget_baseline_home_clicked();
    void on_btn_clearMark_clicked();
    void on_btn_widget_home_clicked();
    void setProgressBar(int value, QString text = QString(), int min = 0, int max = 100);
    void appendShowText(QString ShowText);
    void setBaseline(vector<string> date, vector<string> baseline);
    void setButtonEnable(bool enabled);
    void mousePressed(QMouseEvent* event);
    void addTableWidget(int row, vector<string> content);
    void clearTableWidget();
    void setTableWidgetRowColor(int row, QColor color);
    void slotItemClicked(QTableWidgetItem* item);
    void record_sortbyclounm(int column);
    void slotCurrentChanged(int index);
    void slotMaskCurrentIndexChanged(int index);
    void setMessageBoxInfo(QString title, QString content);
    void setAllIntfList();
    void saveIntfList();
    void graphClicked(QCPAbstractPlottable* plottable, int dataIndex);
    void replyFinishedUpdate(QNetworkReply* reply);
    // Unwrapping and stacking (unwrap_actions.cpp), the result viewer (result_viewer.cpp).
    void on_btn_unwrap_clicked();
    void on_btn_stacking_clicked();
    void on_btn_Show_clicked();
    void on_btn_ShowUnwrap_clicked();
    void on_btn_ShowStacking_clicked();

public:
    // Reads the pair list, matches it against the pair table, builds the primary
    // geometry and commits one unwrap task per pair (GUI thread; throws before the
    // first commit).
    void runSnaphu(ExternalUI* hub);
    // The Image plot: axes, the colour map with its "jet" colour scale.
    void setupImagePlot(QCustomPlot* plot);

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // The pair table's rows with both date cells.
    std::vector<PairRow> pairRows() const;
    void resetImageView();
    // Shows a failure of a slot and gives the buttons back (nothing was committed).
    void slotFailed(const char* operation);
    // The viewer: the pair folder of the row a pair button shows (empty: stopped with a
    // message), and drawing a raster with its map overlay (false: stopped with a message).
    QString chooseResultPair();
    bool showResultFiles(const QString& raster, const QString& overlay, const QString& missingMessage);

    std::unique_ptr<Ui::TessellanClass> ui_;
    Prompter* prompter_;
    std::unique_ptr<DialogSetParams> dialog_;
    std::unique_ptr<updatedetect> notice_;
    ProjectSettings projectSettings_;
    QTimer* clockTimer_ = nullptr;
    QLabel* clockLabel_ = nullptr;
    CaptionProgressBar* progressBar_ = nullptr;
    QObject* mapRoot_ = nullptr;
    MapBridge* mapBridge_ = nullptr;
    std::shared_ptr<TessellanTaskContext> ctx_;
    std::unique_ptr<ReportSlots> report_;
    std::unique_ptr<BaselineView> baseline_;
    double maskThreshold_ = 0.0;
    std::shared_ptr<PairRunState> pairRuns_;
    int carouselRow_ = -1;
    QCPColorMap* imageMap_ = nullptr;
    std::unique_ptr<UpdateCheck> update_;
    QNetworkAccessManager* network_ = nullptr;
    // Last member: destroyed first, so no task starts once the rest is gone.
    std::unique_ptr<ThreadPool> pool_;
};
