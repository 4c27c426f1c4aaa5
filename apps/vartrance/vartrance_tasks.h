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
#include "desktop/pair_table.h"
#include "foundation/polygon.h"
#include "vartrance/dem_radarcode.h"
#include "vartrance/export_state.h"

class ExternalUI;
class Vartrance;

// What a PS display hands to the export. It becomes valid only when the whole display
// has completed, so an export never uses a half-prepared state.
struct PsDisplayResult {
    bool valid = false;
    PsExportState state;                 // pairs, primary geometry and folders of the display
    PsGridExtent extent;                 // grid of the geocoded mean maps (the PS picture)
    float cohThreshold = 0.0f;
    std::vector<GeoPoint> psPolygonGeo;  // the PS polygon in longitude/latitude
};

// What a PS display is asked for, taken on the GUI thread when it is committed.
struct PsRequest {
    float cohThreshold = 0.0f;
    std::vector<GeoPoint> psPolygon;  // as drawn: x = column, y = row of the picture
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
    void invalidate()
    {
        std::lock_guard<std::mutex> lock(mutex);
        result_.valid = false;
    }

private:
    mutable std::mutex mutex;
    PsDisplayResult result_;
};

// Writes <folder>/IntfListFormatConvert.txt: one line "<first>-<second>" + CR LF per row,
// texts as they are; the file is hidden. When it cannot be created, the log pane gets
// its path + "\nOpen failed!" and that text is thrown; when it, or the folder's hidden-name
// list, cannot be written through to the disk, the error naming that file is (the earlier
// file or the new one is then in place, whole).
void write_intf_list_convert(const std::string& folder, const std::vector<PairRow>& rows, ExternalUI* hub);

// "Show AOI": draws the primary bursts, or with an empty table (rowCount 0) loads the
// pair list first, whose task then draws them.
void select_region_task(const std::shared_ptr<VartranceTaskContext>& ctx, int rowCount);
// Fills the pair table, clears the map and starts the region task.
void load_intf_list_task(const std::shared_ptr<VartranceTaskContext>& ctx);
// "PS": writes the pair-list file, prepares the primary geometry, the radar-coded DEM and
// the geocoded mean maps, and sends the PS picture; on success its result is what the
// next export uses. The geocoded mean maps made before are used again when both read to
// their last block; otherwise both are computed again, and a map that is
// there but not whole is named in the log ("<file>: <reason>, the mean maps are computed
// again").
void show_ps_task(const std::shared_ptr<VartranceTaskContext>& ctx, const PsRequest& request);
// "Convert": exports the last PS display; when there is none for the current folders,
// starts a PS display instead (the export then needs a second "Convert").
void convert_task(const std::shared_ptr<VartranceTaskContext>& ctx);
