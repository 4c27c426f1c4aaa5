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
#include "interferogram/geocode.h"
#include "interferogram/intf_run.h"

void PhaseStack::add(const matrix<real4>& phase, int days, const std::string& source)
{
    if (phase.empty()) throw_proc_error("The raster %s holds no data!", source.c_str());
    if (pairs_ > 0 && (phase.lines() != sum_.lines() || phase.pixels() != sum_.pixels()))
        throw_proc_error("The size of %s (%u x %u) differs from that of %s (%u x %u)!\nThe pairs of one stack must "
                         "come from one processing run.",
                         source.c_str(), phase.pixels(), phase.lines(), firstSource_.c_str(), sum_.pixels(),
                         sum_.lines());
    // Each pair relative to its own centre cell: the pairs' unknown constant offsets
    // (the unwrapper's free 2 pi multiple) drop out. A cell of exactly 0 holds no data
    // (outside the bursts): it stays without data (NaN in the sum, 0 in the rate) rather
    // than turning into minus the centre value.
    const real4 ref = phase[phase.lines() / 2][phase.pixels() / 2];
    const real4 noData = std::numeric_limits<real4>::quiet_NaN();
    if (pairs_ == 0) {
        sum_ = matrix<real4>(phase.lines(), phase.pixels());
        sum_.fill(0);
        firstSource_ = source;
    }
    real4* acc = sum_.data();
    const real4* in = phase.data();
    for (std::uint32_t k = 0; k < sum_.size(); ++k) acc[k] += in[k] == 0 ? noData : in[k] - ref;
    ++pairs_;
    daySum_ += days;
}

matrix<real4> PhaseStack::rate() const
{
    if (pairs_ == 0 || daySum_ <= 0) throw ProcError("No unwrapped interferogram to stack!");
    const float years = static_cast<float>(daySum_ / kStackingDaysPerYear);
    matrix<real4> r = sum_;
    for (real4& v : r) v = std::isnan(v) ? 0.0f : v / years / kStackingRadiansPerMetre;
    return r;
}

int pair_span_days(const std::string& pairName)
{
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
    const auto stop = [hub](const QString& message) {
        emit hub->setMessageBoxInfo("Prompt", message);
        emit hub->setProgressBar(0, QString(), 0, 100);
    };
    try {
        // The DEM first: a missing one stops the run before anything is written.
        const RunDems dems = run_dems();
        PhaseStack stack;
        for (const std::string& name : job.workList) {
            const int days = pair_span_days(name);
            const std::string pairDir = path_join(dir, name);
            if (!file_exists(pairDir)) {
                emit hub->appendShowText(QString::fromStdString(name + " Folder does not exist, skipped!"));
                continue;
            }
            const std::string phasePath = path_join(pairDir, "unwrap_pha.tif");
            if (!file_exists(phasePath)) return stop(QString::fromStdString("Path does not exist!\n" + phasePath));
            stack.add(read_float_band(phasePath), days, phasePath);
            emit hub->setProgressBar(stack.pairs() * 100 / n, "calculating... ", 0, 100);
        }
        if (stack.pairs() == 0)
            return stop("No unwrapped interferogram to stack: none of the " + QString::number(n) +
                        " pairs has a folder.\nNothing was written.");
        const matrix<real4> rate = stack.rate();
        emit hub->appendShowText("Stacking is complete.\nGet the average deformation rate in LOS (m/year)");
        const std::string stackPath = path_join(dir, "Stacking.tif");
        write_float_raster(stackPath, rate);

        emit hub->appendShowText("Geocoding...");
        emit hub->setProgressBar(0, "geocoding", 0, 0);
        const std::string multiAz = get_param("multi_az"), multiRg = get_param("multi_rg");
        const MosaicGeometry g =
            prepareMosaicGeometry(dir, get_param("masterdata_dir"), get_param("preciseOrbitDir"), multiAz, multiRg);
        geocode_raster(g.primary.mosaic, g.primary.orbit, std::atoi(multiAz.c_str()), std::atoi(multiRg.c_str()),
                       false, dems.geocoding.c_str(), stackPath.c_str(),
                       path_join(dir, "Stacking_geocode.tif").c_str(), true, true);
        emit hub->setMessageBoxInfo("Prompt", "Calculation completed!");
        emit hub->appendShowText("Calculation completed!");
        emit hub->setProgressBar(100, "Completed ", 0, 100);
    } catch (...) {
        stop(failure_text(std::current_exception(), "stackingTask"));
    }
}
