#pragma once
// Holdmere: Wayfold's main window. A toolbar with the six actions (Paths, Coverage,
// Orbit, DEM, Decompress, Baseline), the "Visualization" dock with the map, the "Data
// selection" dock with the baseline chart and the log pane, and the status bar with
// progress and clock.
//
// Coverage: the products of the zip folder are read on a pool worker into a new
// acquisition list; the window swaps it in whole and draws the footprints and the
// chart on the GUI thread. Only one coverage task runs at a time. Unpacking: the
// primary folder's lock is taken for the whole run (one Decompress per primary folder,
// whatever window or process), what an interrupted run left is put right, and the
// sources are checked (all there, SAFE products real folders, none inside what
// clearing removes); only then is the baseline file written, and one task per kept
// acquisition runs on a single worker, each with its own copy of what it needs. When the
// primary folder is to be cleared, the new primary products go to a staging folder in
// it, and the old ones are replaced only once all new ones have arrived whole (the
// baseline file is put back when they are not). The run ends when the tasks committed
// have all finished, with a message that says how many failed and whether the primary
// folder kept its products.
//
// Downloads (GUI thread): "Orbit" fetches the orbit file of every product from the orbit
// archive, "DEM" the SRTM tiles around the primary products, then stitches them into
// one DEM and stores its path as `dempath` in the project open in the dialog. One batch
// at a time; it ends, exactly once, when every item has been dealt with.
//
// Seams for tests: HoldmereOptions replaces the message boxes and dialogs, the map
// scene (or gives a map object of the test's own), the temporary folder and the update
// address.
#include <QMainWindow>
#include <QPointer>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "apps/wayfold/coverage.h"
#include "apps/wayfold/products.h"
#include "apps/wayfold/srtm.h"

class CaptionProgressBar;
class ExternalUI;
class MapBridge;
class Prompter;
class QAction;
class QComboBox;
class QCPAbstractItem;
class QCPAbstractPlottable;
class QCPItemText;
class QCustomPlot;
class QLabel;
class QMouseEvent;
class QNetworkAccessManager;
class QNetworkReply;
class QPlainTextEdit;
class QPushButton;
class QQuickWidget;
class QTabWidget;
class QTimer;
class QWheelEvent;
class ReportSlots;
class ThreadPool;
class UpdateCheck;
class updatedetect;
namespace wayfold {
class DialogSetParams;
}

struct HoldmereOptions {
    Prompter* prompter = nullptr;  // null: the toolkit's boxes and dialogs
    bool loadMap = true;           // false: no map scene (the offscreen platform has no OpenGL)
    QObject* mapRoot = nullptr;    // a map object of the caller's own, used instead of the scene
    QString mapPlugin = QStringLiteral("esri");
    QString tempDir;               // empty: the system's temporary folder + "/QtHoldmere"
    QString updateAddress;         // empty: the configured update address
    // Opens a page in the system browser (null: the desktop's browser).
    std::function<void(const QUrl&)> openUrl;
    // Samples along each side of an SRTM tile (tests stitch small tiles).
    int srtmTileSamples = kSrtmTileSamples;
    // Bytes one product's extraction may write (0: bounded by the target's free space alone).
    std::uint64_t unzipByteLimit = 0;
};

class Holdmere : public QMainWindow {
    Q_OBJECT
public:
    explicit Holdmere(HoldmereOptions options = {}, QWidget* parent = nullptr);
    ~Holdmere() override;

    wayfold::DialogSetParams& paramsDialog() { return *dialog_; }
    ExternalUI* hub() const { return hub_.get(); }
    const AcquisitionList& acquisitions() const { return list_; }
    const ProductLists& products() const { return products_; }
    int idxMaster() const { return idxMaster_; }
    void setIdxMaster(int index) { idxMaster_ = index; }
    bool coverageRunning() const { return coverageRunning_; }
    // True while unpacking tasks of the current run have not all finished.
    bool unpackRunning() const { return unpackRemaining_->load() > 0; }
    QCustomPlot* chart() const { return chart_; }
    QAction* action(int index) const;  // 0 Paths .. 5 Baseline, in toolbar order
    const QString& tempDir() const { return tempDir_; }
    // The count labels now on the chart and the extents they count.
    const std::vector<QCPItemText*>& countLabels() const { return countLabels_; }
    // True while a download batch has items not yet dealt with.
    bool downloadRunning() const { return batchOpen_; }

signals:
    void sigProgressBar(int value, QString text = QString(), int min = 0, int max = 100);
    void sigReplotCustomPlot();

public slots:
    void on_btn_setParams_clicked();
    void on_btn_scopes_clicked();
    void on_btn_download_clicked();
    void on_btn_DEMDownload_clicked();
    void on_btn_decompress_clicked();
    void on_btn_outputBaseline_clicked();
    void on_btn_widget_home_clicked();
    void timeUpdate();
    void setProgressBar(int value, QString text = QString(), int min = 0, int max = 100);
    void setButtonEnable(int index, bool enabled);
    void downloadFinished(QNetworkReply* reply);
    void setMessageBoxInfo(QString title, QString text);
    void appendShowText(QString text);
    void contextMenuRequest(QPoint pos);
    void graphClicked(QCPAbstractPlottable* plottable, int dataIndex);
    void graphDoubleClicked(QCPAbstractPlottable* plottable, int dataIndex);
    void setAsMaster();
    void deletePoint();
    void addPoint();
    void mouseWheeled(QWheelEvent* event = nullptr);
    void itemClicked(QCPAbstractItem* item, QMouseEvent* event);
    void replyFinishedUpdate(QNetworkReply* reply);

public:
    // The entries of the chart's context menu at this moment.
    QStringList contextMenuEntries() const;
    // Redraws every footprint, the one of acquisition index last and in pink.
    void highlightAreaScope(int index);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildForm();
    // Logs and returns true while a coverage or unpacking run is going on.
    bool refuseWhileBusy();
    // Reads the data folders and lists their products (throws the missing folder's message).
    void collectProducts();
    // Puts the primary folder back in order after a Decompress that a kill or a failure
    // ended half way (recover_staging), logging what was put back; the caller holds the
    // folder's lock. Returns the message naming where old products are that could not be
    // put back, or why what a run left could not be settled (empty when all is settled).
    QString recoverPrimaryFolder(const std::string& master);
    // Takes a finished coverage run's list (GUI thread): swaps it in, draws the map and
    // the chart, reports its error, enables the actions.
    void finishCoverage(AcquisitionList list, bool apply, const QString& error);
    void drawAreaScopes();
    void drawBaselineChart();
    // Shows an exception of an action in a "Prompt" box with the suite's texts.
    void reportFailure(const char* operation, std::exception_ptr error, bool beforeThread);
    QString logPath() const;

    // Downloads.
    void extractTimeAndDown();
    void extractDEMURLAndDown();
    // The first orbit file of the satellite listed from `date` on (yyyy-MM-dd), or an
    // invalid URL; waits for the listing in a local event loop.
    QUrl findOrbitUrl(const QString& satellite, const QString& date);
    void doDownload(const QUrl& url);
    QString saveFileName(const QUrl& url) const;
    // Saves a finished download under its file name when it is whole (the length the
    // server announced; an orbit file's text): written under a temporary name, put on the
    // disk and renamed into place, replacing a file there. True when the file is in place;
    // otherwise the log says why and nothing is left of it.
    bool saveDownload(const QUrl& url, const QByteArray& bytes, const QVariant& announcedLength);
    void countFinished(bool succeeded);
    // Ends the batch when every item has been dealt with; runs once per batch.
    void endBatchIfDone();
    void stitchDem();
    // Unpacks a tile archive into the DEM's unzip folder; false (the archive kept) when
    // it cannot be unpacked or does not hold its tile ("srtm_XX_YY.tif" at its top).
    bool unpackTile(const QString& zip);

    Prompter* prompter_;
    std::unique_ptr<wayfold::DialogSetParams> dialog_;
    std::unique_ptr<updatedetect> notice_;
    QString tempDir_;
    std::shared_ptr<ExternalUI> hub_;
    QObject* mapRoot_ = nullptr;
    MapBridge* mapBridge_ = nullptr;

    QAction* actions_[6] = {};
    QQuickWidget* quickWidget_ = nullptr;
    QPushButton* clearMark_ = nullptr;
    QPushButton* home_ = nullptr;
    QComboBox* mapType_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    QCustomPlot* chart_ = nullptr;
    QPushButton* chartHome_ = nullptr;
    QPlainTextEdit* log_ = nullptr;
    CaptionProgressBar* progressBar_ = nullptr;
    QLabel* clockLabel_ = nullptr;
    QTimer* clockTimer_ = nullptr;
    std::unique_ptr<ReportSlots> report_;

    std::function<void(const QUrl&)> openUrl_;
    DataPaths paths_;
    ProductLists products_;
    AcquisitionList list_;
    int idxMaster_ = 0;
    bool coverageRunning_ = false;
    std::shared_ptr<std::atomic<int>> unpackRemaining_ = std::make_shared<std::atomic<int>>(0);
    std::vector<QCPItemText*> countLabels_;
    std::vector<std::array<double, 4>> countLabelBoxes_;

    QNetworkAccessManager* downloadManager_ = nullptr;
    QList<QNetworkReply*> currentDownloads_;
    QString pathDownload_;
    bool downloadIsDem_ = false;
    // Files of the batch found present but not whole (an orbit file, a tile archive that
    // cannot be unpacked): their downloads replace them.
    QSet<QString> replacing_;
    bool batchOpen_ = false;
    int finishedCount_ = 0;
    int succeededCount_ = 0;
    int expectedCount_ = 0;
    std::mutex counterMutex_;
    SrtmBox demBox_;
    std::string demDir_;  // the DEM folder of the current SRTM batch
    int srtmTileSamples_ = kSrtmTileSamples;
    std::uint64_t unzipByteLimit_ = 0;

    std::unique_ptr<UpdateCheck> update_;
    QNetworkAccessManager* network_ = nullptr;
    // Last members: destroyed first, so no task starts once the rest is gone.
    std::unique_ptr<ThreadPool> unpackPool_;
    std::unique_ptr<ThreadPool> coveragePool_;
};
