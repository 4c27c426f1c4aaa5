/*
 * Builds the main window and forwards its slots to helper objects. The constructor creates the
 * widgets, then connects the report hub's signals by name to the slots of this class, then builds
 * the map bridge, the report slots and the baseline view, and finally reads the start-up project,
 * which may start a run at once. Each long action disables the buttons and commits a task to the
 * pool. The task captures the shared context `ctx_` by value, so it keeps the context alive. A
 * throw before the commit goes to `slotFailed`, which shows the message and gives the buttons
 * back.
 */
#include "apps/tessellan/tessellan.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStatusBar>
#include <QTimer>
#include <qcustomplot.h>

#include "apps/tessellan/unwrap_task.h"
#include "desktop/app_settings.h"
#include "desktop/baseline_plot.h"
#include "desktop/dark_style.h"
#include "desktop/dialog_set_params.h"
#include "desktop/image_plot.h"
#include "desktop/map_bridge.h"
#include "desktop/map_view.h"
#include "desktop/prompter.h"
#include "desktop/report_slots.h"
#include "desktop/text_fit.h"
#include "desktop/update_check.h"
#include "desktop/updatedetect.h"
#include "desktop/window_events.h"
#include "foundation/external_ui.h"
#include "foundation/param_store.h"
#include "foundation/thread_pool.h"
#include "ui_tessellan.h"

namespace {

// Blue border while the Show tab (index 1) is current; `slotCurrentChanged` switches between this
// and the grey style.
const char* const kShowTableStyle =
    "QTableWidget{border-radius: 2px;border: 1px solid rgb(0, 160, 230);background: rgb(72, 72, 73);}";
const char* const kOtherTableStyle =
    "QTableWidget{border-radius: 2px;border: 1px solid rgb(80, 80, 80);background: rgb(72, 72, 73);}";

// The compact tab bar of the Edit/Show/Stacking tabs.
const char* const kSmallTabsStyle =
    "QTabBar::tab { font-size: 10px; height: 14px; min-width: 80px; padding: 0px 4px; }";

} // namespace

// A null `options.prompter` falls back to `dialog_prompter()` for the window, but the dialog
// receives the null as given.
Tessellan::Tessellan(TessellanOptions options, QWidget* parent)
    : QMainWindow(parent), ui_(std::make_unique<Ui::TessellanClass>()),
      prompter_(options.prompter ? options.prompter : &dialog_prompter()),
      dialog_(std::make_unique<DialogSetParams>(nullptr, options.prompter)),
      notice_(std::make_unique<updatedetect>()), ctx_(std::make_shared<TessellanTaskContext>())
{
    clockTimer_ = new QTimer(this);
    pool_ = std::make_unique<ThreadPool>(6);

    // All `ui_->` widgets exist only from here on, so no widget may be touched before this call.
    ui_->setupUi(this);
    setStyleSheet(dark_style_sheet());
    ui_->tabWidget_showOrEdit->setStyleSheet(kSmallTabsStyle);
    pairRuns_ = std::make_shared<PairRunState>();
    setupImagePlot(ui_->widget);
    // `takeCentralWidget` hands the removed widget back to the caller, so it is deleted here; the
    // docks then share the whole window.
    delete takeCentralWidget();
    setDockNestingEnabled(true);

    // The baseline widget is the context object, so an emit from a worker is queued to the GUI
    // thread, and the connection dies with the widget.
    connect(this, &Tessellan::sigReplotCustomPlot, ui_->widget_baseline, [this] { ui_->widget_baseline->replot(); });

    const StatusWidgets status = add_status_widgets(this, clockTimer_);
    progressBar_ = status.progress;
    clockLabel_ = status.clock;
    connect(this, &Tessellan::sigProgressBar, this, &Tessellan::setProgressBar);
    connect(clockTimer_, &QTimer::timeout, this, &Tessellan::timeUpdate);

    ui_->comboBox_MapType->addItems(esri_map_type_names());

    // `options.mapRoot` wins; with neither it nor `loadMap`, `mapRoot_` stays null, which
    // `startAoiDrawing` checks.
    if (options.mapRoot)
        mapRoot_ = options.mapRoot;
    else if (options.loadMap)
        mapRoot_ = load_map_view(*ui_->quickWidget_map,
                                 options.mapScene.isEmpty() ? map_scene_url("Tessellan") : options.mapScene,
                                 options.mapPlugin);

    register_report_hub_types();
    // Tasks on workers may hold the last reference to the hub, so its deleter posts `deleteLater`
    // instead of deleting on that thread.
    ctx_->hub = std::shared_ptr<ExternalUI>(new ExternalUI, [](ExternalUI* hub) { hub->deleteLater(); });
    ctx_->services = std::move(options.services);
    ctx_->window = this;
    ExternalUI* hub = ctx_->hub.get();
    const char* const reports[] = {
        "setProgressBar(int,QString,int,int)", "appendShowText(QString)",
        "setBaseline(vector<string>,vector<string>)", "setButtonEnable(bool)",
        "addTableWidget(int,vector<string>)", "setMessageBoxInfo(QString,QString)",
        "clearTableWidget()", "saveIntfList()",
        "setTableWidgetRowColor(int,QColor)",
    };
    // A "2" prefix marks a signal and a "1" a slot, as `SIGNAL()` and `SLOT()` produce. A
    // signature without a matching hub signal or slot here fails only at run time, with a warning.
    for (const char* signature : reports)
        connect(hub, QByteArray("2") + signature, this, QByteArray("1") + signature);

    // The map reports (footprints, outlines, colours, the drawn polygon, clearing) go to
    // the map bridge, and the map controls straight to the scene.
    mapBridge_ = new MapBridge(mapRoot_, hub, QStringLiteral("Drawing  "), this);
    // This needs the hub connected above and takes `mapRoot_` even when it is null.
    mapBridge_->connectHub(MapBridge::AllFeatures);
    mapBridge_->connectControls(ui_->comboBox_MapType, ui_->btn_clearMark, ui_->btn_Home);

    connect(ui_->widget, &QCustomPlot::mousePress, this, &Tessellan::mousePressed);
    connect(dialog_.get(), &DialogSetParams::setAllIntfList, this, &Tessellan::setAllIntfList);
    connect(ui_->tabWidget_showOrEdit, &QTabWidget::currentChanged, this, &Tessellan::slotCurrentChanged);
    // `qOverload<int>` picks the index overload of `currentIndexChanged`.
    connect(ui_->comboBoxMaskFlag, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &Tessellan::slotMaskCurrentIndexChanged);
    // The table stays read-only until `slotCurrentChanged` makes it editable on tab 0.
    ui_->tableWidget_result->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ui_->tableWidget_result->setStyleSheet(kShowTableStyle);

    // `setButtonEnable` toggles exactly these four buttons, and messages go through `prompter_`.
    report_ = std::make_unique<ReportSlots>(
        ReportWidgets{this,
                      ui_->plainTextEdit_Info,
                      ui_->tableWidget_result,
                      progressBar_,
                      clockLabel_,
                      {ui_->btn_clearMark, ui_->btn_runProc, ui_->btn_drawAOI, ui_->btn_setParams}},
        QStringLiteral("Tessellan::  "), prompter_);

    // The pair table and its baseline chart; a rebuild of the baseline file reads the
    // folders of the project opened at start-up.
    baseline_ = std::make_unique<BaselineView>(
        BaselineViewParts{this, ui_->tableWidget_result, ui_->widget_baseline, ui_->tabWidget, statusBar()},
        prompter_, ctx_->hub, [this](std::function<void()> task) { pool_->commit(std::move(task)); },
        BaselineProject{[this](const QString& key) { return projectSettings_.value(key); },
                        [this] { return projectSettings_.isWritable(); }});
    baseline_->setupPairTable();
    setupBaselinePlot(ui_->widget_baseline, false, ui_->btn_widget_baseline_home);
    connect(ui_->tableWidget_result, &QTableWidget::itemPressed, this, &Tessellan::slotItemClicked);
    connect(ui_->tableWidget_result->horizontalHeader(), &QHeaderView::sectionClicked, this,
            &Tessellan::record_sortbyclounm);
    connect(ui_->widget_baseline, &QCustomPlot::plottableClick, this,
            [this](QCPAbstractPlottable* plottable, int dataIndex, QMouseEvent*) { graphClicked(plottable, dataIndex); });

    // The project named at start-up keeps AutorunProgram, the hand-over from Coregan.
    const QString projectPath = open_application_settings()->value(kProjectPathKey).toString();
    // With no stored path, `projectSettings_` keeps its default and no hand-over runs.
    if (!projectPath.isEmpty()) {
        projectSettings_ = ProjectSettings(projectPath);
        // Value 2 reloads and saves the dialog's parameters and starts the run at once.
        // `on_btn_runProc_clicked` then skips its Continue question, and `finishHandOver` later
        // writes 0.
        if (projectSettings_.intValue("AutorunProgram") == 2) {
            dialog_->loadParams();
            dialog_->saveParams();
            on_btn_runProc_clicked();
        }
    }

    update_ = std::make_unique<UpdateCheck>(
        hub, notice_.get(), options.updateAddress.isEmpty() ? update_address() : options.updateAddress);
    network_ = new QNetworkAccessManager(this);
    // Connected before `send`, so the update reply always reaches `replyFinishedUpdate`.
    connect(network_, &QNetworkAccessManager::finished, this, &Tessellan::replyFinishedUpdate);
    update_->send(*network_);
    // The form's widths were chosen for another font: no text may be clipped here.
    fit_widths_to_texts(*this);
}

Tessellan::~Tessellan() = default;

ExternalUI* Tessellan::hub() const { return ctx_->hub.get(); }

// Writes the text "0"; `intValue` reads it back as 0.
void Tessellan::finishHandOver() { projectSettings_.setValue("AutorunProgram", "0"); }

// ---- window slots ------------------------------------------------------------------

void Tessellan::on_btn_setParams_clicked() { dialog_->show(); }

// Only resets the flag. `selectRegion` emits `clearMark` itself before calling this.
void Tessellan::on_btn_clearMark_clicked() { ctx_->burstsLoaded = false; }

void Tessellan::on_btn_widget_home_clicked() { resetImageView(); }

void Tessellan::mousePressed(QMouseEvent* event)
{
    // Only the right button resets the view; a null event is ignored.
    if (event && event->button() == Qt::RightButton) resetImageView();
}

// The `::` qualifier calls the free function; the bare name would recurse into this member.
void Tessellan::resetImageView() { ::resetImageView(ui_->widget); }

void Tessellan::slotCurrentChanged(int index)
{
    // Index 0 allows editing by double-click; every other tab makes the table read-only.
    ui_->tableWidget_result->setEditTriggers(index == 0 ? QAbstractItemView::DoubleClicked
                                                        : QAbstractItemView::NoEditTriggers);
    ui_->tableWidget_result->setStyleSheet(index == 1 ? kShowTableStyle : kOtherTableStyle);
}

// Index 1 edits the threshold, and the other indexes store the field's number and show a label.
// For example, entering 0.3 at index 1 and switching to 0 stores 0.3 and shows "Init"; back at 1
// the field shows 0.3 again.
void Tessellan::slotMaskCurrentIndexChanged(int index)
{
    QLineEdit* threshold = ui_->lineEditMaskThres;
    if (index == 1) {
        threshold->setEnabled(true);
        threshold->setText(QString::number(maskThreshold_, 'g', 6));
        return;
    }
    threshold->setEnabled(false);
    maskThreshold_ = threshold->text().toDouble();  // 0 when it is not a number
    threshold->setText(index == 0 ? "Init" : "File");
}

void Tessellan::closeEvent(QCloseEvent* event) { confirm_close(event, *prompter_, this); }

void Tessellan::dragEnterEvent(QDragEnterEvent* event) { accept_overlay_drag(event); }

void Tessellan::dropEvent(QDropEvent* event)
{
    // A drop that yields no overlay path adds nothing.
    const QString path = overlay_drop_path(event->mimeData()->urls());
    if (!path.isEmpty()) mapBridge_->addOverlayFromFile(path.toUtf8().toStdString());
}

// ---- pair table and baseline chart -----------------------------------------------------

void Tessellan::on_btn_ShowBaseline_clicked() { baseline_->showBaseline(); }
void Tessellan::on_btn_widget_baseline_home_clicked() { baseline_->home(); }
void Tessellan::record_sortbyclounm(int column) { baseline_->sortByColumn(column); }
void Tessellan::graphClicked(QCPAbstractPlottable* plottable, int) { baseline_->graphClicked(plottable); }

// Pressing a row draws the selection only on the Show tab.
void Tessellan::slotItemClicked(QTableWidgetItem*)
{
    if (ui_->tabWidget_showOrEdit->currentIndex() == 1) baseline_->showSelectedRows();
}

// ---- report slots --------------------------------------------------------------------

void Tessellan::timeUpdate() { report_->timeUpdate(); }
void Tessellan::setProgressBar(int value, QString text, int min, int max) { report_->setProgressBar(value, text, min, max); }
void Tessellan::appendShowText(QString text) { report_->appendShowText(text); }
void Tessellan::setBaseline(vector<string> date, vector<string> baseline) { report_->setBaseline(date, baseline); }
void Tessellan::setButtonEnable(bool enabled) { report_->setButtonEnable(enabled); }
void Tessellan::addTableWidget(int row, vector<string> content) { report_->addTableWidget(row, content); }
void Tessellan::clearTableWidget() { report_->clearTableWidget(); }
void Tessellan::setTableWidgetRowColor(int row, QColor color) { report_->setTableWidgetRowColor(row, color); }
void Tessellan::setMessageBoxInfo(QString title, QString content) { report_->setMessageBoxInfo(title, content); }

// ---- pair list and run -----------------------------------------------------------------

std::vector<PairRow> Tessellan::pairRows() const { return pair_rows(*ui_->tableWidget_result); }

// Reached through the hub's `saveIntfList` signal, so any failure becomes a message box instead of
// escaping into the event loop.
void Tessellan::saveIntfList()
{
    try {
        save_intf_list_file(get_param("outputIntfList_dir"), pairRows(), hub());
    } catch (...) {
        setMessageBoxInfo("Prompt", failure_text(std::current_exception(), "saveIntfList"));
    }
}

// Must run inside a `catch` block: `std::current_exception()` is what it reports.
void Tessellan::slotFailed(const char* operation)
{
    setMessageBoxInfo("Prompt", failure_text(std::current_exception(), operation));
    setButtonEnable(true);
}

void Tessellan::on_btn_Add_clicked() { add_pair_row(*ui_->tableWidget_result); }
void Tessellan::on_btn_Del_clicked() { delete_selected_pair_rows(*ui_->tableWidget_result); }
void Tessellan::on_btn_removeExist_clicked() { remove_existing_pairs(*ui_->tableWidget_result, *prompter_, this); }

void Tessellan::setAllIntfList()
{
    // The buttons are disabled before the commit, so a second click cannot queue another task.
    try {
        ui_->tabWidget->setCurrentIndex(0);
        setProgressBar(0, QString(), 0, 0);
        appendShowText("The required information is being prepared.");
        setButtonEnable(false);
        pool_->commit([ctx = ctx_] { set_all_intf_list_task(ctx); });
    } catch (...) {
        slotFailed("on_btn_selectRegion_clicked");
    }
}

void Tessellan::on_btn_selectRegion_clicked() { selectRegion(false); }

void Tessellan::selectRegion(bool pairListBuilt)
{
    try {
        ui_->tabWidget->setCurrentIndex(0);
        // What "Clear All" does (its button may be disabled while a task runs).
        emit hub()->clearMark();
        on_btn_clearMark_clicked();
        // Counted here on the GUI thread, so the task receives the row count as a value and does
        // not read the widget.
        const int rows = ui_->tableWidget_result->rowCount();
        setButtonEnable(false);
        pool_->commit([ctx = ctx_, rows, pairListBuilt] { select_region_task(ctx, rows, pairListBuilt); });
    } catch (...) {
        slotFailed("on_btn_selectRegion_clicked");
    }
}

void Tessellan::on_btn_drawAOI_clicked()
{
    try {
        setProgressBar(0, QString(), 0, 0);
        // With an empty table the task builds the pair list from the dialog's values,
        // saved here on the GUI thread.
        const bool buildPairList = ui_->tableWidget_result->rowCount() == 0;
        if (buildPairList) dialog_->saveParams();
        setButtonEnable(false);
        pool_->commit([ctx = ctx_, buildPairList] { draw_aoi_task(ctx, buildPairList); });
    } catch (...) {
        slotFailed("on_btn_selectRegion_clicked");
    }
}

void Tessellan::startAoiDrawing()
{
    // The method is looked up by name at run time. A scene without `keySpacePressed` makes the
    // call fail without any effect here.
    if (mapRoot_) QMetaObject::invokeMethod(mapRoot_, "keySpacePressed");
}

// Stops with `slotFailed` when the folder check, the row check or any later step throws before the
// commit.
void Tessellan::on_btn_runProc_clicked()
{
    try {
        const std::string intfDir = get_param("outputIntfList_dir");
        ctx_->services.require_folder("outputIntfList_dir", intfDir);
        const int autorun = projectSettings_.intValue("AutorunProgram");
        const QString folder = from_store_text(intfDir);
        const QString processedList = folder + "/ProcessedInterferograms.txt";
        const QString parameters = folder + "/ProcessingParameters.txt";
        RunInputs inputs;
        // A table the run cannot use is refused before the user is asked anything.
        inputs.rows = pairRows();
        check_pair_rows(inputs.rows);
        // The question is asked only when both files of an earlier run exist and this is not a
        // hand-over run. Yes continues with mode 1, No keeps the inputs as they are, and Cancel or
        // closing the box returns with the buttons still enabled.
        if (autorun != 2 && QFile::exists(processedList) && QFile::exists(parameters)) {
            const auto answer = prompter_->question(
                this, "Continue", "Continue to run?\n\"Yes\" for continue, \"No\" for Reprocessing.",
                QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Cancel);
            if (answer == QMessageBox::Yes) {
                // An empty reason means that the earlier multilook factors were read into
                // `inputs`.
                const QString reason = read_previous_multilook(parameters, inputs.previousMultiAz, inputs.previousMultiRg);
                inputs.mode = 1;
                // When those factors cannot be read, the run falls back to mode 0 with zeroed
                // factors, and only a Yes to the second question lets it go on.
                if (!reason.isEmpty()) {
                    inputs.mode = 0;
                    inputs.previousMultiAz = inputs.previousMultiRg = 0;
                    const auto again = prompter_->question(
                        this, "Error",
                        "Unable to continue running because \n\"" + reason + "\"\n\nDo you want to reprocess it?",
                        QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel);
                    if (again != QMessageBox::Yes) return;
                }
            } else if (answer != QMessageBox::No) {
                return;
            }
        }
        // The task's inputs are taken here, on the GUI thread: the table's rows, or,
        // with an empty table, the dialog's values reloaded from the project file.
        if (inputs.rows.empty()) {
            dialog_->loadParams();
            dialog_->saveParams();
        }
        // No second run can be started from here while this one is queued or runs.
        setButtonEnable(false);
        // `inputs` is copied into the task, so later table edits do not reach it.
        pool_->commit([ctx = ctx_, inputs] { run_processing_task(ctx, inputs); });
    } catch (...) {
        slotFailed("on_btn_runProc_clicked");
    }
}

// ---- update check ----------------------------------------------------------------------

void Tessellan::replyFinishedUpdate(QNetworkReply* reply) { update_->replyFinishedUpdate(reply); }

int Tessellan::parseUpdateInfo(const QString& text) { return update_->parseUpdateInfo(text); }
