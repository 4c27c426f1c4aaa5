/*
 * Runs Tessellan's long jobs on pool workers: the processing run, the pair-list build, the region
 * selection and the AOI drawing. Each task holds the shared TessellanTaskContext, disables the
 * buttons through the hub's signals, calls the services, and turns any exception into a message
 * through failure_text. Work that must follow on the window goes through post_to_window, so it
 * runs after the task's earlier reports and only while the window exists. The burstsLoaded flag is
 * shared by the tasks: the primary bursts are read only while it is false, and the processing run
 * clears it when it ends.
 */
#include "apps/tessellan/run_control.h"

#include <QDate>
#include <QFile>
#include <QMetaObject>
#include <QRegularExpression>
#include <QSettings>
#include <QThread>

#include "apps/tessellan/tessellan.h"
#include "desktop/app_settings.h"
#include "desktop/report_slots.h"
#include "foundation/external_ui.h"
#include "foundation/files.h"
#include "foundation/param_store.h"
#include "foundation/pending_files.h"
#include "foundation/proc_error.h"
#include "interferogram/pair_list.h"

// ctx is captured by shared_ptr in the queued call, so the hub and context outlive the task until
// the call has run.
void post_to_window(const std::shared_ptr<TessellanTaskContext>& ctx, std::function<void(Tessellan&)> fn)
{
    // The hub lives on the GUI thread: a call queued to it runs after the reports the
    // task emitted before.
    QMetaObject::invokeMethod(
        ctx->hub.get(),
        [ctx, fn = std::move(fn)] {
            // The window is checked when the call runs, not when it is queued.
            if (ctx->window) fn(*ctx->window);
        },
        Qt::QueuedConnection);
}

namespace {

// A date yyyymmdd as a pair list holds it (a year from 1000 on, so the number keeps
// its 8 digits).
bool is_list_date(const QString& text)
{
    // The leading 1-9 keeps the year from 1000 on; QDate then refuses dates that do not exist,
    // e.g. 20210230.
    static const QRegularExpression digits("^[1-9][0-9]{7}$");
    return digits.match(text).hasMatch() && QDate::fromString(text, "yyyyMMdd").isValid();
}

// Copies the project file to `copy` under a temporary name and renames it over the
// earlier copy: a copy that fails leaves the earlier one as it was, and is an error
// (a later run could not tell whether it may continue).
void keep_project_copy(const QString& projectPath, const QString& copy)
{
    PendingFiles pending;
    const QString part = from_store_text(pending.add(to_store_text(copy)));
    // A stale temporary file is removed first, since QFile::copy does not overwrite an existing
    // file.
    QFile::remove(part);
    if (!QFile::copy(projectPath, part))
        throw_proc_error("can not copy the project file %s to %s \n", to_store_text(projectPath).c_str(),
                         to_store_text(copy).c_str());
    // Only the commit renames the finished copy over the earlier ProcessingParameters.txt.
    pending.commit();
}

} // namespace

void check_pair_rows(const std::vector<PairRow>& rows)
{
    // The message names r.row as the row holds it, not the position in the vector.
    for (const PairRow& r : rows)
        if (!is_list_date(r.first) || !is_list_date(r.second))
            throw ProcError(strfmt("The value in the %d line is invalid!\nPlease check!", r.row));
}

void save_intf_list_file(const std::string& folder, const std::vector<PairRow>& rows, ExternalUI* hub)
{
    check_pair_rows(rows);
    std::vector<IntfPair> pairs;
    // The cells were checked as 8-digit dates, so toInt gives the number itself, e.g. "20200113"
    // becomes 20200113.
    for (const PairRow& r : rows) pairs.push_back({r.first.toInt(), r.second.toInt()});
    if (!folder.empty() && !file_exists(folder)) make_dirs(folder);
    const std::string path = to_store_text(from_store_text(folder) + "/IntfList.txt");
    try {
        write_intf_list(path, pairs);
    } catch (...) {
        // The path is logged and the error thrown again, so the calling task still reports the
        // failure.
        emit hub->appendShowText(from_store_text(path) + "\nOpen failed! Please check if the folder exists.");
        throw;
    }
}

QString read_previous_multilook(const QString& path, int& multiAz, int& multiRg)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return "File can not be opened:\n" + path;
    const QString content = QString::fromUtf8(file.readAll());
    const QStringList az = content.split("multi_az=");
    const QStringList rg = content.split("multi_rg=");
    // A split in exactly two parts means the key occurs once; a missing or repeated key is
    // refused.
    if (az.size() != 2 || rg.size() != 2) return "Can not find multi_az and multi_rg in " + path;
    // Takes the text after the key up to the end of its line, e.g. "multi_az=4\n" gives 4; a text
    // that is not a number gives 0.
    multiAz = az[1].section('\n', 0, 0).trimmed().toInt();
    multiRg = rg[1].section('\n', 0, 0).trimmed().toInt();
    return QString();
}

void run_processing_task(const std::shared_ptr<TessellanTaskContext>& ctx, const RunInputs& in)
{
    ExternalUI* hub = ctx->hub.get();
    emit hub->setProgressBar(0, QString(), 0, 0);
    emit hub->setButtonEnable(false);
    bool failed = false;
    try {
        const std::string intfDir = get_param("outputIntfList_dir");
        // Rows from the table are written as they are; with no rows the services build the pair
        // list.
        if (!in.rows.empty())
            save_intf_list_file(intfDir, in.rows, hub);
        else
            ctx->services.build_intf_list(hub);

        const int multiAz = std::atoi(get_param("multi_az").c_str());
        const int multiRg = std::atoi(get_param("multi_rg").c_str());
        // A continued run must keep the earlier run's multilook factors; this early return enables
        // the buttons itself and leaves burstsLoaded as it was.
        if (in.mode == 1 && (multiAz != in.previousMultiAz || multiRg != in.previousMultiRg)) {
            emit hub->setProgressBar(100, QString(), 0, 100);
            emit hub->setButtonEnable(true);
            emit hub->setMessageBoxInfo(
                "Error", QString("Unable to continue running, the newly set multi_az or multi_rg is inconsistent with "
                                 "the previous one : \n%1 and %2")
                             .arg(in.previousMultiAz)
                             .arg(in.previousMultiRg));
            return;
        }
        emit hub->setProgressBar(0, QString(), 0, 0);
        // The map marks are cleared before the bursts are drawn again.
        if (!ctx->burstsLoaded) {
            emit hub->clearMark();
            ctx->services.load_master_bursts(hub, ctx->selection);
            ctx->burstsLoaded = true;
        }
        ctx->services.run_interferogram_processing(in.mode, hub, ctx->selection);

        // The hand-over from Coregan is done; the project file of the run is kept
        // beside the results, so that a later run can tell whether it may continue.
        QString projectPath;
        // finishHandOver and the settings read take place on the GUI thread; projectPath is filled
        // there and then used here for the copy.
        run_on_gui_thread(hub, [&] {
            if (ctx->window) ctx->window->finishHandOver();
            projectPath = open_application_settings()->value(kProjectPathKey).toString();
        });
        // A copy that fails throws, so the run is reported as failed even though processing
        // finished.
        keep_project_copy(projectPath, from_store_text(get_param("outputIntfList_dir")) + "/ProcessingParameters.txt");
        emit hub->setMessageBoxInfo("Prompt", "Processing completed!");
    } catch (...) {
        failed = true;
        emit hub->setMessageBoxInfo("Prompt", failure_text(std::current_exception(), "on_btn_runProc_clicked"));
    }
    // Cleared after success and failure alike, so the next task reads the bursts again.
    ctx->burstsLoaded = false;
    // A run that failed does not say it completed.
    emit hub->setProgressBar(100, failed ? "Processing failed! " : "Processing completed! ", 0, 100);
    emit hub->setButtonEnable(true);
}

void set_all_intf_list_task(const std::shared_ptr<TessellanTaskContext>& ctx)
{
    ExternalUI* hub = ctx->hub.get();
    emit hub->setButtonEnable(false);
    bool regionFollows = false;
    try {
        ctx->services.build_intf_list(hub);
        post_to_window(ctx, [](Tessellan& w) { w.selectRegion(true); });
        // Set only once the region step is queued; the region task then enables the buttons, so
        // they stay disabled here.
        regionFollows = true;
    } catch (...) {
        emit hub->setMessageBoxInfo("Prompt", failure_text(std::current_exception(), "on_btn_selectRegion_clicked"));
    }
    emit hub->setProgressBar(100, regionFollows ? "Loading completed " : "Loading failed ", 0, 100);
    if (!regionFollows) emit hub->setButtonEnable(true);
}

void select_region_task(const std::shared_ptr<TessellanTaskContext>& ctx, int rowCount, bool pairListBuilt)
{
    ExternalUI* hub = ctx->hub.get();
    emit hub->setProgressBar(0, QString(), 0, 0);
    emit hub->setButtonEnable(false);
    try {
        // No rows and no pair list just built: the pair-list task is asked for, and this return
        // leaves the progress and buttons to it.
        if (rowCount <= 0 && !pairListBuilt) {
            // The pair-list task takes over the progress and the buttons.
            post_to_window(ctx, [](Tessellan& w) { w.setAllIntfList(); });
            return;
        }
        ctx->services.load_master_bursts(hub, ctx->selection);
        ctx->burstsLoaded = true;
    } catch (...) {
        emit hub->setMessageBoxInfo("Prompt", failure_text(std::current_exception(), "on_btn_selectRegion_clicked"));
    }
    // Reached after a failure too, which shows "done " as well.
    emit hub->setProgressBar(100, "done ", 0, 100);
    emit hub->setButtonEnable(true);
}

void draw_aoi_task(const std::shared_ptr<TessellanTaskContext>& ctx, bool buildPairList)
{
    ExternalUI* hub = ctx->hub.get();
    emit hub->setButtonEnable(false);
    bool failed = false;
    try {
        if (buildPairList) ctx->services.build_intf_list(hub);
        if (!ctx->burstsLoaded) {
            emit hub->clearMark();
            ctx->services.load_master_bursts(hub, ctx->selection);
            ctx->burstsLoaded = true;
        }
        // Drawing starts on the window after the reports of the loading above.
        post_to_window(ctx, [](Tessellan& w) { w.startAoiDrawing(); });
    } catch (...) {
        failed = true;
        emit hub->setMessageBoxInfo("Prompt", failure_text(std::current_exception(), "on_btn_selectRegion_clicked"));
    }
    emit hub->setProgressBar(100, failed ? "Failed " : "Completed ", 0, 100);
    emit hub->setButtonEnable(true);
}
