#include "apps/tessellan/run_control.h"

#include <QFile>
#include <QSettings>
#include <QThread>

#include "apps/tessellan/tessellan.h"
#include "desktop/app_settings.h"
#include "desktop/report_slots.h"
#include "foundation/external_ui.h"
#include "foundation/files.h"
#include "foundation/param_store.h"
#include "foundation/proc_error.h"
#include "interferogram/pair_list.h"

void save_intf_list_file(const std::string& folder, const std::vector<PairRow>& rows, ExternalUI* hub)
{
    if (!folder.empty() && !file_exists(folder)) make_dirs(folder);
    const std::string path = to_store_text(from_store_text(folder) + "/IntfList.txt");
    std::vector<IntfPair> pairs;
    for (const PairRow& r : rows) pairs.push_back({r.first.toInt(), r.second.toInt()});
    try {
        write_intf_list(path, pairs);
    } catch (...) {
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
    if (az.size() != 2 || rg.size() != 2) return "Can not find multi_az and multi_rg in " + path;
    multiAz = az[1].section('\n', 0, 0).trimmed().toInt();
    multiRg = rg[1].section('\n', 0, 0).trimmed().toInt();
    return QString();
}

void run_processing_task(const std::shared_ptr<TessellanTaskContext>& ctx, const RunInputs& in)
{
    ExternalUI* hub = ctx->hub.get();
    emit hub->setProgressBar(0, QString(), 0, 0);
    emit hub->setButtonEnable(false);
    try {
        const std::string intfDir = get_param("outputIntfList_dir");
        if (!in.rows.empty())
            save_intf_list_file(intfDir, in.rows, hub);
        else
            ctx->services.build_intf_list(hub);

        const int multiAz = std::atoi(get_param("multi_az").c_str());
        const int multiRg = std::atoi(get_param("multi_rg").c_str());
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
        if (!ctx->burstsLoaded) {
            emit hub->clearMark();
            ctx->services.load_master_bursts(hub, ctx->selection);
            ctx->burstsLoaded = true;
        }
        ctx->services.run_interferogram_processing(in.mode, hub, ctx->selection);

        // The hand-over from Coregan is done; the project file of the run is kept
        // beside the results, so that a later run can tell whether it may continue.
        QString projectPath;
        run_on_gui_thread(hub, [&] {
            if (ctx->window) ctx->window->finishHandOver();
            projectPath = open_application_settings()->value(kProjectPathKey).toString();
        });
        const QString copy = from_store_text(get_param("outputIntfList_dir")) + "/ProcessingParameters.txt";
        QFile::remove(copy);
        QFile::copy(projectPath, copy);
        emit hub->setMessageBoxInfo("Prompt", "Processing completed!");
    } catch (...) {
        emit hub->setMessageBoxInfo("Prompt", failure_text(std::current_exception(), "on_btn_runProc_clicked"));
    }
    ctx->burstsLoaded = false;
    emit hub->setProgressBar(100, "Processing completed! ", 0, 100);
    emit hub->setButtonEnable(true);
}
