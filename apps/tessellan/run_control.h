#pragma once
// The pieces of Tessellan's processing run that need no widget: what the tasks share
// with the window, the pair list file written from the table, the multilook factors
// of an earlier run, and the run task itself.
//
// A task never touches the window: it holds the context (the report hub, the services,
// the shared flags) by shared_ptr, so the window may close while it runs, and reaches
// the GUI thread only through the hub's queued signals or run_on_gui_thread, which
// checks that the window still exists.
#include <QPointer>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apps/tessellan/tessellan_services.h"
#include "desktop/gui_thread.h"
#include "desktop/pair_table.h"
#include "interferogram/burst_cover.h"

class ExternalUI;
class Tessellan;

struct TessellanTaskContext {
    std::shared_ptr<ExternalUI> hub;
    TessellanServices services;
    // True once the primary bursts were read and drawn on the map (a hint: a task that
    // finds it false reads them again).
    std::atomic<bool> burstsLoaded{false};
    SharedBurstSelection selection;
    // The window; null once it is destroyed. Read on the GUI thread only.
    QPointer<Tessellan> window;
};

// Queues fn(window) to the GUI thread after every report the task sent before; nothing
// happens when the window is gone by then.
void post_to_window(const std::shared_ptr<TessellanTaskContext>& ctx, std::function<void(Tessellan&)> fn);

// Throws "The value in the <row> line is invalid!\nPlease check!" for the first row
// whose cells are not both dates yyyymmdd.
void check_pair_rows(const std::vector<PairRow>& rows);

// Writes <folder>/IntfList.txt from the rows (creating the folder, one level). Every
// cell must be a date yyyymmdd, else "The value in the <row> line is invalid!\nPlease
// check!" is thrown before anything is written. When the file cannot be written, the
// log pane gets its path + "\nOpen failed! Please check if the folder exists." and the
// error is thrown.
void save_intf_list_file(const std::string& folder, const std::vector<PairRow>& rows, ExternalUI* hub);

// The multilook factors of the run recorded in ProcessingParameters.txt (a copy of the
// project file). Returns the reason when they cannot be read, else an empty text.
QString read_previous_multilook(const QString& path, int& multiAz, int& multiRg);

// Inputs of a run, taken on the GUI thread before the task is committed.
struct RunInputs {
    int mode = 0;  // 0 reprocess, 1 continue
    int previousMultiAz = 0;
    int previousMultiRg = 0;
    std::vector<PairRow> rows;  // the pair table; empty: the pair list is built
};

// The run task (on a pool worker).
void run_processing_task(const std::shared_ptr<TessellanTaskContext>& ctx, const RunInputs& inputs);

// The pair-list task of the parameter dialog's OK: builds the pair list and the table,
// then has the window start the region selection (which counts the rows on the GUI
// thread, after they arrived). On failure the buttons are enabled again here; after
// success the region task enables them when it ends.
void set_all_intf_list_task(const std::shared_ptr<TessellanTaskContext>& ctx);

// The region task: reads and draws the primary bursts. With no rows in the table and
// no pair list built just before, it asks the window for the pair list instead (which
// then starts the region selection again).
void select_region_task(const std::shared_ptr<TessellanTaskContext>& ctx, int rowCount, bool pairListBuilt);

// The "Draw AOI" task: the pair list when the table was empty, the primary bursts when
// they are not on the map, then the map's polygon drawing.
void draw_aoi_task(const std::shared_ptr<TessellanTaskContext>& ctx, bool buildPairList);

// The text a task shows for what the processing threw.
QString failure_text(std::exception_ptr error, const char* operation);
