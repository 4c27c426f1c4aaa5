#pragma once
// The processing calls of Coregan's window and tasks, as replaceable functions: the
// window takes them as a parameter, so that tests run it with processing of their own.
#include <QString>
#include <QtGlobal>
#include <functional>
#include <string>

class ExternalUI;

struct CoreganServices {
    // Returns when the path names an existing folder; throws ProcError otherwise.
    std::function<void(const std::string& key, const std::string& path)> check_path;
    // Fills the date table from the baseline file and draws the primary bursts.
    std::function<void(ExternalUI*)> load_baseline_list;
    // The whole coregistration: mode 0 reprocesses every burst pair, 1 continues.
    std::function<void(int mode, ExternalUI*)> run_coregistration;
    // Starts a program without a shell and without waiting for it, in its own folder;
    // its process id, or -1 when it could not be started.
    std::function<qint64(const QString& program)> start_detached;
};

// The coregistration engine's functions and the platform's detached process start.
CoreganServices default_coregan_services();
