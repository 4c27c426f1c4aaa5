#pragma once
// Vartrance's task bodies (on the window's pool workers) and the pair-list file that
// ties the pair table to the processing.
//
// A task never touches the window directly: it holds the context (the report hub, the
// services, the results of the PS display) by shared_ptr, so the window may close while
// it runs, and reaches the GUI thread only through the hub's queued signals or
// run_on_gui_thread, with a check that the window still exists.
#include <QPointer>
#include <QString>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "apps/vartrance/vartrance_services.h"
#include "foundation/polygon.h"

class ExternalUI;
class Vartrance;

// The texts of a pair-table row's first two cells.
struct PairCells {
    QString first, second;
};

// What a PS display hands to the export.
struct PsDisplayResult {
    bool valid = false;  // false until a PS display has completed
    float cohThreshold = 0.0f;
    std::vector<GeoPoint> psPolygonGeo;  // the PS polygon in longitude/latitude
};

struct VartranceTaskContext {
    std::shared_ptr<ExternalUI> hub;
    VartranceServices services;
    // The window; null once it is destroyed. Read on the GUI thread only.
    QPointer<Vartrance> window;

    PsDisplayResult result() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return result_;
    }
    void setResult(PsDisplayResult r)
    {
        std::lock_guard<std::mutex> lock(mutex);
        result_ = std::move(r);
    }

private:
    mutable std::mutex mutex;
    PsDisplayResult result_;
};

// Writes <folder>/IntfListFormatConvert.txt: one line "<first>-<second>" + CR LF per row,
// texts as they are; the file is hidden. When it cannot be written, the log pane gets
// its path + "\nOpen failed!" and that text is thrown.
void write_intf_list_convert(const std::string& folder, const std::vector<PairCells>& rows, ExternalUI* hub);

// "Show AOI": draws the primary bursts, or with an empty table (rowCount 0) loads the
// pair list first, whose task then draws them.
void select_region_task(const std::shared_ptr<VartranceTaskContext>& ctx, int rowCount);
// Fills the pair table, clears the map and starts the region task.
void load_intf_list_task(const std::shared_ptr<VartranceTaskContext>& ctx);
