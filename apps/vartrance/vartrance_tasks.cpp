#include "apps/vartrance/vartrance_tasks.h"

#include "apps/vartrance/vartrance.h"
#include "desktop/app_settings.h"
#include "desktop/gui_thread.h"
#include "desktop/report_slots.h"
#include "foundation/external_ui.h"
#include "foundation/files.h"
#include "foundation/param_store.h"

namespace {

// Runs fn on the GUI thread with the window, when the window still exists.
void with_window(const std::shared_ptr<VartranceTaskContext>& ctx, const std::function<void(Vartrance&)>& fn)
{
    run_on_gui_thread(ctx->hub.get(), [&] {
        if (ctx->window) fn(*ctx->window);
    });
}

void report_failure(ExternalUI* hub, std::exception_ptr error, const QString& otherwise)
{
    emit hub->setMessageBoxInfo("Prompt", report_failure_text(error, otherwise));
}

const char* const kRegionFailure = "on_btn_selectRegion_clicked\nError entering the thread!\nPlease check the log file.";

} // namespace

void write_intf_list_convert(const std::string& folder, const std::vector<PairCells>& rows, ExternalUI* hub)
{
    const QString path = from_store_text(folder) + "/IntfListFormatConvert.txt";
    QByteArray content;
    for (const PairCells& r : rows) content += (r.first + "-" + r.second).toUtf8() + "\r\n";
    try {
        write_hidden_file(to_store_text(path), content.toStdString());
    } catch (...) {
        const QString text = path + "\nOpen failed!";
        emit hub->appendShowText(text);
        throw ProcError(to_store_text(text));
    }
}

void select_region_task(const std::shared_ptr<VartranceTaskContext>& ctx, int rowCount)
{
    ExternalUI* hub = ctx->hub.get();
    try {
        const std::string output = get_param("output_dir");
        const std::string intfDir = get_param("outputIntfList_dir");
        const std::string master = get_param("masterdata_dir");
        ctx->services.require_folder("masterdata_dir", master);
        ctx->services.require_folder("output_dir", output);
        ctx->services.require_folder("outputIntfList_dir", intfDir);

        with_window(ctx, [](Vartrance& w) { w.showVisualizationTab(0); });
        emit hub->setProgressBar(0, QString(), 0, 0);
        emit hub->setButtonEnable(false);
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
    emit hub->setProgressBar(100, "done ", 0, 100);
    emit hub->setButtonEnable(true);
}

void load_intf_list_task(const std::shared_ptr<VartranceTaskContext>& ctx)
{
    ExternalUI* hub = ctx->hub.get();
    try {
        emit hub->setButtonEnable(false);
        ctx->services.load_intf_pairs(hub);
        // Clears the map and starts the region task with the row count; the table rows
        // sent above arrive before this call, so the count includes them.
        with_window(ctx, [](Vartrance& w) { w.on_btn_selectRegion_clicked(); });
    } catch (...) {
        report_failure(hub, std::current_exception(), kRegionFailure);
    }
    emit hub->setProgressBar(100, "Loading completed ", 0, 100);
    emit hub->setButtonEnable(true);
}
