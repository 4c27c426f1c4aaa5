#include "apps/coregan/coregan.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSettings>
#include <QStatusBar>
#include <QTimer>

#include "apps/coregan/params_dialog.h"
#include "apps/coregan/run_control.h"
#include "desktop/app_settings.h"
#include "desktop/dark_style.h"
#include "desktop/gui_thread.h"
#include "desktop/map_bridge.h"
#include "desktop/map_view.h"
#include "desktop/prompter.h"
#include "desktop/report_slots.h"
#include "desktop/text_fit.h"
#include "desktop/update_check.h"
#include "desktop/updatedetect.h"
#include "foundation/external_ui.h"
#include "foundation/files.h"
#include "foundation/param_store.h"
#include "foundation/pending_files.h"
#include "foundation/thread_pool.h"
#include "ui_coregan.h"

Coregan::Coregan(CoreganOptions options, QWidget* parent)
    : QMainWindow(parent), ui_(std::make_unique<Ui::CoreganClass>()),
      prompter_(options.prompter ? options.prompter : &dialog_prompter()),
      notice_(std::make_unique<updatedetect>()), ctx_(std::make_shared<CoreganTaskContext>())
{
    clockTimer_ = new QTimer(this);
    pool_ = std::make_unique<ThreadPool>(4);

    ui_->setupUi(this);
    setStyleSheet(dark_style_sheet());
    delete takeCentralWidget();
    setDockNestingEnabled(true);

    QTableWidget* table = ui_->tableWidget_result;
    table->setRowCount(0);
    table->setColumnCount(2);
    table->setHorizontalHeaderLabels({"Date", "Bn"});
    table->show();
    // The dates take the width of their texts (widened as rows arrive) and the baselines
    // the rest of the view, so both stay in sight in the narrow Control dock.
    for (int c = 0; c < 2; ++c) table->setColumnWidth(c, table->horizontalHeader()->sectionSizeHint(c));
    table->horizontalHeader()->setStretchLastSection(true);

    const StatusWidgets status = add_status_widgets(this, clockTimer_);
    progressBar_ = status.progress;
    clockLabel_ = status.clock;
    connect(this, &Coregan::sigProgressBar, this, &Coregan::setProgressBar);
    connect(clockTimer_, &QTimer::timeout, this, &Coregan::timeUpdate);

    ui_->comboBox_MapType->addItems(esri_map_type_names());

    if (options.loadMap)
        mapRoot_ = load_map_view(*ui_->quickWidget_map,
                                 options.mapScene.isEmpty() ? map_scene_url("Coregan") : options.mapScene,
                                 options.mapPlugin);

    register_report_hub_types();
    // The hub outlives the window while a task still holds the context.
    ctx_->hub = std::shared_ptr<ExternalUI>(new ExternalUI, [](ExternalUI* hub) { hub->deleteLater(); });
    ctx_->services = std::move(options.services);
    ctx_->applicationDir =
        options.applicationDir.isEmpty() ? QCoreApplication::applicationDirPath() : options.applicationDir;
    ctx_->window = this;
    ExternalUI* hub = ctx_->hub.get();
    const char* const reports[] = {
        "setProgressBar(int,QString,int,int)", "appendShowText(QString)",
        "setBaseline(vector<string>,vector<string>)", "setButtonEnable(bool)",
        "addTableWidget(int,vector<string>)", "clearTableWidget()",
        "setMessageBoxInfo(QString,QString)",
    };
    for (const char* signature : reports)
        connect(hub, QByteArray("2") + signature, this, QByteArray("1") + signature);

    // The map reports go to the map bridge (Coregan has no magenta footprints), the map
    // controls straight to the scene.
    mapBridge_ = new MapBridge(mapRoot_, hub, QStringLiteral("Drawing area "), this);
    mapBridge_->connectHub(MapBridge::Footprints | MapBridge::Outlines | MapBridge::Colours |
                           MapBridge::PolygonQuery | MapBridge::ClearMark);
    mapBridge_->connectControls(ui_->comboBox_MapType, ui_->btn_clearMark, ui_->btn_Home);

    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);

    ReportWidgets widgets{this,
                          ui_->plainTextEdit_Info,
                          table,
                          progressBar_,
                          clockLabel_,
                          {ui_->btn_clearMark, ui_->btn_runProc, ui_->btn_drawAOI, ui_->btn_setParams}};
    widgets.textCells = true;
    report_ = std::make_unique<ReportSlots>(widgets, QStringLiteral("Coregan::  "), prompter_);

    // The project named at start-up keeps AutorunProgram for the whole run of Coregan.
    const QString projectPath = open_application_settings()->value(kProjectPathKey).toString();
    if (!projectPath.isEmpty()) projectSettings_ = ProjectSettings(projectPath);

    dialog_ = new coregan::DialogSetParams(this, options.prompter);
    // The hand-over choice is taken before the loading starts.
    connect(dialog_, &coregan::DialogSetParams::OKclicked, this, &Coregan::takeHandOverChoice);
    connect(dialog_, &coregan::DialogSetParams::OKclicked, this, &Coregan::on_btn_selectRegion_clicked);

    update_ = std::make_unique<UpdateCheck>(
        hub, notice_.get(), options.updateAddress.isEmpty() ? update_address() : options.updateAddress);
    network_ = new QNetworkAccessManager(this);
    connect(network_, &QNetworkAccessManager::finished, this, &Coregan::replyFinishedUpdate);
    update_->send(*network_);
    // The form's widths were chosen for another font: no text may be clipped here.
    fit_widths_to_texts(*this);
}

Coregan::~Coregan() = default;

ExternalUI* Coregan::hub() const { return ctx_->hub.get(); }

bool Coregan::burstsLoaded() const { return ctx_->burstsLoaded; }

// ---- hand-over to Tessellan ------------------------------------------------------------

void Coregan::takeHandOverChoice()
{
    const QString dialogProject = dialog_->project().path();
    if (!projectSettings_.isOpen() || dialogProject.isEmpty()) return;
    if (QFileInfo(dialogProject).absoluteFilePath() != QFileInfo(projectSettings_.path()).absoluteFilePath()) return;
    handOverArmed_ = dialog_->autorunTicked();
}

bool Coregan::beginHandOver()
{
    if (!handOverArmed_) return false;
    handOverArmed_ = false;
    // Written to the file before Tessellan starts, which reads it at its start-up.
    projectSettings_.setValue("AutorunProgram", "2");
    return true;
}

void Coregan::closeEvent(QCloseEvent* event)
{
    const auto answer = prompter_->question(
        this, "Exit",
        "Please make sure to exit after processing is completed, \notherwise it may affect the subsequent processing "
        "steps!\nConfirm exit?",
        QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
    if (answer != QMessageBox::Yes) {
        event->ignore();
        return;
    }
    event->accept();
    // A later Tessellan start must not begin processing on its own.
    handOverArmed_ = false;
    projectSettings_.setValue("AutorunProgram", "0");
}

// ---- buttons -------------------------------------------------------------------------------

void Coregan::on_btn_setParams_clicked() { dialog_->show(); }

void Coregan::on_btn_clearMark_clicked() { ctx_->burstsLoaded = false; }

void Coregan::on_btn_selectRegion_clicked()
{
    try {
        // As a click would: the flag goes false and the map clears.
        emit ui_->btn_clearMark->clicked(false);
        ctx_->burstsLoaded = true;
        // Off before the task is queued, so that no second task can be started.
        setButtonEnable(false);
        pool_->commit([ctx = ctx_] { select_region_task(ctx); });
    } catch (...) {
        setButtonEnable(true);
        setMessageBoxInfo("Prompt", "on_btn_selectRegion_clicked\nError before entering the thread!\nPlease check the "
                                    "log file.");
    }
}

void Coregan::on_btn_drawAOI_clicked()
{
    try {
        if (!ctx_->burstsLoaded) {
            emit hub()->clearMark();
            ctx_->services.load_baseline_list(hub());
            ctx_->burstsLoaded = true;
        }
        // The map starts polygon drawing as if Space had been pressed on it.
        if (mapRoot_) QMetaObject::invokeMethod(mapRoot_, "keySpacePressed");
    } catch (...) {
        setMessageBoxInfo("Prompt", failure_text(std::current_exception(), "on_btn_selectRegion_clicked"));
    }
}

void Coregan::on_btn_runProc_clicked()
{
    int mode = 0;
    try {
        const std::string output = get_param("output_dir");
        ctx_->services.check_path("output_dir", output);
        // A replacement of the done-list that a kill or a power cut cut short is settled
        // before the list is looked for (on a file system without links the list may be
        // under its second name alone).
        const std::string doneFolder = output + "/BurstInterferogram";
        if (file_exists(doneFolder))
            for (const std::string& line : recover_interrupted_commits(doneFolder))
                appendShowText(QString::fromStdString(line));
        if (QFile::exists(from_store_text(output) + "/BurstInterferogram/ProcessedIntf.txt")) {
            const auto answer = prompter_->question(
                this, "Continue", "Continue to run?\n\"Yes\" for continue, \"No\" for Reprocessing.",
                QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Cancel);
            if (answer == QMessageBox::Yes)
                mode = 1;
            else if (answer != QMessageBox::No)
                return;
        }
    } catch (...) {
        setMessageBoxInfo("Prompt", failure_text(std::current_exception(), "on_btn_runProc_clicked"));
        return;
    }
    try {
        // Off before the task is queued, so that no second task can be started.
        setButtonEnable(false);
        pool_->commit([ctx = ctx_, mode] { run_processing_task(ctx, mode); });
    } catch (...) {
        setButtonEnable(true);
        setMessageBoxInfo("Prompt",
                          "on_btn_runProc_clicked\nError before entering the thread!\nPlease check the log file.");
    }
}

// ---- report slots --------------------------------------------------------------------------

void Coregan::timeUpdate() { report_->timeUpdate(); }
void Coregan::setProgressBar(int value, QString text, int min, int max) { report_->setProgressBar(value, text, min, max); }
void Coregan::appendShowText(QString text) { report_->appendShowText(text); }
void Coregan::setBaseline(vector<string> date, vector<string> baseline) { report_->setBaseline(date, baseline); }
void Coregan::setButtonEnable(bool enabled) { report_->setButtonEnable(enabled); }
void Coregan::addTableWidget(int row, vector<string> content) { report_->addTableWidget(row, content); }
void Coregan::clearTableWidget() { report_->clearTableWidget(); }
void Coregan::setMessageBoxInfo(QString title, QString content) { report_->setMessageBoxInfo(title, content); }

// ---- update check --------------------------------------------------------------------------

void Coregan::replyFinishedUpdate(QNetworkReply* reply) { update_->replyFinishedUpdate(reply); }

int Coregan::parseUpdateInfo(const QString& text) { return update_->parseUpdateInfo(text); }
