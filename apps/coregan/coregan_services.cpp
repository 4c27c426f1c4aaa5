/*
 * Fills the default service set with lambdas that forward to the coregistration engine's free
 * functions, and starts detached programs through QProcess with the program's own folder as the
 * working directory.
 */
#include "apps/coregan/coregan_services.h"

#include <QFileInfo>
#include <QProcess>

#include "coreg/coreg_run.h"
#include "foundation/files.h"

CoreganServices default_coregan_services()
{
    CoreganServices s;
    s.check_path = [](const std::string& key, const std::string& path) { check_path(key, path); };
    s.load_baseline_list = [](ExternalUI* ui) { load_baseline_list(ui); };
    s.run_coregistration = [](int mode, ExternalUI* ui) { run_coregistration(mode, ui); };
    s.start_detached = [](const QString& program) -> qint64 {
        qint64 pid = -1;
        // A start that reports failure yields -1 here, whatever the call left in pid.
        if (!QProcess::startDetached(program, {}, QFileInfo(program).absolutePath(), &pid)) return -1;
        return pid;
    };
    return s;
}
