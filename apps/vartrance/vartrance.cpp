/*
 * Implements the Vartrance main window. It builds the widgets, connects each report signal of the
 * ExternalUI hub to the window slot of the same signature, and hands pair-table, baseline, map,
 * report and update work to helper objects. Processing buttons commit tasks to a four-thread pool,
 * each task holding the shared VartranceTaskContext, whose hub carries reports back through those
 * connections. The PS polygon is kept twice, as psPolygon_ and as psPolygonCurve_, which every
 * edit changes together. Each PS request takes its own copy of psPolygon_.
 */
#include "apps/vartrance/vartrance.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QHeaderView>
#include <QLabel>
#include <QMimeData>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStatusBar>
#include <QTimer>
#include <cstdlib>
#include <qcustomplot.h>

#include "desktop/app_settings.h"
#include "desktop/baseline_plot.h"
#include "desktop/dark_style.h"
#include "desktop/dialog_set_params.h"
#include "desktop/image_plot.h"
#include "desktop/map_bridge.h"
#include "desktop/map_view.h"
#include "desktop/pair_table.h"
#include "desktop/prompter.h"
#include "desktop/report_slots.h"
#include "desktop/result_view.h"
#include "desktop/gui_thread.h"
#include "desktop/text_fit.h"
#include "desktop/update_check.h"
#include "desktop/updatedetect.h"
#include "desktop/window_events.h"
#include "foundation/external_ui.h"
#include "foundation/param_store.h"
#include "foundation/thread_pool.h"
#include "ui_vartrance.h"

namespace {

// The border colour shows the table's mode: blue while Show is current and the table is read-only,
// grey while Edit allows double-click editing (slotCurrentChanged).
const char* const kShowTableStyle =
    "QTableWidget{border-radius: 2px;border: 1px solid rgb(0, 160, 230);background: rgb(72, 72, 73);}";
const char* const kEditTableStyle =
    "QTableWidget{border-radius: 2px;border: 1px solid rgb(80, 80, 80);background: rgb(72, 72, 73);}";

// The compact tab bar of the Edit/Show tabs.
const char* const kSmallTabsStyle =
    "QTabBar::tab { font-size: 10px; height: 14px; min-width: 100px; padding: 0px 4px; }"
    "QTabBar::tab:selected { background: rgb(0, 160, 230); }";

// The polygon button's text is also its state: kFinishPolygon means a polygon is being drawn, as
// mousePressed and on_btn_SetPSPolygon_clicked test.
const char* const kSelectPolygon = "Sel PS";
const char* const kFinishPolygon = "Done";

// The PS picture's scale over 0..psValue: amplitudes black to white up to 0.9 (the
// clip level), candidates magenta above.
QCPColorGradient ps_gradient()
{
    QCPColorGradient gradient;
    gradient.clearColorStops();
    gradient.setColorStopAt(0.0, QColor(0, 0, 0));
    gradient.setColorStopAt(0.9, QColor(255, 255, 255));
    // Gradient positions are fractions of the data range 0..psValue. The narrow 0.9 to 0.91 gap
    // switches sharply from white to magenta, so no amplitude is tinted.
    gradient.setColorStopAt(0.91, QColor(Qt::magenta));
    gradient.setColorStopAt(1.0, QColor(Qt::magenta));
    return gradient;
}

} // namespace

// prompter_ falls back to the shared dialog prompter when the options give none, while the dialog
// receives options.prompter as it is.
Vartrance::Vartrance(VartranceOptions options, QWidget* parent)
    : QMainWindow(parent), ui_(std::make_unique<Ui::VartranceClass>()),
      prompter_(options.prompter ? options.prompter : &dialog_prompter()),
      dialog_(std::make_unique<DialogSetParams>(nullptr, options.prompter, ParamFieldSet::Vartrance)),
      notice_(std::make_unique<updatedetect>()), ctx_(std::make_shared<VartranceTaskContext>())
{
    clockTimer_ = new QTimer(this);
    // Four workers; the window's tasks and the baseline view's tasks all run here.
    pool_ = std::make_unique<ThreadPool>(4);

    ui_->setupUi(this);
    setStyleSheet(dark_style_sheet());
    ui_->tabWidget_showOrEdit->setStyleSheet(kSmallTabsStyle);
    // Removes and frees the form's central widget, leaving the window to its dock widgets, which
    // may nest.
    delete takeCentralWidget();
    setDockNestingEnabled(true);

    setupPsPlot(ui_->widget);

    // From here on the processing sees the project's settings.
    dialog_->saveParams();

    // With ui_->widget_baseline as context, a signal emitted on another thread has its replot
    // queued to the chart's thread, and the connection is dropped if the chart is destroyed.
    connect(this, &Vartrance::sigReplotCustomPlot, ui_->widget_baseline, [this] { ui_->widget_baseline->replot(); });

    const StatusWidgets status = add_status_widgets(this, clockTimer_);
    progressBar_ = status.progress;
    clockLabel_ = status.clock;
    connect(this, &Vartrance::sigProgressBar, this, &Vartrance::setProgressBar);
    connect(clockTimer_, &QTimer::timeout, this, &Vartrance::timeUpdate);

    ui_->comboBox_MapType->addItems(esri_map_type_names());
    // With loadMap false no scene is loaded, mapRoot_ keeps its initial value, and the map bridge
    // below still receives it.
    if (options.loadMap)
        mapRoot_ = load_map_view(*ui_->quickWidget_map,
                                 options.mapScene.isEmpty() ? map_scene_url("Vartrance") : options.mapScene,
                                 options.mapPlugin);

    register_report_hub_types();
    // The deleter calls deleteLater instead of delete. The hub, shared with pool tasks, is then
    // freed by its own thread's event loop, even when a worker drops the last reference.
    ctx_->hub = std::shared_ptr<ExternalUI>(new ExternalUI, [](ExternalUI* hub) { hub->deleteLater(); });
    ctx_->services = std::move(options.services);
    ctx_->window = this;
    ExternalUI* hub = ctx_->hub.get();
    // String connections: the "2" prefix marks a signal and "1" a slot, as Qt's SIGNAL and SLOT
    // macros produce. Each signature must match on both sides, and a queued delivery from a pool
    // thread needs every argument type known as a metatype.
    const char* const reports[] = {
        "setProgressBar(int,QString,int,int)", "appendShowText(QString)",
        "setBaseline(vector<string>,vector<string>)", "setButtonEnable(bool)",
        "addTableWidget(int,vector<string>)", "setMessageBoxInfo(QString,QString)",
        "clearTableWidget()", "saveIntfList()",
        "setTableWidgetRowColor(int,QColor)", "drawPhotoPS(matrix<real4>)",
    };
    for (const char* signature : reports)
        connect(hub, QByteArray("2") + signature, this, QByteArray("1") + signature);

    // The map reports go to the map bridge (Vartrance draws no DEM or AOI outline), the
    // map controls straight to the scene.
    mapBridge_ = new MapBridge(mapRoot_, hub, QStringLiteral("Drawing  "), this);
    mapBridge_->connectHub(MapBridge::Footprints | MapBridge::Colours | MapBridge::Magenta | MapBridge::PolygonQuery |
                           MapBridge::ClearMark);
    mapBridge_->connectControls(ui_->comboBox_MapType, ui_->btn_clearMark, ui_->btn_Home);

    connect(ui_->widget, &QCustomPlot::mousePress, this, &Vartrance::mousePressed);
    connect(dialog_.get(), &DialogSetParams::setAllIntfList, this, &Vartrance::setAllIntfList);
    connect(ui_->tabWidget_showOrEdit, &QTabWidget::currentChanged, this, &Vartrance::slotCurrentChanged);
    ui_->tableWidget_result->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ui_->tableWidget_result->setStyleSheet(kShowTableStyle);

    // "PS" and the PS-polygon buttons are action buttons too: a PS display must not
    // start while a task is using the results of the last one.
    report_ = std::make_unique<ReportSlots>(
        ReportWidgets{this,
                      ui_->plainTextEdit_Info,
                      ui_->tableWidget_result,
                      progressBar_,
                      clockLabel_,
                      {ui_->btn_setParams, ui_->btn_selectRegion, ui_->btn_runProc, ui_->btn_clearMark,
                       ui_->btn_ShowPS, ui_->btn_SetPSPolygon, ui_->btn_ClearPSPolygon}},
        QStringLiteral("Vartrance::  "), prompter_);

    // The pair table and its baseline chart. A rebuild of the baseline file takes its
    // folders from the project open in the dialog, whether or not its file can be written.
    baseline_ = std::make_unique<BaselineView>(
        BaselineViewParts{this, ui_->tableWidget_result, ui_->widget_baseline, ui_->tabWidget, statusBar()},
        prompter_, ctx_->hub, [this](std::function<void()> task) { pool_->commit(std::move(task)); },
        BaselineProject{[this](const QString& key) { return dialog_->project().value(key); }, [] { return true; }});
    // The pair table is set up before the connections below use it.
    baseline_->setupPairTable();
    setupBaselinePlot(ui_->widget_baseline, true, ui_->btn_widget_baseline_home);
    connect(ui_->tableWidget_result, &QTableWidget::itemPressed, this, &Vartrance::slotItemClicked);
    connect(ui_->tableWidget_result->horizontalHeader(), &QHeaderView::sectionClicked, this,
            &Vartrance::record_sortbyclounm);
    connect(ui_->widget_baseline, &QCustomPlot::plottableClick, this,
            [this](QCPAbstractPlottable* plottable, int dataIndex, QMouseEvent*) { graphClicked(plottable, dataIndex); });

    // An empty updateAddress in the options selects update_address(). The reply arrives through
    // network_'s finished signal, which is connected before send.
    update_ = std::make_unique<UpdateCheck>(
        hub, notice_.get(), options.updateAddress.isEmpty() ? update_address() : options.updateAddress);
    network_ = new QNetworkAccessManager(this);
    connect(network_, &QNetworkAccessManager::finished, this, &Vartrance::replyFinishedUpdate);
    update_->send(*network_);
    // The form's widths were chosen for another font: no text may be clipped here.
    fit_widths_to_texts(*this);
}

Vartrance::~Vartrance()
{
    // The pool stops before anything its tasks might reach is released.
    pool_.reset();
}

ExternalUI* Vartrance::hub() const { return ctx_->hub.get(); }

// ---- window slots ------------------------------------------------------------------

void Vartrance::on_btn_setParams_clicked() { dialog_->show(); }

void Vartrance::on_btn_clearMark_clicked() {}

void Vartrance::on_btn_widget_baseline_home_clicked() { baseline_->home(); }
void Vartrance::record_sortbyclounm(int column) { baseline_->sortByColumn(column); }
void Vartrance::graphClicked(QCPAbstractPlottable* plottable, int) { baseline_->graphClicked(plottable); }

void Vartrance::slotItemClicked(QTableWidgetItem*)
{
    // Only on the Show tab (index 1) does a row press reach the baseline view; on Edit it just
    // selects cells.
    if (ui_->tabWidget_showOrEdit->currentIndex() == 1) baseline_->showSelectedRows();
}

void Vartrance::on_btn_ShowBaseline_clicked()
{
    // An empty table is refused before any folder check, with a hint to set the data paths.
    if (ui_->tableWidget_result->rowCount() == 0) {
        setMessageBoxInfo("Prompt", "No data was found in the table, \nClick \"Data Paths\" to set the parameters.");
        return;
    }
    try {
        // A throw from require_folder ends the click with a message, so showBaseline runs only
        // after the masterdata folder passed the check.
        ctx_->services.require_folder("masterdata_dir", get_param("masterdata_dir"));
    } catch (...) {
        setMessageBoxInfo("Prompt", report_failure_text(std::current_exception(),
                                                        "on_btn_ShowBaseline_clicked\nPlease check the log file."));
        return;
    }
    baseline_->showBaseline();
}

void Vartrance::showVisualizationTab(int index) { ui_->tabWidget->setCurrentIndex(index); }

void Vartrance::slotCurrentChanged(int index)
{
    // Index 0 is Edit, where a double click edits cells under the grey border; every other tab is
    // read-only with the blue border.
    ui_->tableWidget_result->setEditTriggers(index == 0 ? QAbstractItemView::DoubleClicked
                                                        : QAbstractItemView::NoEditTriggers);
    ui_->tableWidget_result->setStyleSheet(index == 0 ? kEditTableStyle : kShowTableStyle);
}

void Vartrance::closeEvent(QCloseEvent* event) { confirm_close(event, *prompter_, this); }

void Vartrance::dragEnterEvent(QDragEnterEvent* event) { accept_overlay_drag(event); }

void Vartrance::dropEvent(QDropEvent* event)
{
    const QString path = overlay_drop_path(event->mimeData()->urls());
    // Only a non-empty path from overlay_drop_path reaches the map, passed as UTF-8 bytes.
    if (!path.isEmpty()) mapBridge_->addOverlayFromFile(path.toUtf8().toStdString());
}

// ---- report slots --------------------------------------------------------------------

void Vartrance::timeUpdate() { report_->timeUpdate(); }
// Each report slot forwards unchanged to ReportSlots; its name and signature must match the
// strings connected to the hub in the constructor.
void Vartrance::setProgressBar(int value, QString text, int min, int max) { report_->setProgressBar(value, text, min, max); }
void Vartrance::appendShowText(QString text) { report_->appendShowText(text); }
void Vartrance::setBaseline(vector<string> date, vector<string> baseline) { report_->setBaseline(date, baseline); }
void Vartrance::setButtonEnable(bool enabled) { report_->setButtonEnable(enabled); }
void Vartrance::addTableWidget(int row, vector<string> content) { report_->addTableWidget(row, content); }
void Vartrance::clearTableWidget() { report_->clearTableWidget(); }
void Vartrance::setTableWidgetRowColor(int row, QColor color) { report_->setTableWidgetRowColor(row, color); }
void Vartrance::setMessageBoxInfo(QString title, QString content) { report_->setMessageBoxInfo(title, content); }

// ---- pair list and map -------------------------------------------------------------------

std::vector<PairRow> Vartrance::pairRows() const { return pair_rows(*ui_->tableWidget_result); }

void Vartrance::on_btn_Add_clicked() { add_pair_row(*ui_->tableWidget_result); }
void Vartrance::on_btn_Del_clicked() { delete_selected_pair_rows(*ui_->tableWidget_result); }
void Vartrance::on_btn_removeExist_clicked() { remove_existing_pairs(*ui_->tableWidget_result, *prompter_, this); }

void Vartrance::saveIntfList()
{
    try {
        // A thrown error becomes a "Prompt" box here, so nothing escapes this slot into the hub
        // connection that calls it.
        write_intf_list_convert(get_param("outputIntfList_dir"), pairRows(), hub());
    } catch (...) {
        setMessageBoxInfo("Prompt", report_failure_text(std::current_exception(), "saveIntfList"));
    }
}

void Vartrance::commitLoadIntfList()
{
    // The lambda copies the shared_ptr ctx_, so the context stays alive while the task waits or
    // runs, independent of the window's members.
    pool_->commit([ctx = ctx_] { load_intf_list_task(ctx); });
}

void Vartrance::setAllIntfList()
{
    showVisualizationTab(0);
    // The progress bar gets range 0..0 before the list is loaded on the pool.
    setProgressBar(0, QString(), 0, 0);
    appendShowText("The required information is being prepared.");
    commitLoadIntfList();
}

void Vartrance::on_btn_runProc_clicked()
{
    pool_->commit([ctx = ctx_] { convert_task(ctx); });
}

void Vartrance::commitShowPs()
{
    // The threshold as C's atof reads it (a text that is no number gives 0), and a copy
    // of the polygon: later clicks do not reach a display that has started.
    PsRequest request;
    request.cohThreshold = float(std::atof(ui_->lineEdit_coh_thres->text().toLatin1().constData()));
    request.psPolygon = psPolygon_;
    pool_->commit([ctx = ctx_, request] { show_ps_task(ctx, request); });
}

void Vartrance::on_btn_ShowPS_clicked()
{
    // The polygon buttons and the right click run this too. While a task runs "PS" is
    // disabled and no display starts (the task may be using the last display's results);
    // a polygon closed meanwhile by a right click is kept and the user is told why
    // nothing is drawn.
    if (ui_->btn_ShowPS->isEnabled())
        commitShowPs();
    else
        appendShowText("A task is running, the PS points are not drawn now: click \"PS\" when it has finished.");
}

void Vartrance::on_btn_selectRegion_clicked()
{
    // What "Clear" does; its button is disabled while a task runs, so it is not clicked.
    emit hub()->clearMark();
    on_btn_clearMark_clicked();
    // The row count is read here on the GUI thread, so the task gets the count taken at the click.
    const int rows = ui_->tableWidget_result->rowCount();
    pool_->commit([ctx = ctx_, rows] { select_region_task(ctx, rows); });
}

// ---- PS picture and PS polygon -----------------------------------------------------------

void Vartrance::setupPsPlot(QCustomPlot* plot)
{
    // The colour map serves both the PS picture and the interferogram view (on_btn_Show_clicked).
    // The polygon curve lies on the same axes, so its points are picture columns and rows.
    psColorMap_ = setupImagePlot(plot);
    QPen pen(Qt::green);
    pen.setWidth(2);
    psPolygonCurve_ = new QCPCurve(plot->xAxis, plot->yAxis);
    psPolygonCurve_->setPen(pen);
    psPolygonCurve_->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, 4));
}

void Vartrance::drawPhotoPS(matrix<real4> picture)
{
    // A polygon of 3 or more vertices keeps the view where the user drew it.
    showImage(ui_->widget, psColorMap_, picture, ps_gradient(), psPolygon_.size() <= 2, true);
}

void Vartrance::finishPsPolygon()
{
    // Closing always restores the button. An empty polygon stops before the closing vertex, and no
    // PS display is requested.
    ui_->btn_SetPSPolygon->setText(kSelectPolygon);
    if (psPolygon_.empty()) return;
    // Repeating the first vertex closes the drawn curve only; psPolygon_ gets no extra vertex, so
    // a triangle stays 3 points for mark_ps_candidates.
    psPolygonCurve_->addData(psPolygon_.front().lon, psPolygon_.front().lat);
    on_btn_ShowPS_clicked();
}

void Vartrance::on_btn_SetPSPolygon_clicked()
{
    if (ui_->btn_SetPSPolygon->text() == kSelectPolygon) {
        ui_->btn_SetPSPolygon->setText(kFinishPolygon);
        // Starting a new polygon discards the old one in both the curve and psPolygon_, keeping
        // the two in step.
        psPolygonCurve_->data()->clear();
        psPolygon_.clear();
    } else {
        finishPsPolygon();
    }
    ui_->widget->replot();
}

void Vartrance::on_btn_ClearPSPolygon_clicked()
{
    ui_->btn_SetPSPolygon->setText(kSelectPolygon);
    psPolygonCurve_->data()->clear();
    psPolygon_.clear();
    // The picture is redrawn without a polygon unless a task is running, in which case
    // on_btn_ShowPS_clicked only explains why.
    on_btn_ShowPS_clicked();
    ui_->widget->replot();
}

void Vartrance::mousePressed(QMouseEvent* event)
{
    if (!event) return;
    // The button text is the drawing state; a left click outside drawing does nothing.
    const bool drawing = ui_->btn_SetPSPolygon->text() == kFinishPolygon;
    if (event->button() == Qt::RightButton) {
        if (drawing) {
            finishPsPolygon();
            ui_->widget->replot();
        } else {
            resetImageView(ui_->widget);
        }
    } else if (event->button() == Qt::LeftButton && drawing) {
        // Pixel positions become axis coordinates, that is the picture's column and row, stored as
        // 32-bit floats in both the curve and psPolygon_.
        const float x = float(ui_->widget->xAxis->pixelToCoord(event->pos().x()));
        const float y = float(ui_->widget->yAxis->pixelToCoord(event->pos().y()));
        psPolygonCurve_->addData(x, y);
        psPolygon_.push_back({x, y});
        ui_->widget->replot();
    }
}

void Vartrance::on_btn_Show_clicked()
{
    // Tessellan's "Show Image" without its tab switch and carousel box: every drawing
    // moves on to the next row.
    try {
        const std::optional<PairRow> pair =
            select_carousel_pair(*ui_->tableWidget_result, lastShownRow_, *prompter_, this);
        // An empty optional from select_carousel_pair ends the click with nothing shown.
        if (!pair) return;
        const std::string intfDir = get_param("outputIntfList_dir");
        ctx_->services.require_folder("outputIntfList_dir", intfDir);
        // Example: intfDir D and pair 20200101, 20200113 give D/20200101-20200113, then
        // dint_geocode.tif when the geocode box is checked, else dint_filter.tif.
        const QString folder = from_store_text(intfDir) + "/" + pair->first + "-" + pair->second;
        const QString raster =
            folder + (ui_->checkBox_ShowGeocode->isChecked() ? "/dint_geocode.tif" : "/dint_filter.tif");
        if (show_result_raster(ui_->widget, psColorMap_, *mapBridge_, raster, folder + "/dint_geocode.tif",
                               "Path does not exist!\n" + raster, *prompter_, this))
            ++lastShownRow_;
    } catch (...) {
        setMessageBoxInfo("Prompt", report_failure_text(std::current_exception(),
                                                        "on_btn_ShowBaseline_clicked\nPlease check the log file."));
    }
}

// ---- update check ----------------------------------------------------------------------

void Vartrance::replyFinishedUpdate(QNetworkReply* reply) { update_->replyFinishedUpdate(reply); }
