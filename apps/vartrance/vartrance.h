#pragma once
// Vartrance: the export program's main window. Three docks (Control with the pair table
// and the Edit/Show tabs, Log, Visualization with the map, the PS picture and the
// baseline chart), the parameter dialog with Vartrance's field set, the report hub whose
// signals reach the slots of the same names, a pool of four workers for the tasks, the
// status-bar progress bar and clock, and the update check at start-up.
//
// The PS picture ("Image" tab) shows the geocoded mean amplitude in grey with the PS
// candidates in magenta; on it the user draws the PS polygon ("Sel PS" ... "Done", or
// a right click to finish), which restricts the candidates of the picture and, in
// longitude/latitude, of the export.
//
// Seams for tests: VartranceOptions replaces the processing calls, the message boxes
// and file dialogs, the map scene and the update address.
#include <QMainWindow>
#include <QString>
#include <QUrl>
#include <memory>
#include <string>
#include <vector>

#include "apps/vartrance/vartrance_services.h"
#include "apps/vartrance/vartrance_tasks.h"
#include "foundation/matrix.h"
#include "foundation/polygon.h"

class BaselineView;
class DialogSetParams;
class ExternalUI;
class MapBridge;
class Prompter;
class QCPAbstractPlottable;
class QCPColorMap;
class QCPCurve;
class QCustomPlot;
class QLabel;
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
namespace Ui {
class VartranceClass;
}

struct VartranceOptions {
    VartranceServices services = default_vartrance_services();
    Prompter* prompter = nullptr;  // null: the toolkit's boxes and dialogs
    QUrl mapScene;                 // empty: the program's map scene
    bool loadMap = true;           // false: no map scene (the offscreen platform has no OpenGL)
    QString mapPlugin = QStringLiteral("esri");
    QString updateAddress;         // empty: the configured update address
};

class Vartrance : public QMainWindow {
    Q_OBJECT
public:
    template <class T>
    using vector = std::vector<T>;
    using string = std::string;

    explicit Vartrance(VartranceOptions options = {}, QWidget* parent = nullptr);
    ~Vartrance() override;

    DialogSetParams& paramsDialog() { return *dialog_; }
    ExternalUI* hub() const;
    // The PS polygon as drawn, in picture coordinates (GeoPoint::lon = column, ::lat = row).
    const std::vector<GeoPoint>& psPolygon() const { return psPolygon_; }

    // What the last completed PS display prepared for the export.
    PsDisplayResult lastPsDisplay() const { return ctx_->result(); }

    // GUI thread, for the tasks: the pair table's rows with both date cells, in order;
    // commits the pair loading; commits a PS display with the threshold field and the
    // polygon as they are now.
    std::vector<PairRow> pairRows() const;
    void commitLoadIntfList();
    void commitShowPs();
    // GUI thread: shows tab `index` of the Visualization dock.
    void showVisualizationTab(int index);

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
    void on_btn_ShowPS_clicked();
    void on_btn_Show_clicked();
    void on_btn_ShowBaseline_clicked();
    void on_btn_widget_baseline_home_clicked();
    void on_btn_clearMark_clicked();
    void on_btn_SetPSPolygon_clicked();
    void on_btn_ClearPSPolygon_clicked();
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
    void setMessageBoxInfo(QString title, QString content);
    void setAllIntfList();
    void saveIntfList();
    void graphClicked(QCPAbstractPlottable* plottable, int dataIndex);
    void drawPhotoPS(matrix<real4> picture);
    void replyFinishedUpdate(QNetworkReply* reply);

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void setupPsPlot(QCustomPlot* plot);
    // Ends drawing mode, closes the outline on screen and starts a PS display with the
    // polygon. Without a vertex only the drawing mode ends.
    void finishPsPolygon();

    std::unique_ptr<Ui::VartranceClass> ui_;
    Prompter* prompter_;
    std::unique_ptr<DialogSetParams> dialog_;
    std::unique_ptr<updatedetect> notice_;
    QTimer* clockTimer_ = nullptr;
    QLabel* clockLabel_ = nullptr;
    CaptionProgressBar* progressBar_ = nullptr;
    QObject* mapRoot_ = nullptr;
    MapBridge* mapBridge_ = nullptr;
    QCPColorMap* psColorMap_ = nullptr;
    QCPCurve* psPolygonCurve_ = nullptr;
    std::vector<GeoPoint> psPolygon_;
    int lastShownRow_ = -1;
    std::shared_ptr<VartranceTaskContext> ctx_;
    std::unique_ptr<ReportSlots> report_;
    std::unique_ptr<BaselineView> baseline_;
    std::unique_ptr<UpdateCheck> update_;
    QNetworkAccessManager* network_ = nullptr;
    // Last member: destroyed first, so no task starts once the rest is gone.
    std::unique_ptr<ThreadPool> pool_;
};
