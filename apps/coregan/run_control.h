#pragma once
// Coregan's two pool tasks (loading the date table and the primary bursts, and the
// coregistration run with the hand-over to Tessellan) and what they share with the
// window.
//
// A task never touches the window: it holds the context by shared_ptr, so the window
// may close while it runs, and reaches the GUI thread only through the hub's queued
// signals or run_on_gui_thread, which checks that the window still exists.
#include <QPointer>
#include <QString>
#include <atomic>
#include <memory>

#include "apps/coregan/coregan_services.h"

class Coregan;
class ExternalUI;

// The Tessellan program, looked up in the folder of the running Coregan.
inline constexpr const char* kTessellanProgram = "Tessellan";

struct CoreganTaskContext {
    std::shared_ptr<ExternalUI> hub;
    CoreganServices services;
    // True once the date table and the primary bursts were loaded (a task that finds it
    // false loads them again).
    std::atomic<bool> burstsLoaded{false};
    // The folder of the running executable, where Tessellan is looked up.
    QString applicationDir;
    // The window; null once it is destroyed. Read on the GUI thread only.
    QPointer<Coregan> window;
};

// Loads the date table and the primary bursts: busy bar and buttons off, then
// "done " ("failed " after an error) at 100 and the buttons on again.
void select_region_task(const std::shared_ptr<CoreganTaskContext>& ctx);

// The coregistration run (mode 0 reprocess, 1 continue); after a run without error the
// hand-over to Tessellan when this run of Coregan armed it, then "Processing completed!".
// Ends with "done" ("failed" after an error) at 100 and the buttons on again.
void run_processing_task(const std::shared_ptr<CoreganTaskContext>& ctx, int mode);
