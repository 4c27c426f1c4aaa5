/*
 * Runs Coregan's loading and coregistration work on pool threads, reporting progress, messages and
 * button state through the hub's signals. After a run without error, the window is asked on the
 * GUI thread whether to start Tessellan. Both tasks bracket their work alike: a busy bar and
 * buttons off first, then a bar at 100 and buttons on, whether the work failed or not.
 */
#include "apps/coregan/run_control.h"

#include <QFileInfo>

#include "apps/coregan/coregan.h"
#include "desktop/gui_thread.h"
#include "foundation/external_ui.h"

namespace {

// Starts Tessellan when the window's project was armed for it (the project then holds
// AutorunProgram=2, written before the start so that Tessellan reads it).
void hand_over(const std::shared_ptr<CoreganTaskContext>& ctx)
{
    ExternalUI* hub = ctx->hub.get();
    bool handOver = false;
    // If the window is gone, handOver stays false, so a closed window never starts Tessellan.
    run_on_gui_thread(hub, [&] {
        if (ctx->window) handOver = ctx->window->beginHandOver();
    });
    if (!handOver) return;
    const QString program = ctx->applicationDir + "/" + kTessellanProgram;
    // A missing program is shown in a message box; a failed start only gets a log line.
    if (!QFileInfo(program).isFile()) {
        emit hub->setMessageBoxInfo("Prompt", QString("%1 not found in \n").arg(kTessellanProgram) + ctx->applicationDir);
        return;
    }
    if (ctx->services.start_detached(program) < 0) emit hub->appendShowText(program + " could not be started");
}

} // namespace

void select_region_task(const std::shared_ptr<CoreganTaskContext>& ctx)
{
    ExternalUI* hub = ctx->hub.get();
    bool failed = false;
    try {
        // A range of 0 to 0 shows the bar as busy, with no value.
        emit hub->setProgressBar(0, QString(), 0, 0);
        emit hub->setButtonEnable(false);
        ctx->services.load_baseline_list(hub);
    } catch (...) {
        failed = true;
        emit hub->setMessageBoxInfo("Prompt", failure_text(std::current_exception(), "on_btn_selectRegion_clicked"));
    }
    emit hub->setProgressBar(100, failed ? "failed " : "done ", 0, 100);
    emit hub->setButtonEnable(true);
}

void run_processing_task(const std::shared_ptr<CoreganTaskContext>& ctx, int mode)
{
    ExternalUI* hub = ctx->hub.get();
    bool failed = false;
    try {
        emit hub->setProgressBar(0, QString(), 0, 0);
        emit hub->setButtonEnable(false);
        // False after a clearMark click or a finished run, so the table and bursts are loaded
        // again first.
        if (!ctx->burstsLoaded) {
            emit hub->clearMark();
            ctx->services.load_baseline_list(hub);
            ctx->burstsLoaded = true;
        }
        ctx->services.run_coregistration(mode, hub);
        // Cleared so that the next run loads the date table and bursts afresh.
        ctx->burstsLoaded = false;
        hand_over(ctx);
        emit hub->setMessageBoxInfo("Prompt", "Processing completed!");
    } catch (...) {
        failed = true;
        emit hub->setMessageBoxInfo("Prompt", failure_text(std::current_exception(), "on_btn_runProc_clicked"));
    }
    emit hub->setProgressBar(100, failed ? "failed" : "done", 0, 100);
    emit hub->setButtonEnable(true);
}
