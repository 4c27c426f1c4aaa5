/*
 * Builds the stacking result, the average line-of-sight deformation rate over the unwrapped pairs
 * of a run. stackingTask walks the work list, takes each pair's span in days from its folder name,
 * checks that unwrap_pha.tif exists and is whole, and adds it to a PhaseStack, which sums the
 * phases in double precision together with the days. PhaseStack::rate then subtracts the sum at a
 * reference cell, divides by the total years and by kStackingRadiansPerMetre, and the task writes
 * Stacking.tif under a temporary name and geocodes it to Stacking_geocode.tif. Any failure ends
 * the task with a message and the progress reset to 0.
 */
#include "apps/tessellan/stacking.h"

#include <cmath>
#include <limits>

#include "apps/tessellan/unwrap_task.h"
#include "desktop/gui_thread.h"
#include "foundation/dates.h"
#include "foundation/external_ui.h"
#include "foundation/files.h"
#include "foundation/gdal_image.h"
#include "foundation/param_store.h"
#include "foundation/pending_files.h"
#include "foundation/platform.h"
#include "foundation/proc_error.h"
#include "interferogram/burst_folders.h"
#include "interferogram/geocode.h"
#include "interferogram/intf_run.h"

void PhaseStack::add(const matrix<real4>& phase, int days, const std::string& source)
{
    if (phase.empty()) throw_proc_error("The raster %s holds no data!", source.c_str());
    // The first pair fixes the size; every later pair must match it.
    if (pairs_ > 0 && (phase.lines() != sum_.lines() || phase.pixels() != sum_.pixels()))
        throw_proc_error("The size of %s (%u x %u) differs from that of %s (%u x %u)!\nThe pairs of one stack must "
                         "come from one processing run.",
                         source.c_str(), phase.pixels(), phase.lines(), firstSource_.c_str(), sum_.pixels(),
                         sum_.lines());
    // The phases are summed as they are and referenced once all are in: the sum of the
    // differences to the reference cell is the difference of the sums there. A cell of
    // exactly 0 holds no data (outside the bursts): it stays without data (NaN).
    const real8 noData = std::numeric_limits<real8>::quiet_NaN();
    if (pairs_ == 0) {
        // The double sum is allocated and zeroed only on the first pair.
        sum_ = matrix<real8>(phase.lines(), phase.pixels());
        sum_.fill(0);
        firstSource_ = source;
    }
    real8* acc = sum_.data();
    const real4* in = phase.data();
    // A 0 cell adds NaN, and NaN stays in the sum, so a cell without data in any one pair has no
    // data in the stack.
    for (std::uint32_t k = 0; k < sum_.size(); ++k) acc[k] += in[k] == 0 ? noData : in[k];
    const StackCell c = centre();
    // Sources whose centre cell is 0 are kept so the task can say which cell was used instead.
    if (phase[c.row][c.col] == 0) emptyCentres_.push_back(source);
    ++pairs_;
    daySum_ += days;
}

// Integer halves: 5 lines by 8 pixels give row 2, column 4.
StackCell PhaseStack::centre() const { return {sum_.lines() / 2, sum_.pixels() / 2}; }

StackCell PhaseStack::reference() const
{
    if (pairs_ == 0) throw ProcError("No unwrapped interferogram to stack!");
    const StackCell c = centre();
    StackCell best = c;
    std::int64_t bestDistance = -1;
    // Finds the cell with data in every pair nearest the centre by squared distance; with strict
    // less-than, a tie keeps the first in row order.
    for (std::uint32_t r = 0; r < sum_.lines(); ++r)
        for (std::uint32_t k = 0; k < sum_.pixels(); ++k) {
            if (std::isnan(sum_[r][k])) continue;
            // Differences and squares are taken in 64 bits, so large rasters cannot overflow them.
            const std::int64_t dr = std::int64_t(r) - c.row, dc = std::int64_t(k) - c.col;
            const std::int64_t d = dr * dr + dc * dc;
            if (bestDistance < 0 || d < bestDistance) bestDistance = d, best = {r, k};
        }
    if (bestDistance < 0)
        throw ProcError("No cell holds data in every pair: the stack has no common reference.\nNothing was written.");
    return best;
}

matrix<real4> PhaseStack::rate() const
{
    // A total of 0 days, as when every pair has the same two dates, is refused because it would
    // divide by zero years.
    if (pairs_ == 0 || daySum_ <= 0) throw ProcError("No unwrapped interferogram to stack!");
    const StackCell ref = reference();
    const real8 refSum = sum_[ref.row][ref.col];
    const float years = static_cast<float>(daySum_ / kStackingDaysPerYear);
    matrix<real4> r(sum_.lines(), sum_.pixels());
    const real8* in = sum_.data();
    real4* out = r.data();
    for (std::uint32_t k = 0; k < r.size(); ++k)
        out[k] = std::isnan(in[k]) ? 0.0f : static_cast<real4>(in[k] - refSum) / years / kStackingRadiansPerMetre;
    return r;
}

int pair_span_days(const std::string& pairName)
{
    // For "20200101-20200113" the dates are characters 0-7 and 9-16; a name shorter than 17
    // characters, or a negative result from daysBetween, is refused.
    const int days = pairName.size() < 17 ? -1 : daysBetween(pairName.substr(0, 8), pairName.substr(9, 8));
    if (days < 0) throw_proc_error("%s does not name two dates yyyymmdd-yyyymmdd!", pairName.c_str());
    return days;
}

namespace {

// Written under a temporary name and renamed once complete.
void write_float_raster(const std::string& path, const matrix<real4>& values)
{
    const int width = static_cast<int>(values.pixels()), height = static_cast<int>(values.lines());
    PendingFiles files;
    GdalImage out;
    out.create(files.add(path), kGdalFloat32, width, height);
    out.writeBlock(0, 0, width, height, values);
    out.close();
    files.commit();
}

} // namespace

void stackingTask(const StackingJob& job, ExternalUI* hub)
{
    const std::string& dir = job.outputIntfDir;
    const int n = static_cast<int>(job.workList.size());
    // stop reports the message and resets the progress; "return stop(...)" ends the task there.
    const auto stop = [hub](const QString& message) {
        emit hub->setMessageBoxInfo("Prompt", message);
        emit hub->setProgressBar(0, QString(), 0, 100);
    };
    try {
        // The DEM first: a missing one stops the run before anything is written.
        const RunDems dems = run_dems();
        emit hub->appendShowText(QString::fromStdString(dems.log));
        PhaseStack stack;
        for (const std::string& name : job.workList) {
            const int days = pair_span_days(name);
            const std::string pairDir = path_join(dir, name);
            // A missing folder is skipped and not added, but n still counts it, so the bar may end
            // below 100.
            if (!file_exists(pairDir)) {
                emit hub->appendShowText(QString::fromStdString(name + " Folder does not exist, skipped!"));
                continue;
            }
            settle_folder(pairDir, settled_log_to(hub));
            const std::string phasePath = path_join(pairDir, "unwrap_pha.tif");
            // A folder without its unwrapped phase stops the whole stack, not just that pair.
            if (!file_exists(phasePath)) return stop(QString::fromStdString("Path does not exist!\n" + phasePath));
            // A result a crash cut short or emptied is named, with what to do about it.
            std::string why;
            if (!raster_is_whole(phasePath, why))
                return stop(QString::fromStdString(strfmt("The unwrapped phase of the pair %s is not whole: %s: %s\n"
                                                          "Unwrap the pair again.\nNothing was written.",
                                                          name.c_str(), phasePath.c_str(), why.c_str())));
            stack.add(read_float_band(phasePath), days, phasePath);
            // Percent of all listed pairs, e.g. the 3rd of 12 gives 25.
            emit hub->setProgressBar(stack.pairs() * 100 / n, "calculating... ", 0, 100);
        }
        if (stack.pairs() == 0)
            return stop("No unwrapped interferogram to stack: none of the " + QString::number(n) +
                        " pairs has a folder.\nNothing was written.");
        // The rate comes before the centre report because rate throws when no cell has data in
        // every pair.
        const matrix<real4> rate = stack.rate();
        if (!stack.emptyCentres().empty()) {
            const StackCell c = stack.centre(), ref = stack.reference();
            for (const std::string& source : stack.emptyCentres())
                emit hub->appendShowText(QString::asprintf(
                    "%s holds no data at the centre cell (row %u, column %u): every pair is taken relative to row "
                    "%u, column %u, the nearest cell with data in every pair.",
                    source.c_str(), c.row, c.col, ref.row, ref.col));
        }
        emit hub->appendShowText("Stacking is complete.\nGet the average deformation rate in LOS (m/year)");
        const std::string stackPath = path_join(dir, "Stacking.tif");
        // Stacking.tif is written before geocoding, so a geocoding failure leaves it in place.
        write_float_raster(stackPath, rate);

        emit hub->appendShowText("Geocoding...");
        emit hub->setProgressBar(0, "geocoding", 0, 0);
        const std::string multiAz = get_param("multi_az"), multiRg = get_param("multi_rg");
        const MosaicGeometry g =
            prepareMosaicGeometry(dir, get_param("masterdata_dir"), get_param("preciseOrbitDir"), multiAz, multiRg);
        // The multilook texts go to prepareMosaicGeometry as they are and to geocode_raster as
        // numbers.
        geocode_raster(g.primary.mosaic, g.primary.orbit, std::atoi(multiAz.c_str()), std::atoi(multiRg.c_str()),
                       false, dems.geocoding, stackPath.c_str(),
                       path_join(dir, "Stacking_geocode.tif").c_str(), true, true);
        emit hub->setMessageBoxInfo("Prompt", "Calculation completed!");
        emit hub->appendShowText("Calculation completed!");
        emit hub->setProgressBar(100, "Completed ", 0, 100);
    } catch (...) {
        // The message names stackingTask as the operation that failed.
        stop(failure_text(std::current_exception(), "stackingTask"));
    }
}
