/*
 * Builds Wayfold's main window and drives its work: a coverage run that reads footprints and
 * baselines on a worker pool, a baseline chart and map on which the user marks acquisitions
 * primary, secondary or excluded, and a Decompress run that unpacks the kept products into the
 * primary and secondary folders. Worker tasks report only through the shared ExternalUI hub, whose
 * signals are connected to the window's slots, and hand results back by a queued call guarded by a
 * QPointer. list_ holds the window's index-aligned acquisition list; idxMaster_ is the acquisition
 * last clicked on the chart, which Set as Primary, Delete, Add and the next coverage run act on. A
 * Decompress holds a lock on the primary folder from before its products are listed until its last
 * task ends, and swaps old primary products for new ones only after every new one has arrived.
 */
#include "apps/wayfold/holdmere.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QDockWidget>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QQuickWidget>
#include <QSpacerItem>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <qcustomplot.h>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sys/stat.h>

#include "apps/wayfold/params_dialog.h"
#include "apps/wayfold/unpack.h"
#include "desktop/app_settings.h"
#include "desktop/baseline_plot.h"
#include "desktop/dark_style.h"
#include "desktop/gui_thread.h"
#include "desktop/map_bridge.h"
#include "desktop/map_view.h"
#include "desktop/prompter.h"
#include "desktop/report_slots.h"
#include "desktop/text_fit.h"
#include "desktop/update_check.h"
#include "desktop/updatedetect.h"
#include "foundation/baseline_file.h"
#include "foundation/external_ui.h"
#include "foundation/files.h"
#include "foundation/param_store.h"
#include "foundation/platform.h"
#include "foundation/proc_error.h"
#include "foundation/thread_pool.h"

namespace {

// The bytes of a file: none when it does not exist. Throws ProcError when it exists and
// cannot be read.
std::optional<std::string> read_file_bytes(const std::string& path)
{
    // Only a missing file (ENOENT) means none; any other stat failure, such as a denied
    // permission, falls through to the open, which then throws when it cannot read.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw_proc_error("cannot read %s", path.c_str());
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reaching the end of the file is not an error; only a bad stream, which marks a read failure,
    // throws.
    if (in.bad()) throw_proc_error("cannot read %s", path.c_str());
    return bytes;
}

// Puts a hidden file back as it was: its bytes, or no file when there was none. Returns
// why it could not be, or an empty text.
std::string restore_file(const std::string& path, const std::optional<std::string>& bytes)
{
    // A ProcError from either branch is turned into its text, so callers already in a failure path
    // can log it instead of unwinding.
    try {
        if (bytes) {
            write_hidden_file(path, *bytes);
            return {};
        }
        // With no earlier file the hidden mark is cleared first, and a file that is already gone
        // (ENOENT) counts as restored.
        clear_hidden(path);
        if (std::remove(path.c_str()) != 0 && errno != ENOENT)
            throw_proc_error("cannot remove %s: %s", path.c_str(), std::strerror(errno));
        return {};
    } catch (const ProcError& e) {
        return e.what();
    }
}

// Logs that the baseline file `path` could not be written, and why (when it is known).
void log_baseline_failure(ExternalUI& hub, const std::string& path, std::string why)
{
    emit hub.appendShowText(QString::fromStdString(path) + "\nOpen failed!");
    while (!why.empty() && std::isspace(static_cast<unsigned char>(why.back()))) why.pop_back();
    if (!why.empty()) emit hub.appendShowText(QString::fromStdString("    " + why));
}

// Wayfold's own additions to the suite's dark style.
const char* const kHoldmereStyle =
    "QToolBar QToolButton { min-width: 60px; min-height: 25px; border: none; border-radius: 4px; }"
    "QToolBar QToolButton:hover { background: rgb(70, 70, 70); }"
    "QToolBar QToolButton:pressed { background: rgb(30, 30, 30); }"
    "QToolBar QToolButton:disabled { background: rgb(10, 10, 10); }"
    "QDockWidget { font-weight: bold; }"
    "QDockWidget::title { text-align: left; background: rgb(0, 191, 255); padding-left: 5px; }"
    "QDockWidget > QWidget { border: 1px solid rgba(0, 191, 255, 0.4); }";

// The suite's failure text; what the shared one says of anything else, or its "before
// entering the thread" form for the slots that fail before committing their task.
QString failure_text(std::exception_ptr error, const char* operation, bool beforeThread)
{
    // After the task was committed the shared text is used; before, the operation name is followed
    // by the before-thread note.
    if (!beforeThread) return ::failure_text(error, operation);
    return report_failure_text(error,
                               QString(operation) + "\nError before entering the thread!\nPlease check the log file.");
}

// Red for primary, green for secondary, white for excluded and any other value; deletePoint and
// addPoint set the same colours directly.
QColor flag_colour(int flag)
{
    if (flag == kFlagPrimary) return Qt::red;
    if (flag == kFlagSecondary) return Qt::green;
    return Qt::white;
}

// Draws one 8-value polygon (lon, lat of four corners) with latitudes first.
bool draw_polygon(MapBridge& map, const std::vector<double>& v)
{
    // A polygon of any other size is skipped and reported false, so highlightAreaScope counts only
    // the polygons actually drawn.
    if (v.size() != 8) return false;
    // The overlay gives lon, lat pairs and the bridge takes lat, lon, so each pair is swapped:
    // v[1], v[0] is the first corner.
    map.addPolygin(v[1], v[0], v[3], v[2], v[5], v[4], v[7], v[6]);
    return true;
}

} // namespace

// The prompter defaults to the dialog prompter when the options give none; the parameter dialog
// receives the injected one as given.
Holdmere::Holdmere(HoldmereOptions options, QWidget* parent)
    : QMainWindow(parent), prompter_(options.prompter ? options.prompter : &dialog_prompter()),
      dialog_(std::make_unique<wayfold::DialogSetParams>(nullptr, options.prompter)),
      notice_(std::make_unique<updatedetect>())
{
    // Three workers for coverage, but one for unpacking (below), so Decompress tasks run one after
    // another.
    coveragePool_ = std::make_unique<ThreadPool>(3);
    srtmTileSamples_ = options.srtmTileSamples;
    unzipByteLimit_ = options.unzipByteLimit;
    // The URL opener falls back to the desktop services when the options supply none.
    openUrl_ = options.openUrl ? options.openUrl : [](const QUrl& url) { QDesktopServices::openUrl(url); };
    downloadManager_ = new QNetworkAccessManager(this);
    connect(downloadManager_, &QNetworkAccessManager::finished, this, &Holdmere::downloadFinished);
    unpackPool_ = std::make_unique<ThreadPool>(1);
    clockTimer_ = new QTimer(this);

    buildForm();
    setStyleSheet(dark_style_sheet() + kHoldmereStyle);
    setDockNestingEnabled(true);

    setupBaselinePlot(chart_, true, chartHome_);
    // Acquisition times are counted in UTC.
    if (auto ticker = chart_->xAxis->ticker().dynamicCast<QCPAxisTickerDateTime>()) ticker->setDateTimeSpec(Qt::UTC);

    connect(this, &Holdmere::sigReplotCustomPlot, chart_, [this] { chart_->replot(); });
    // Index k is the position in actions_, which buildForm fills and so must run first: 0 Paths, 1
    // Coverage, 2 Orbit, 3 DEM, 4 Decompress, 5 Baseline.
    const std::pair<int, void (Holdmere::*)()> actionSlots[] = {{0, &Holdmere::on_btn_setParams_clicked},
                                                         {1, &Holdmere::on_btn_scopes_clicked},
                                                         {2, &Holdmere::on_btn_download_clicked},
                                                         {3, &Holdmere::on_btn_DEMDownload_clicked},
                                                         {4, &Holdmere::on_btn_decompress_clicked},
                                                         {5, &Holdmere::on_btn_outputBaseline_clicked}};
    for (const auto& [index, slot] : actionSlots) connect(actions_[index], &QAction::triggered, this, slot);

    // Without a configured folder, a "QtHoldmere" folder under the system's temporary location is
    // used, created here when missing.
    tempDir_ = options.tempDir.isEmpty()
                   ? QStandardPaths::writableLocation(QStandardPaths::TempLocation) + "/QtHoldmere"
                   : options.tempDir;
    QDir().mkpath(tempDir_);

    const StatusWidgets status = add_status_widgets(this, clockTimer_);
    progressBar_ = status.progress;
    clockLabel_ = status.clock;
    connect(this, &Holdmere::sigProgressBar, this, &Holdmere::setProgressBar);
    connect(clockTimer_, &QTimer::timeout, this, &Holdmere::timeUpdate);

    mapType_->addItems(esri_map_type_names());
    // An injected map root wins; otherwise the QML map is loaded only when loadMap is set, and
    // mapRoot_ keeps its default when neither is given.
    if (options.mapRoot)
        mapRoot_ = options.mapRoot;
    else if (options.loadMap)
        mapRoot_ = load_map_view(*quickWidget_, map_scene_url("Wayfold"), options.mapPlugin);

    register_report_hub_types();
    // Worker tasks keep copies of this shared_ptr, so the last owner may be a worker; the deleter
    // then only posts the deletion to the hub's own thread instead of destroying it there.
    hub_ = std::shared_ptr<ExternalUI>(new ExternalUI, [](ExternalUI* hub) { hub->deleteLater(); });
    ExternalUI* hub = hub_.get();
    // Workers emit on the hub from their own threads; with the default connection type those
    // emissions are queued, so these slots run on the window's thread.
    connect(hub, qOverload<int, QString, int, int>(&ExternalUI::setProgressBar), this, &Holdmere::setProgressBar);
    connect(hub, qOverload<int, bool>(&ExternalUI::setButtonEnable), this, &Holdmere::setButtonEnable);
    connect(hub, &ExternalUI::setMessageBoxInfo, this, &Holdmere::setMessageBoxInfo);
    connect(hub, &ExternalUI::appendShowText, this, &Holdmere::appendShowText);

    mapBridge_ = new MapBridge(mapRoot_, hub, QStringLiteral("Drawing area... "), this);
    mapBridge_->connectControls(mapType_, clearMark_, home_);

    chart_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(chart_, &QWidget::customContextMenuRequested, this, &Holdmere::contextMenuRequest);
    connect(chart_, &QCustomPlot::plottableClick, this,
            [this](QCPAbstractPlottable* p, int i, QMouseEvent*) { graphClicked(p, i); });
    connect(chart_, &QCustomPlot::itemClick, this, &Holdmere::itemClicked);
    connect(chart_, &QCustomPlot::plottableDoubleClick, this,
            [this](QCPAbstractPlottable* p, int i, QMouseEvent*) { graphDoubleClicked(p, i); });
    connect(chart_, &QCustomPlot::mouseWheel, this, &Holdmere::mouseWheeled);

    // OK in the parameter dialog starts a coverage run directly.
    connect(dialog_.get(), &wayfold::DialogSetParams::OKclicked, this, &Holdmere::on_btn_scopes_clicked);

    report_ = std::make_unique<ReportSlots>(ReportWidgets{this, log_, nullptr, progressBar_, clockLabel_, {}},
                                            QString(), prompter_);

    update_ = std::make_unique<UpdateCheck>(
        hub, notice_.get(), options.updateAddress.isEmpty() ? update_address() : options.updateAddress);
    network_ = new QNetworkAccessManager(this);
    connect(network_, &QNetworkAccessManager::finished, this, &Holdmere::replyFinishedUpdate);
    update_->send(*network_);
    // The form's widths were chosen for another font: no text may be clipped here.
    fit_widths_to_texts(*this);

    // A Decompress that a kill or a power cut ended half way is put right at the start,
    // unless a run of another window holds the primary folder now (it is then put right by
    // the next Decompress); what could not be put back or settled is said once the window
    // runs (a message box here would run the event loop into a window not yet whole).
    QString notPutBack;
    try {
        // The lock lives only for this recovery and is released at the end of the if statement;
        // when take returns null another holder has the folder and nothing is touched.
        const std::string master = get_param("masterdata_dir");
        std::error_code ec;
        if (!master.empty() && std::filesystem::is_directory(std::filesystem::u8path(master), ec))
            if (const std::unique_ptr<PrimaryFolderLock> lock = PrimaryFolderLock::take(master))
                notPutBack = recoverPrimaryFolder(master);
    } catch (const std::exception& e) {
        // A failure here is logged rather than thrown, so the window is still built.
        appendShowText(QString::fromStdString(e.what()));
    }
    if (!notPutBack.isEmpty())
        QTimer::singleShot(0, this, [this, notPutBack] { setMessageBoxInfo("Prompt", notPutBack); });
}

Holdmere::~Holdmere()
{
    // No task may post into a window that is going away.
    coveragePool_->stop();
    unpackPool_->stop();
}

void Holdmere::buildForm()
{
    setObjectName("HoldmereClass");
    setWindowTitle("Wayfold");
    resize(800, 550);

    auto* toolBar = new QToolBar("toolBar", this);
    toolBar->setObjectName("toolBar");
    toolBar->setMinimumHeight(40);
    toolBar->setFont(QFont("Adobe Devanagari", 11, QFont::Normal));
    addToolBar(Qt::TopToolBarArea, toolBar);
    const struct {
        const char* name;
        const char* text;
        const char* tip;
        const char* shortcut;
    } actions[] = {{"actionDataPaths", "Paths", "Set system parameters", "Alt+Shift+P"},
                   {"actionCoverage", "Coverage", "Show data coverage", "Alt+Shift+C"},
                   {"actionOrbit", "Orbit", "Download the precision orbit files", "Alt+Shift+O"},
                   {"actionDEM", "DEM", "Download the DEM files covering the data range", "Alt+Shift+D"},
                   {"actionDecompress", "Decompress", "Decompress and put data", "Alt+Shift+U"},
                   {"actionBaseline", "Baseline", "Output baseline", "Alt+Shift+B"}};
    // Index k of this table is the index into actions_; setButtonEnable and contextMenuEntries
    // rely on this order.
    for (int k = 0; k < 6; ++k) {
        auto* a = new QAction(actions[k].text, this);
        a->setObjectName(actions[k].name);
        a->setToolTip(actions[k].tip);
        a->setShortcut(QKeySequence(actions[k].shortcut));
        toolBar->addAction(a);
        actions_[k] = a;
    }

    auto* mapDock = new QDockWidget("Visualization", this);
    mapDock->setObjectName("dockWidget_2");
    auto* mapPanel = new QWidget(mapDock);
    auto* grid5 = new QGridLayout(mapPanel);
    grid5->setObjectName("gridLayout_5");
    quickWidget_ = new QQuickWidget(mapPanel);
    quickWidget_->setObjectName("quickWidget");
    quickWidget_->setResizeMode(QQuickWidget::SizeRootObjectToView);
    // The map spans the four columns of the first row; the row below holds the three controls and
    // a spacer that takes the remaining width.
    grid5->addWidget(quickWidget_, 0, 0, 1, 4);
    clearMark_ = new QPushButton("Clear", mapPanel);
    clearMark_->setObjectName("btn_clearMark");
    clearMark_->setStatusTip("Clear all marks on the map");
    clearMark_->setFixedWidth(80);
    home_ = new QPushButton("Home", mapPanel);
    home_->setObjectName("btn_Home");
    home_->setStatusTip("Reset the map's view");
    home_->setFixedWidth(80);
    mapType_ = new QComboBox(mapPanel);
    mapType_->setObjectName("comboBox_MapType");
    mapType_->setStatusTip("Choose different map styles");
    mapType_->setMaximumWidth(200);
    grid5->addWidget(clearMark_, 1, 0);
    grid5->addWidget(home_, 1, 1);
    grid5->addWidget(mapType_, 1, 2);
    grid5->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 3);
    mapDock->setWidget(mapPanel);
    addDockWidget(Qt::LeftDockWidgetArea, mapDock);

    auto* dataDock = new QDockWidget("Data selection", this);
    dataDock->setObjectName("dockWidget_3");
    auto* dataPanel = new QWidget(dataDock);
    auto* grid7 = new QGridLayout(dataPanel);
    grid7->setObjectName("gridLayout_7");
    tabs_ = new QTabWidget(dataPanel);
    tabs_->setObjectName("tabWidget");
    auto* tab = new QWidget;
    tab->setObjectName("tab");
    auto* tabGrid = new QGridLayout(tab);
    chart_ = new QCustomPlot(tab);
    chart_->setObjectName("widget");
    tabGrid->addWidget(chart_, 0, 0);
    // A layout on the chart itself places the home button over the plot's top-right corner, with
    // spacers filling to its left and below it.
    auto* chartGrid = new QGridLayout(chart_);
    chartHome_ = new QPushButton(QString::fromUtf8("\xF0\x9F\x8F\x9B"), chart_);
    chartHome_->setObjectName("btn_widget_home");
    chartHome_->setMinimumSize(22, 22);
    chartHome_->setMaximumSize(22, 25);
    chartGrid->addItem(new QSpacerItem(298, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 0, 0);
    chartGrid->addWidget(chartHome_, 0, 1);
    chartGrid->addItem(new QSpacerItem(20, 316, QSizePolicy::Minimum, QSizePolicy::Expanding), 1, 1);
    tabs_->addTab(tab, "Baseline");
    auto* tab2 = new QWidget;
    tab2->setObjectName("tab_2");
    auto* logGrid = new QGridLayout(tab2);
    log_ = new QPlainTextEdit(tab2);
    log_->setObjectName("plainTextEdit_show");
    log_->setReadOnly(true);
    logGrid->addWidget(log_, 0, 0);
    tabs_->addTab(tab2, "Log");
    tabs_->setCurrentIndex(0);
    grid7->addWidget(tabs_, 0, 0);
    dataDock->setWidget(dataPanel);
    addDockWidget(Qt::RightDockWidgetArea, dataDock);

    statusBar()->setObjectName("statusBar");
    connect(chartHome_, &QPushButton::clicked, this, &Holdmere::on_btn_widget_home_clicked);
}

QAction* Holdmere::action(int index) const { return index >= 0 && index < 6 ? actions_[index] : nullptr; }

// ---- report slots --------------------------------------------------------------------

QString Holdmere::logPath() const
{
    // Without a primary folder there is no log (not a file in the root folder).
    const QString master = from_store_text(get_param("masterdata_dir"));
    return master.isEmpty() ? QString() : master + "/" + holdmere_log_name();
}

void Holdmere::setProgressBar(int value, QString text, int min, int max)
{
    report_->setProgressBar(value, text, min, max);
}

void Holdmere::timeUpdate() { report_->timeUpdate(); }

// The hub's button numbers differ from the action order: 0..2 map to themselves, 3 to action 4
// (Decompress) and 4 to action 3 (DEM). So setButtonEnable(3, false) in the coverage and
// Decompress runs disables Decompress. Numbers outside 0..4 are ignored.
void Holdmere::setButtonEnable(int index, bool enabled)
{
    static const int actionOf[] = {0, 1, 2, 4, 3};  // 3 is Decompress, 4 is DEM
    if (index < 0 || index > 4) return;
    actions_[actionOf[index]]->setEnabled(enabled);
}

void Holdmere::setMessageBoxInfo(QString title, QString text)
{
    const QString path = logPath();
    // With a primary folder set, the message is written to its log before the box is shown;
    // without one, it is only shown.
    if (!path.isEmpty()) append_log(to_store_text(path), text.toStdString());
    prompter_->message(this, QMessageBox::Information, title, text);
}

void Holdmere::appendShowText(QString text)
{
    const QString path = logPath();
    // Every log line also goes to the primary folder's log file; without a primary folder, only to
    // the Log tab.
    if (!path.isEmpty()) append_log(to_store_text(path), text.toStdString());
    log_->appendPlainText(text);
}

void Holdmere::replyFinishedUpdate(QNetworkReply* reply) { update_->replyFinishedUpdate(reply); }

void Holdmere::reportFailure(const char* operation, std::exception_ptr error, bool beforeThread)
{
    // Sent through the hub, so the text also reaches the log by way of setMessageBoxInfo.
    emit hub_->setMessageBoxInfo("Prompt", failure_text(error, operation, beforeThread));
}

void Holdmere::on_btn_setParams_clicked() { dialog_->show(); }

void Holdmere::closeEvent(QCloseEvent* event)
{
    const auto answer = prompter_->question(
        this, "Exit",
        "Please make sure to exit after processing is completed, \notherwise it may affect the subsequent processing "
        "steps!\nConfirm exit?",
        QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
    // Only Yes closes the window; No leaves every run going.
    if (answer == QMessageBox::Yes) {
        // Ends the transfers still running without waiting for them.
        for (QNetworkReply* reply : currentDownloads_) reply->deleteLater();
        currentDownloads_.clear();
        event->accept();
    } else {
        event->ignore();
    }
}

// ---- coverage --------------------------------------------------------------------------

bool Holdmere::refuseWhileBusy()
{
    // Coverage and unpacking exclude each other: either one running makes both buttons refuse,
    // with a log line saying why. True tells the caller to stop.
    if (!coverageRunning_ && !unpackRunning()) return false;
    appendShowText("The data coverage or the unpacking is running, please wait until it has finished.");
    return true;
}

void Holdmere::collectProducts()
{
    // The paths are read anew on each call, so a change made in the Paths dialog applies to the
    // next run.
    paths_ = checkDataPaths();
    products_ = ::collectProducts(paths_);
}

void Holdmere::on_btn_scopes_clicked()
{
    if (refuseWhileBusy()) return;
    try {
        collectProducts();
        // Coverage, and through the hub numbering Decompress, stay disabled until finishCoverage.
        setButtonEnable(1, false);
        setButtonEnable(3, false);
        tabs_->setCurrentIndex(0);
        // Set before the commit; when anything before or in the commit throws, the outer catch
        // clears it again.
        coverageRunning_ = true;
        // The task gets copies of all it reads and never touches the window's members; self turns
        // null once the window is destroyed.
        const std::string zip = paths_.zip;
        const std::vector<std::string> names = products_.zipPathProducts;
        const std::string temp = to_store_text(tempDir_);
        const int primary = idxMaster_;
        std::shared_ptr<ExternalUI> hub = hub_;
        QPointer<Holdmere> self(this);
        coveragePool_->commit([zip, names, temp, primary, hub, self] {
            AcquisitionList list;
            QString error;
            bool apply = false;
            try {
                // The list is built aside; list_ is only replaced in finishCoverage on the
                // window's thread.
                getAreaScopes(zip, names, temp, hub.get(), list);
                emit hub->appendShowText(QString("Get %1 areaScopes! ").arg(list.areaScopes.size()));
                // An empty folder yields an error text, while apply stays false, so the window
                // keeps its former list.
                if (list.areaScopes.empty()) {
                    error = "AreaScopes not found in Data Path!";
                } else {
                    emit hub->appendShowText("showBperp(0):");
                    // Baselines are first computed against entry 0, then setAsMaster recomputes
                    // them against the primary chosen on the chart: after a click on "Graph 3"
                    // that is entry 2 of the new list. It works on a copy, so when it throws, list
                    // keeps the entry-0 baselines and, apply being true, that list is shown along
                    // with the error.
                    showBperp(list, 0, hub.get());
                    apply = true;
                    emit hub->appendShowText("setAsMaster:");
                    AcquisitionList chosen = list;
                    ::setAsMaster(chosen, primary, hub.get());
                    list = std::move(chosen);
                }
            } catch (...) {
                error = failure_text(std::current_exception(), "on_btn_scopes_clicked", false);
            }
            // The hub was made on the window's thread, so this queued call runs there; it is
            // dropped when the window is gone.
            QMetaObject::invokeMethod(
                hub.get(),
                [self, list = std::move(list), error, apply]() mutable {
                    if (self) self->finishCoverage(std::move(list), apply, error);
                },
                Qt::QueuedConnection);
        });
    } catch (...) {
        // No task was committed, so nothing will clear the busy flag but this; the text marks the
        // failure as coming before the thread.
        coverageRunning_ = false;
        reportFailure("on_btn_scopes_clicked", std::current_exception(), true);
    }
}

void Holdmere::finishCoverage(AcquisitionList list, bool apply, const QString& error)
{
    // Only an applied result replaces list_ and redraws the map and chart; the buttons, progress
    // bar and busy flag are reset in every case, and an error is shown last.
    if (apply) {
        list_ = std::move(list);
        drawAreaScopes();
        drawBaselineChart();
        // The home button's clicked signal runs on_btn_widget_home_clicked, which fits the axes to
        // the new data.
        emit chartHome_->clicked(false);
    }
    setButtonEnable(1, true);
    setButtonEnable(3, true);
    setProgressBar(100, "done ", 0, 100);
    coverageRunning_ = false;
    if (!error.isEmpty()) setMessageBoxInfo("Prompt", error);
}

void Holdmere::drawAreaScopes()
{
    // The Clear button's clicked signal clears the map's marks through the controls the bridge is
    // connected to.
    emit clearMark_->clicked(false);
    setProgressBar(0, "", 0, 0);
    const int count = static_cast<int>(list_.areaScopes.size());
    for (int c = 0; c < count; ++c) {
        for (const std::vector<double>& polygon : list_.areaScopes[c].polygons) draw_polygon(*mapBridge_, polygon);
        mapBridge_->goPso();
        // Progress in whole percent: with three products it reads 33, 66 and 100; with none the
        // loop does not run, so there is no division by zero.
        setProgressBar((c + 1) * 100 / count, "Drawing area... ", 0, 100);
    }
}

void Holdmere::highlightAreaScope(int index)
{
    // Every other footprint is drawn first and the chosen product's last, in pink. i counts the
    // polygons drawn since the clear and is passed as the index of each highlighted one. The skip
    // compares scope.index while the chosen entry is taken by position; the two agree since entry
    // k describes product k. An index outside the list draws every footprint and highlights none.
    emit clearMark_->clicked(false);
    int i = 0;
    for (const AreaScope& scope : list_.areaScopes) {
        if (scope.index == index) continue;
        for (const std::vector<double>& polygon : scope.polygons)
            if (draw_polygon(*mapBridge_, polygon)) ++i;
    }
    if (index < 0 || index >= static_cast<int>(list_.areaScopes.size())) return;
    for (const std::vector<double>& polygon : list_.areaScopes[index].polygons)
        if (draw_polygon(*mapBridge_, polygon)) mapBridge_->changePolyginColorToPink(i++);
}

// ---- baseline chart --------------------------------------------------------------------

void Holdmere::drawBaselineChart()
{
    // One graph per acquisition, named "Graph <k+1>" so graphClicked can recover k from the name;
    // graph k draws list entry k, which deletePoint and addPoint rely on. n is the shortest of the
    // three lists, so a list without baselines yet draws nothing.
    chart_->clearGraphs();
    emit sigReplotCustomPlot();
    const size_t n = std::min({list_.acquisitionTimes.size(), list_.Bperp.size(), list_.flagMaster.size()});
    for (size_t i = 0; i < n; ++i) {
        QCPGraph* graph = chart_->addGraph();
        graph->setName(QString("Graph %1").arg(i + 1));
        graph->setPen(QPen(flag_colour(list_.flagMaster[i]), 4));
        graph->setLineStyle(QCPGraph::lsNone);
        graph->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCrossSquare, 10));
        graph->setSelectable(QCP::stSingleData);
        graph->setData({list_.acquisitionTimes[i]}, {list_.Bperp[i]});
    }
    emit sigReplotCustomPlot();
}

void Holdmere::on_btn_widget_home_clicked()
{
    for (QCPItemText* label : countLabels_) chart_->removeItem(label);
    countLabels_.clear();
    countLabelBoxes_.clear();
    // The data's extent with room for the point markers, so the first and last dates and
    // baselines beyond 200 m are drawn whole; the baseline axis spans at least -200 .. 200.
    chart_->rescaleAxes(false);
    const QCPRange t = chart_->xAxis->range();
    // A span of 100 days gets 5 days on each side; a single date, whose span is 0, gets 12 hours.
    const double dt = std::max(t.size() * 0.05, 12 * 3600.0);
    chart_->xAxis->setRange(t.lower - dt, t.upper + dt);
    const QCPRange b = chart_->yAxis->range();
    // Baselines from -50 to 80 m: db is 10 (6.5 is less) and the axis spans -200 .. 200; from 100
    // to 400 m: db is 15 and the axis spans -200 .. 415.
    const double db = std::max(b.size() * 0.05, 10.0);
    chart_->yAxis->setRange(std::min(-200.0, b.lower - db), std::max(200.0, b.upper + db));
    chart_->replot();
    // The count labels are rebuilt for the new scale.
    mouseWheeled(nullptr);
}

void Holdmere::graphClicked(QCPAbstractPlottable* plottable, int)
{
    if (!plottable) return;
    // "Graph 12" gives " 12" after the first five characters, so idxMaster_ becomes 11. A name
    // that does not parse gives 0 and so -1, and nothing is shown; idxMaster_ is stored even when
    // out of range.
    idxMaster_ = plottable->name().mid(5).trimmed().toInt() - 1;
    if (idxMaster_ >= 0 && idxMaster_ < static_cast<int>(list_.acquisitionTimes.size()))
        statusBar()->showMessage(
            "Selected time " +
                QDateTime::fromSecsSinceEpoch(static_cast<qint64>(list_.acquisitionTimes[idxMaster_]), Qt::UTC)
                    .toString("yyyy-MM-dd"),
            2500);
}

void Holdmere::graphDoubleClicked(QCPAbstractPlottable* plottable, int dataIndex)
{
    graphClicked(plottable, dataIndex);
    // A double click selects as a single click does, then shows that acquisition's footprint on
    // the map.
    highlightAreaScope(idxMaster_);
}

QStringList Holdmere::contextMenuEntries() const
{
    // A disabled Decompress action means a coverage or Decompress run holds the buttons; the menu
    // then offers only an entry without a slot. The selection entries appear only while a graph is
    // selected.
    if (!actions_[4]->isEnabled()) return {"Processing, not operational"};
    QStringList entries{"Zoom Home"};
    if (!chart_->selectedGraphs().isEmpty()) entries << "Set as Primary" << "Delete" << "Add";
    return entries;
}

void Holdmere::contextMenuRequest(QPoint pos)
{
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Each entry is matched by its text to its slot; the menu deletes itself once closed.
    for (const QString& entry : contextMenuEntries()) {
        if (entry == "Zoom Home")
            menu->addAction(entry, this, &Holdmere::on_btn_widget_home_clicked);
        else if (entry == "Set as Primary")
            menu->addAction(entry, this, &Holdmere::setAsMaster);
        else if (entry == "Delete")
            menu->addAction(entry, this, &Holdmere::deletePoint);
        else if (entry == "Add")
            menu->addAction(entry, this, &Holdmere::addPoint);
        else
            menu->addAction(entry);
    }
    menu->popup(chart_->mapToGlobal(pos));
}

void Holdmere::setAsMaster()
{
    try {
        // Works on a copy, so a throw, such as for an idxMaster_ outside the list, leaves list_
        // and the chart as they were.
        AcquisitionList changed = list_;
        ::setAsMaster(changed, idxMaster_, hub_.get());
        list_ = std::move(changed);
        drawBaselineChart();
        emit chartHome_->clicked(false);
    } catch (...) {
        reportFailure("setAsMaster", std::current_exception(), false);
    }
}

void Holdmere::deletePoint()
{
    // Bounded by both the flag list and the graph count, since graph k draws entry k. Only the
    // flag and colour change; an excluded acquisition, a primary one included, is left out of the
    // Decompress tasks and the baseline files.
    if (idxMaster_ < 0 || idxMaster_ >= static_cast<int>(list_.flagMaster.size()) || idxMaster_ >= chart_->graphCount())
        return;
    list_.flagMaster[idxMaster_] = kFlagExcluded;
    chart_->graph(idxMaster_)->setPen(QPen(Qt::white, 4));
    chart_->deselectAll();
    chart_->replot();
}

void Holdmere::addPoint()
{
    if (idxMaster_ < 0 || idxMaster_ >= static_cast<int>(list_.flagMaster.size()) || idxMaster_ >= chart_->graphCount())
        return;
    // The acquisition becomes a secondary whatever it was before, a primary included.
    list_.flagMaster[idxMaster_] = kFlagSecondary;
    chart_->graph(idxMaster_)->setPen(QPen(Qt::green, 4));
    chart_->deselectAll();
    chart_->replot();
}

void Holdmere::mouseWheeled(QWheelEvent*)
{
    // Runs of consecutive acquisitions in list order, each point within 2 pixels of the one before
    // on both axes, get one label at the centre of their data box showing count + 1, the number of
    // points in the run. Points 3, 4 and 5 each within a pixel of the previous give count 2 and
    // the label "3". Boxes are kept in data coordinates for itemClicked; pixel distances change
    // with the scale, so this runs on every wheel.
    const size_t n = std::min(list_.acquisitionTimes.size(), list_.Bperp.size());
    if (n == 0) return;
    for (QCPItemText* label : countLabels_) chart_->removeItem(label);
    countLabels_.clear();
    countLabelBoxes_.clear();
    int count = 0;
    // The box holds lowest time, highest time, lowest baseline, highest baseline; the 1e10 starts
    // are beaten by the first point.
    std::array<double, 4> box{1e10, -1e10, 1e10, -1e10};
    auto place = [&] {
        auto* label = new QCPItemText(chart_);
        label->position->setCoords((box[0] + box[1]) / 2, (box[2] + box[3]) / 2);
        label->setText(QString::number(count + 1));
        label->setFont(QFont(font().family(), 16));
        countLabels_.push_back(label);
        countLabelBoxes_.push_back(box);
        count = 0;
        box = {1e10, -1e10, 1e10, -1e10};
    };
    auto pixel = [this](size_t i) {
        return std::make_pair(static_cast<int>(chart_->xAxis->coordToPixel(list_.acquisitionTimes[i])),
                              static_cast<int>(chart_->yAxis->coordToPixel(list_.Bperp[i])));
    };
    for (size_t i = 1; i < n; ++i) {
        const auto [x0, y0] = pixel(i - 1);
        const auto [x1, y1] = pixel(i);
        // Only neighbours in list order are compared, so two close points separated by a distant
        // one fall into different runs.
        if (std::abs(x1 - x0) < 2 && std::abs(y1 - y0) < 2) {
            ++count;
            for (size_t k : {i - 1, i}) {
                box[0] = std::min(box[0], list_.acquisitionTimes[k]);
                box[1] = std::max(box[1], list_.acquisitionTimes[k]);
                box[2] = std::min(box[2], list_.Bperp[k]);
                box[3] = std::max(box[3], list_.Bperp[k]);
            }
        } else if (count > 0) {
            place();
        }
    }
    // A run still open after the last point gets its label here.
    if (count > 0) place();
    chart_->replot();
}

void Holdmere::itemClicked(QCPAbstractItem*, QMouseEvent*)
{
    // Zooms to the box of the selected label with a fifth of its size added on each side, so times
    // 1000 .. 2000 give the range 800 .. 2200, then removes that label and its box.
    for (size_t j = 0; j < countLabels_.size(); ++j) {
        if (!countLabels_[j]->selected()) continue;
        const std::array<double, 4> box = countLabelBoxes_[j];
        const double dx = (box[1] - box[0]) * 0.2, dy = (box[3] - box[2]) * 0.2;
        chart_->xAxis->setRange(box[0] - dx, box[1] + dx);
        chart_->yAxis->setRange(box[2] - dy, box[3] + dy);
        chart_->removeItem(countLabels_[j]);
        countLabels_.erase(countLabels_.begin() + static_cast<long>(j));
        countLabelBoxes_.erase(countLabelBoxes_.begin() + static_cast<long>(j));
        chart_->replot();
        return;
    }
}

// ---- baseline file and unpacking -------------------------------------------------------

void Holdmere::on_btn_outputBaseline_clicked()
{
    try {
        // An empty path means the dialog was cancelled, and nothing is written.
        const QString path = prompter_->saveFileName(this, "Save Baseline", QString(), "txt(*.txt);;all(*.*)");
        if (path.isEmpty()) {
            prompter_->message(this, QMessageBox::Information, "Prompt", "No path selected!");
            return;
        }
        try {
            // A ProcError means the file could not be written; any other exception goes to the
            // outer report.
            write_baseline_export(to_store_text(path), list_);
        } catch (const ProcError&) {
            prompter_->message(this, QMessageBox::Information, "Prompt", path + "\nOpen failed!");
            return;
        }
        prompter_->message(this, QMessageBox::Information, "Prompt", path + "\nSuccessfully saved!");
    } catch (...) {
        reportFailure("on_btn_outputBaseline_clicked", std::current_exception(), false);
    }
}

QString Holdmere::recoverPrimaryFolder(const std::string& master)
{
    // Logs each product put back and returns the text to show: products kept elsewhere are
    // reported before unsettled ones, and an empty text means both lists are empty. Both callers
    // hold the primary folder's lock while calling it.
    const StagingRecovery recovery = recover_staging(master);
    for (const std::string& name : recovery.putBack)
        appendShowText(QString::fromStdString("Put back into the Primary folder after an interrupted Decompress: " +
                                              name));
    const auto joined = [](const std::vector<std::string>& texts) {
        std::string all;
        // Joins the names as "a, b, c".
        for (const std::string& t : texts) all += (all.empty() ? "" : ", ") + t;
        return all;
    };
    if (!recovery.kept.empty())
        return QString::fromStdString("Products of an interrupted Decompress could not be put back into the Primary "
                                      "folder (" + master + "): they are in " + joined(recovery.kept) +
                                      ".\nNothing was cleared, unpacked or moved. Please move them back by hand.");
    if (!recovery.unfinished.empty())
        return QString::fromStdString("What an interrupted Decompress left in the Primary folder (" + master +
                                      ") could not be settled: " + joined(recovery.unfinished) +
                                      ".\nNothing was cleared, unpacked or moved. Please try again once the disk "
                                      "can be written to.");
    return {};
}

void Holdmere::on_btn_decompress_clicked()
{
    if (refuseWhileBusy()) return;
    try {
        paths_ = checkDataPaths();
        // One Decompress per primary folder at a time, whichever window or process, and
        // whichever path names the folder: the lock is held until the run has ended.
        std::shared_ptr<PrimaryFolderLock> lock;
        std::error_code ec;
        // A primary folder that does not exist yet has nothing to lock or recover, and the run
        // goes on without a lock.
        if (std::filesystem::is_directory(std::filesystem::u8path(paths_.master), ec)) {
            lock = PrimaryFolderLock::take(paths_.master);
            if (!lock) {
                setMessageBoxInfo("Prompt", QString::fromStdString(
                                                "Decompress is running for the Primary folder (" + paths_.master +
                                                ") in another window.\nNothing was cleared, unpacked or moved. Please "
                                                "wait until it has finished."));
                return;
            }
            // What a run ended half way left is put right before the products are listed.
            const QString notPutBack = recoverPrimaryFolder(paths_.master);
            if (!notPutBack.isEmpty()) {
                setMessageBoxInfo("Prompt", notPutBack);
                return;
            }
        }
        collectProducts();
        const std::string baselinePath = paths_.master + "/" + baseline_file_name();
        // Returns false after logging the failure, so each caller only has to stop.
        auto writeBaselineFile = [&] {
            try {
                write_project_baseline_file(paths_.master, list_);
                return true;
            } catch (const ProcError& e) {
                log_baseline_failure(*hub_, baselinePath, e.what());
                return false;
            }
        };
        paths_ = checkDataPaths();
        // No coverage run has filled the flags: the baseline file is still written from the empty
        // list before the user is sent to the coverage.
        if (list_.flagMaster.empty()) {
            if (!writeBaselineFile()) return;
            prompter_->message(this, QMessageBox::Information, "Prompt",
                               "Please click on \"Data Coverage\" to select the images!");
            return;
        }
        // The tasks: every acquisition kept, bounded by both lists.
        struct Task {
            std::string name, target;
            bool primary;
        };
        std::vector<Task> tasks;
        std::vector<std::string> sources;
        const size_t n = std::min(list_.areaScopes.size(), list_.flagMaster.size());
        for (size_t k = 0; k < n; ++k) {
            const int flag = list_.flagMaster[k];
            if (flag == kFlagExcluded) continue;
            // A primary task targets the primary folder, every other kept one the secondary
            // folder.
            tasks.push_back({list_.areaScopes[k].name, flag == kFlagPrimary ? paths_.master : paths_.slave,
                             flag == kFlagPrimary});
            sources.push_back(paths_.zip + "/" + tasks.back().name);
        }
        const bool hasPrimary =
            std::find(list_.flagMaster.begin(), list_.flagMaster.end(), kFlagPrimary) != list_.flagMaster.end();
        // Clearing is needed only when a primary is kept and the primary folder already holds SAFE
        // folders; those old folders are then passed to the check too.
        const bool clearing = hasPrimary && !products_.primarySafeFolders.empty();
        // Nothing is cleared for a run that would lose or miss one of its products.
        const std::string refusal =
            checkUnpackSources(sources, paths_.master, paths_.slave,
                               clearing ? products_.primarySafeFolders : std::vector<std::string>{});
        if (!refusal.empty()) {
            setMessageBoxInfo("Prompt", QString::fromStdString(refusal));
            return;
        }
        if (clearing) {
            const QString master = QString::fromStdString(paths_.master);
            const auto answer = prompter_->question(
                this, "Choose carefully",
                "The Primary folder (" + master +
                    ") is not empty.\nIf you continue to operate, the Primary folder will be cleared first.\nContinue?",
                QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel);
            if (answer != QMessageBox::Yes) return;
        }
        // Deleting the zips takes two Yes answers; Cancel at either question ends the run
        // unchanged, and No at either keeps the zips.
        bool deleteZip = false;
        const auto buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
        const auto first =
            prompter_->question(this, "Choose carefully", "Do you want delete the zip files?", buttons, QMessageBox::Cancel);
        if (first == QMessageBox::Cancel) return;
        if (first == QMessageBox::Yes) {
            const auto confirm = prompter_->question(this, "Choose carefully",
                                                     "All the zip file will be deleted, please confirm!", buttons,
                                                     QMessageBox::Cancel);
            if (confirm == QMessageBox::Cancel) return;
            deleteZip = confirm == QMessageBox::Yes;
        }

        const int total = static_cast<int>(tasks.size());
        // Every acquisition excluded: nothing has been cleared or written, and the lock is
        // released on return.
        if (total == 0) return;
        // The new primary products are unpacked beside the old ones first.
        std::shared_ptr<PrimaryReplacement> replacement;
        if (clearing) {
            std::vector<std::string> newProducts;
            // The folder names of the new primary products, which the replacement stages and later
            // swaps in.
            for (const Task& t : tasks)
                if (t.primary) newProducts.push_back(product_folder_name(t.name));
            replacement =
                std::make_shared<PrimaryReplacement>(paths_.master, products_.primarySafeFolders, newProducts);
            // Wayfold's log goes now; the products only once their replacements have
            // arrived whole (below).
            if (!removeFolder(paths_.master, {}))
                throw ProcError(
                    strfmt("Primary folder (%s) deletion failed, please delete manually", paths_.master.c_str()));
        }
        // The run is accepted: the baseline file describes it from now on, and goes back
        // to what it said when the run does not go on or the old primary products stay.
        std::optional<std::string> baselineBefore;
        // A read failure stops before anything is written; baselineBefore stays empty when there
        // was no file, so restoring then removes the new one.
        try {
            baselineBefore = read_file_bytes(baselinePath);
        } catch (const ProcError& e) {
            log_baseline_failure(*hub_, baselinePath, e.what());
            return;
        }
        if (!writeBaselineFile()) {
            // Cut short, the writing may have left the new text, or the file without its
            // hidden mark.
            const std::string why = restore_file(baselinePath, baselineBefore);
            if (!why.empty()) log_baseline_failure(*hub_, baselinePath, why);
            return;
        }
        setButtonEnable(1, false);
        setButtonEnable(3, false);
        emit sigProgressBar(0, "Decompressing... ", 0, 100);
        tabs_->setCurrentIndex(1);
        // From here the run counts as running: remaining holds the task count until the last task
        // sets it to 0.
        unpackRemaining_->store(total);
        std::shared_ptr<ExternalUI> hub = hub_;
        std::shared_ptr<std::atomic<int>> remaining = unpackRemaining_;
        // pending counts tasks not yet finished; the call whose fetch_sub returns 1 is the last,
        // and only it runs the end of finishOne.
        auto pending = std::make_shared<std::atomic<int>>(total);
        // Per task: 1 once it has succeeded (written by the task, read by the run's end).
        auto succeeded = std::make_shared<std::vector<char>>(tasks.size(), 0);
        const std::string zip = paths_.zip, master = paths_.master;
        // The last task to finish ends the run: it puts the new primary products in place
        // when all of them arrived, and says whether every product arrived. The run counts
        // as running until then.
        // Held by the run until its end (then reset by the last task).
        auto runLock = std::make_shared<std::shared_ptr<PrimaryFolderLock>>(std::move(lock));
        // Captured by value, so every task holds its own copy of the run's state and the window is
        // not needed at the run's end.
        auto finishOne = [hub, remaining, pending, succeeded, replacement, tasks, zip, master, deleteZip, total,
                          runLock, baselinePath, baselineBefore] {
            if (pending->fetch_sub(1) != 1) return;
            int failed = 0, primaryFailed = 0;
            for (size_t k = 0; k < tasks.size(); ++k)
                if (!(*succeeded)[k]) {
                    ++failed;
                    if (tasks[k].primary) ++primaryFailed;
                }
            QString kept;
            if (replacement) {
                std::string why = "not every new primary product could be unpacked";
                // Each new product is checked in the primary folder against its source
                // before the swap counts and before its source is deleted.
                const auto checkPlaced = [&](const std::string& product) {
                    for (const Task& t : tasks)
                        if (t.primary && product_folder_name(t.name) == product)
                            return require_whole_product(zip, t.name, master);
                    throw_proc_error("the new primary product %s has no source", product.c_str());
                };
                // The swap is tried only when every primary task succeeded; otherwise it counts as
                // Undone without being tried.
                const SwapOutcome outcome =
                    primaryFailed == 0 ? replacement->swap(why, checkPlaced) : SwapOutcome::Undone;
                if (outcome == SwapOutcome::Done) {
                    // Swapped in and settled: only now are the primary sources finished, and
                    // deleted when that was chosen.
                    for (const Task& t : tasks)
                        if (t.primary) finishSource(zip, t.name, deleteZip, hub.get());
                } else if (outcome == SwapOutcome::NotOnDisk) {
                    // In place, and there to stay; but until that is on the disk a power
                    // cut may still bring back the old products: the sources stay.
                    for (size_t k = 0; k < tasks.size(); ++k)
                        if (tasks[k].primary) {
                            // primaryFailed is 0 on this path, so no primary task was counted yet
                            // and none is counted twice.
                            ++failed;
                            emit hub->appendShowText(QString::fromStdString(
                                "Decompressed failed! " + tasks[k].name +
                                " (put in the Primary folder, but not written through to the disk)"));
                        }
                    kept = QString::fromStdString("\nThe Primary folder (" + master +
                                                  ") holds the new products, but " + why +
                                                  ".\nTheir sources are kept; the next Decompress settles the "
                                                  "Primary folder.");
                } else {
                    // Failed primary tasks are already counted, so only the succeeded ones are
                    // added: three primaries with one failure make 1 + 2 = 3.
                    for (size_t k = 0; k < tasks.size(); ++k)
                        if (tasks[k].primary && (*succeeded)[k]) {
                            ++failed;
                            emit hub->appendShowText(QString::fromStdString(
                                "Decompressed failed! " + tasks[k].name + " (not put in the Primary folder)"));
                        }
                    // The baseline file describes the products the primary folder holds.
                    const std::string unrestored = restore_file(baselinePath, baselineBefore);
                    if (!unrestored.empty()) log_baseline_failure(*hub, baselinePath, unrestored);
                    kept = QString::fromStdString(
                        replacement->holdsOldProducts()
                            ? "\nThe Primary folder (" + master + ") could not be replaced: " + why + "."
                            : "\nThe Primary folder (" + master + ") was not cleared and keeps its products: " + why +
                                  ".");
                }
                // Old products still held elsewhere are named first; else a rollback left
                // unsettled names the staging folder; only when nothing is left for recovery is
                // the staging folder discarded, and a failed discard asks for manual deletion.
                if (replacement->holdsOldProducts())
                    kept += QString::fromStdString("\nSome of its products could not be put back: they are in " +
                                                   replacement->replacedFolder() + ".");
                else if (replacement->leftForRecovery() && outcome == SwapOutcome::Undone)
                    kept += QString::fromStdString("\nWhat was put back could not be written through to the disk: "
                                                   "the next Decompress settles " +
                                                   replacement->stagingFolder() + ".");
                else if (!replacement->leftForRecovery() && !replacement->discard())
                    kept += QString::fromStdString("\nPlease delete " + replacement->stagingFolder() +
                                                   " manually: it could not be deleted.");
            }
            // This runs on a worker thread, so the buttons come back through the hub's queued
            // signals.
            emit hub->setButtonEnable(1, true);
            emit hub->setButtonEnable(3, true);
            if (failed == 0) {
                emit hub->setProgressBar(100, "Decompressing completed ", 0, 100);
                emit hub->setMessageBoxInfo("Prompt",
                                            "All zip files have been unzipped and put in processing folders!" + kept);
            } else {
                // With 5 tasks and 2 failed, the bar reads "Decompressing failed: 2 of 5 " and the
                // box says 3 succeeded.
                const QString text = QString("Decompressing failed: %1 of %2 ").arg(failed).arg(total);
                emit hub->setProgressBar(100, text, 0, 100);
                emit hub->setMessageBoxInfo(
                    "Prompt", QString("%1 of %2 products could not be unpacked or moved (%3 succeeded).\nThe log "
                                      "names them after \"Decompressed failed!\".")
                                      .arg(failed)
                                      .arg(total)
                                      .arg(total - failed) +
                                  kept);
            }
            runLock->reset();  // the next Decompress may start once this one is over
            remaining->store(0);
        };
        // Counts the tasks handed to the pool, so that when a commit throws the rest can be
        // counted off.
        int committed = 0;
        try {
            for (size_t k = 0; k < tasks.size(); ++k) {
                const Task& t = tasks[k];
                // The task's place in the run, such as "2/5", shown in its progress.
                const std::string label = std::to_string(committed + 1) + "/" + std::to_string(total);
                // A new primary product goes to the staging folder, its source kept until the swap.
                const bool staged = t.primary && replacement;
                const std::string target = staged ? replacement->productFolder() : t.target;
                // A staged primary product keeps its source until the swap has succeeded; every
                // other product finishes its source as soon as it is unpacked.
                const SourceHandling handling = staged ? SourceHandling::Keep : SourceHandling::Finish;
                unpackPool_->commit([zip, name = t.name, target, handling, k, succeeded, deleteZip, label, hub,
                                     finishOne, limit = unzipByteLimit_] {
                    // A task that throws leaves its element 0, shows the failure, and still calls
                    // finishOne, so the count reaches the last task.
                    try {
                        (*succeeded)[k] =
                            decompressProduct(zip, name, target, deleteZip, label, hub.get(), limit, handling);
                    } catch (...) {
                        emit hub->setMessageBoxInfo("Prompt", failure_text(std::current_exception(),
                                                                           "on_btn_decompress_clicked", false));
                    }
                    finishOne();
                });
                ++committed;
            }
        } catch (...) {
            // Tasks that were never committed will never finish: count them off as failed.
            for (int k = committed; k < total; ++k) finishOne();
            // The failure is then reported by the outer catch; the tasks already committed go on
            // and end the run.
            throw;
        }
    } catch (...) {
        // Any failure before the tasks are committed ends here; a lock still held by this scope is
        // released on leaving it.
        reportFailure("on_btn_decompress_clicked", std::current_exception(), false);
    }
}
