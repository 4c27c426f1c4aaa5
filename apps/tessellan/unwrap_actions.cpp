// Tessellan's "Unwrap" and "Stacking" buttons: the pair work list is taken on the GUI
// thread, the work runs on the window's pool (unwrap_task, stacking).
#include <QLineEdit>
#include <QComboBox>

#include "apps/tessellan/stacking.h"
#include "apps/tessellan/tessellan.h"
#include "apps/tessellan/unwrap_task.h"
#include "desktop/gui_thread.h"
#include "foundation/external_ui.h"
#include "foundation/param_store.h"
#include "foundation/proc_error.h"
#include "foundation/thread_pool.h"
#include "interferogram/intf_run.h"
#include "ui_tessellan.h"

namespace {

// Both buttons show this text when PairRunState::begin refuses because an unwrapping or stacking
// run is still marked active.
const char* const kRunActive =
    "An unwrapping or stacking run is still active.\nPlease wait until it has finished before starting another.";

// Ends the run it guards unless released: for the failures before the tasks take over.
class RunGuard {
public:
    // Holds only a reference, so the PairRunState must outlive the guard. Copying is deleted so
    // that no copy could end the same run a second time.
    explicit RunGuard(PairRunState& state) : state_(state) {}
    ~RunGuard()
    {
        // Unwinding through any throw or early return before release() marks the run inactive, so
        // a failed start does not block the next click.
        if (!released_) state_.end();
    }
    RunGuard(const RunGuard&) = delete;
    RunGuard& operator=(const RunGuard&) = delete;
    void release() { released_ = true; }

private:
    PairRunState& state_;
    bool released_ = false;
};

} // namespace

void Tessellan::on_btn_unwrap_clicked()
{
    try {
        // Any exception from runSnaphu, ProcError or otherwise, becomes one "Prompt" box naming
        // this slot.
        runSnaphu(hub());
    } catch (...) {
        emit hub()->setMessageBoxInfo("Prompt", failure_text(std::current_exception(), "on_btn_unwrap_clicked"));
    }
}

void Tessellan::runSnaphu(ExternalUI* hub)
{
    if (!pairRuns_->begin()) {
        emit hub->setMessageBoxInfo("Prompt", kRunActive);
        return;
    }
    // The guard is created only after begin() succeeded, because a refused begin must not end the
    // other run that is still active.
    RunGuard guard(*pairRuns_);
    const std::string intfDir = get_param("outputIntfList_dir");
    // Text that is not a number reads as 0; the edit then shows the number used.
    const double threshold = ui_->lineEditMaskThres->text().toDouble();
    ui_->lineEditMaskThres->setText(QString::number(threshold, 'g', 6));

    // The list file is read before the table is checked, so a missing IntfList.txt is reported
    // even when the table is empty.
    const std::vector<std::string> listed = listed_pair_names(intfDir);
    if (ui_->tableWidget_result->rowCount() == 0) throw ProcError("no intf pairs in table!");
    const std::vector<std::string> work = pair_work_list(pairRows(), listed);

    emit hub->appendShowText("Prepare for geocoding...");
    emit hub->setProgressBar(0, "Preparing", 0, 0);
    const std::string multiAz = get_param("multi_az"), multiRg = get_param("multi_rg");
    const MosaicGeometry geometry = prepareMosaicGeometry(intfDir, get_param("masterdata_dir"),
                                                          get_param("preciseOrbitDir"), multiAz, multiRg);
    emit hub->setProgressBar(0, QString(), 0, 0);
    if (work.empty()) return;  // nothing to commit: the guard ends the run

    UnwrapJob job;
    job.cohThreshold = threshold;
    job.maskMode = ui_->comboBoxMaskFlag->currentIndex();
    job.hub = ctx_->hub;
    job.state = pairRuns_;
    job.mosaic = geometry.primary.mosaic;
    job.orbit = geometry.primary.orbit;
    job.outputIntfDir = intfDir;
    job.multiAz = std::atoi(multiAz.c_str());
    job.multiRg = std::atoi(multiRg.c_str());
    const RunDems dems = run_dems();
    emit hub->appendShowText(QString::fromStdString(dems.log));
    job.dem = dems.geocoding;
    job.totalPairs = static_cast<int>(work.size());
    // From here the last task ends the run.
    guard.release();
    for (std::size_t k = 0; k < work.size(); ++k) {
        job.pairName = work[k];
        try {
            // The lambda captures job by value, so each task keeps the pairName set just above.
            // totalPairs equals work.size(), so the count of the last task reaches it.
            pool_->commit([job] { unwrapTask(job); });
        } catch (...) {
            emit hub->setMessageBoxInfo("Prompt", failure_text(std::current_exception(), "runSnaphu"));
            // The pairs not committed count as failed, so that the run still ends.
            for (std::size_t rest = k; rest < work.size(); ++rest) {
                job.pairName = work[rest];
                // Counting from k includes the pair whose commit threw. finished therefore still
                // reaches totalPairs, and the last count clears the run's active flag.
                count_unwrapped_pair(job, false);
            }
            return;
        }
    }
}

void Tessellan::on_btn_stacking_clicked()
{
    ExternalUI* hub = this->hub();
    try {
        if (!pairRuns_->begin()) {
            emit hub->setMessageBoxInfo("Prompt", kRunActive);
            return;
        }
        RunGuard guard(*pairRuns_);
        StackingJob job;
        job.outputIntfDir = get_param("outputIntfList_dir");
        const std::vector<std::string> listed = listed_pair_names(job.outputIntfDir);
        if (ui_->tableWidget_result->rowCount() == 0) throw ProcError("no intf pairs in table!");
        job.workList = pair_work_list(pairRows(), listed);
        emit hub->appendShowText(QString::number(job.workList.size()) + " intf pairs.");
        emit hub->setProgressBar(0, QString(), 0, 0);
        // The task holds its own guard, so the run ends when stackingTask returns or throws. hub
        // and state are shared_ptr copies that keep both alive while the task waits in the pool.
        pool_->commit([job, hub = ctx_->hub, state = pairRuns_] {
            RunGuard taskGuard(*state);
            stackingTask(job, hub.get());
        });
        // The guard is released only after commit returned: if commit throws, this guard still
        // ends the run.
        guard.release();
    } catch (...) {
        emit hub->setMessageBoxInfo("Prompt", failure_text(std::current_exception(), "on_btn_stacking_clicked"));
    }
}
