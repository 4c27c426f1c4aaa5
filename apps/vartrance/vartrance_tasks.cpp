/*
 * Runs the window's three button tasks on pool workers and writes the pair-list file they share. A
 * task takes the hub and services from the shared context, checks its folders, disables the
 * buttons, does its work, catches any error as a message box, and then re-enables the buttons and
 * fills the progress bar; the one exception is a Convert that hands over to a new display. Window
 * calls go through with_window, so they do nothing once the window is gone. show_ps_task stores
 * its result in the context, and convert_task reads it.
 */
#include "apps/vartrance/vartrance_tasks.h"

#include "apps/vartrance/ps_picture.h"
#include "apps/vartrance/vartrance.h"
#include "desktop/app_settings.h"
#include "desktop/gui_thread.h"
#include "desktop/report_slots.h"
#include "foundation/external_ui.h"
#include "foundation/files.h"
#include "foundation/gdal_image.h"
#include "foundation/param_store.h"
#include "foundation/platform.h"

namespace {

// Runs fn on the GUI thread with the window, when the window still exists.
void with_window(const std::shared_ptr<VartranceTaskContext>& ctx, const std::function<void(Vartrance&)>& fn)
{
    // The window pointer is read on the GUI thread, where it is cleared, so a window destroyed
    // before the call runs is seen as null.
    run_on_gui_thread(ctx->hub.get(), [&] {
        if (ctx->window) fn(*ctx->window);
    });
}

// The folder of a parameter-store key, refused when empty and created when missing.
std::string required_folder(const VartranceTaskContext& ctx, const char* key)
{
    // An empty folder makes require_folder throw, which ends the calling task in its catch block.
    const std::string folder = get_param(key);
    ctx.services.require_folder(key, folder);
    return folder;
}

void report_failure(ExternalUI* hub, std::exception_ptr error, const QString& otherwise)
{
    emit hub->setMessageBoxInfo("Prompt", report_failure_text(error, otherwise));
}

const char* const kRegionFailure = "on_btn_selectRegion_clicked\nError entering the thread!\nPlease check the log file.";

} // namespace

void write_intf_list_convert(const std::string& folder, const std::vector<PairRow>& rows, ExternalUI* hub)
{
    // A row with first 20200101 and second 20200113 gives the line "20200101-20200113\r\n".
    const QString path = from_store_text(folder) + "/IntfListFormatConvert.txt";
    QByteArray content;
    for (const PairRow& r : rows) content += (r.first + "-" + r.second).toUtf8() + "\r\n";
    const std::string file = to_store_text(path);
    QString text;
    try {
        write_hidden_file(file, content.toStdString());
        return;
    } catch (const ProcError& e) {
        // A file that could not be created is said as before; a later failure (writing it,
        // or the hidden-name list beside it, through to the disk) by its own message, which
        // names the file.
        text = e.what() == strfmt("can not create file %s \n", file.c_str()) ? path + "\nOpen failed!"
                                                                                : from_store_text(e.what());
    } catch (...) {
        // Any other exception is reported with the same text as a file that could not be created.
        text = path + "\nOpen failed!";
    }
    // The text reaches the log pane before it is thrown, so it is shown whatever the caller does
    // with the exception.
    emit hub->appendShowText(text);
    throw ProcError(to_store_text(text));
}

void select_region_task(const std::shared_ptr<VartranceTaskContext>& ctx, int rowCount)
{
    ExternalUI* hub = ctx->hub.get();
    try {
        required_folder(*ctx, "masterdata_dir");
        required_folder(*ctx, "output_dir");
        required_folder(*ctx, "outputIntfList_dir");

        with_window(ctx, [](Vartrance& w) { w.showVisualizationTab(0); });
        // A range of 0 to 0 asks the bar for a busy display instead of a percentage.
        emit hub->setProgressBar(0, QString(), 0, 0);
        emit hub->setButtonEnable(false);
        // A filled table means the pairs are loaded, so only the bursts are drawn. An empty table
        // hands over to the pair loading, whose task calls this slot again after adding rows.
        if (rowCount > 0) {
            ctx->services.load_master_bursts(hub);
        } else {
            with_window(ctx, [](Vartrance& w) { w.showVisualizationTab(0); });
            emit hub->setProgressBar(0, QString(), 0, 0);
            emit hub->appendShowText("The required information is being prepared.");
            with_window(ctx, [](Vartrance& w) { w.commitLoadIntfList(); });
        }
    } catch (...) {
        report_failure(hub, std::current_exception(), kRegionFailure);
    }
    // This is reached on success and on failure alike, so the buttons are enabled again either
    // way.
    emit hub->setProgressBar(100, "done ", 0, 100);
    emit hub->setButtonEnable(true);
}

void load_intf_list_task(const std::shared_ptr<VartranceTaskContext>& ctx)
{
    ExternalUI* hub = ctx->hub.get();
    bool failed = false;
    try {
        emit hub->setButtonEnable(false);
        ctx->services.load_intf_pairs(hub);
        // Clears the map and starts the region task with the row count; the table rows
        // sent above arrive before this call, so the count includes them.
        with_window(ctx, [](Vartrance& w) { w.on_btn_selectRegion_clicked(); });
    } catch (...) {
        failed = true;
        report_failure(hub, std::current_exception(), kRegionFailure);
    }
    emit hub->setProgressBar(100, failed ? "Loading failed " : "Loading completed ", 0, 100);
    emit hub->setButtonEnable(true);
}

void show_ps_task(const std::shared_ptr<VartranceTaskContext>& ctx, const PsRequest& request)
{
    ExternalUI* hub = ctx->hub.get();
    // Marking the result invalid first keeps a Convert during or after a failed display from
    // exporting the earlier state.
    ctx->invalidate();
    bool failed = false;
    try {
        const std::string output = required_folder(*ctx, "output_dir");
        const std::string intfDir = required_folder(*ctx, "outputIntfList_dir");
        const std::string stampsDir = required_folder(*ctx, "outputStamps_dir");

        std::vector<PairRow> rows;
        // If the window is gone, rows stays empty and the list file is written with no lines.
        with_window(ctx, [&](Vartrance& w) { rows = w.pairRows(); });
        write_intf_list_convert(intfDir, rows, hub);

        with_window(ctx, [](Vartrance& w) { w.showVisualizationTab(1); });
        emit hub->setProgressBar(0, QString(), 0, 0);
        emit hub->setButtonEnable(false);

        PsDisplayResult r;
        r.cohThreshold = request.cohThreshold;
        ctx->services.prepare_master_geometry(r.state, hub);
        // The DEM is radar-coded only when the state was prepared from the same folders as those
        // read here. Otherwise this step is skipped and the display goes on.
        if (r.state.outputDir == output && r.state.outputIntfListDir == intfDir)
            ctx->services.radar_code_dem(r.state, stampsDir);
        // The geocoded mean maps made before (by the interferogram run or an earlier
        // display) are used again only when both are whole; one cut short or emptied by a
        // crash makes both again.
        bool whole = true;
        std::string broken; // the first map there that is not whole, and why
        // A missing map clears whole without a log line; only a map that exists but fails is
        // named. For example, a whole meanCOH with a truncated meanAMP names meanAMP and
        // recomputes both maps.
        for (const char* name : {"meanCOH_geocode.tif", "meanAMP_geocode.tif"}) {
            const std::string path = intfDir + "/" + name;
            std::string why;
            if (raster_is_whole(path, why)) continue;
            whole = false;
            if (broken.empty() && file_exists(path)) broken = std::string(name) + ": " + why;
        }
        if (whole) {
            ctx->services.ps_grid_extent(r.state, r.extent);
        } else {
            if (!broken.empty())
                emit hub->appendShowText(QString::fromStdString(broken + ", the mean maps are computed again"));
            ctx->services.compute_mean_maps(r.state, intfDir, r.extent, hub);
        }
        // This must follow the extent step, because the drawn column and row polygon is converted
        // to longitude/latitude with that grid.
        r.psPolygonGeo = plot_polygon_to_geo(request.psPolygon, r.extent);

        emit hub->drawPhotoPS(make_ps_picture(intfDir, request.cohThreshold, request.psPolygon));
        emit hub->appendShowText("PS point drawing is completed. ");
        emit hub->appendShowText(QString::number(r.state.pairNames.size()) + " valid intf pairs found!");
        emit hub->appendShowText("Press button \"Convert\" to start the Conversion.\n");
        // valid is set only after every step succeeded, and setResult stores the result under the
        // context's lock, so another worker reads it whole.
        r.valid = true;
        ctx->setResult(std::move(r));
    } catch (...) {
        failed = true;
        report_failure(hub, std::current_exception(), "on_btn_ShowBaseline_clicked\nPlease check the log file.");
    }
    emit hub->setProgressBar(100, failed ? "PS point drawing failed " : "PS point drawing is completed ", 0, 100);
    emit hub->setButtonEnable(true);
}

void convert_task(const std::shared_ptr<VartranceTaskContext>& ctx)
{
    ExternalUI* hub = ctx->hub.get();
    bool failed = false;
    try {
        required_folder(*ctx, "masterdata_dir");
        const std::string output = required_folder(*ctx, "output_dir");
        const std::string intfDir = required_folder(*ctx, "outputIntfList_dir");
        const std::string stampsDir = required_folder(*ctx, "outputStamps_dir");

        emit hub->setProgressBar(0, QString(), 0, 0);
        emit hub->setButtonEnable(false);
        // The copy taken under the lock is unaffected by a display that finishes meanwhile.
        const PsDisplayResult r = ctx->result();
        // Changed folders mean the stored state describes other data, so a new display starts
        // instead of an export.
        if (!r.valid || r.state.outputDir != output || r.state.outputIntfListDir != intfDir) {
            // The PS display's own final step enables the buttons again.
            bool committed = false;
            with_window(ctx, [&](Vartrance& w) {
                w.commitShowPs();
                committed = true;
            });
            // When the window is gone nothing was committed, so this task re-enables the buttons
            // itself.
            if (committed) return;
        } else {
            ctx->services.export_stamps(r.state, stampsDir, r.cohThreshold, r.psPolygonGeo, hub);
            emit hub->setMessageBoxInfo("Prompt", "Processing completed!");
        }
    } catch (...) {
        failed = true;
        report_failure(hub, std::current_exception(),
                       "on_btn_runProc_clicked\nError entering the thread!\nPlease check the log file.");
    }
    emit hub->setButtonEnable(true);
    emit hub->setProgressBar(100, failed ? "Processing failed! " : "Processing completed! ", 0, 100);
}
