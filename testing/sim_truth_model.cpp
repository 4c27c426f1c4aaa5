// The truth of a stack evaluated where it is asked for, from the same layout, DEM and
// burst geometry generate_stack makes the data with.
#include <mutex>
#include <string>
#include <vector>

#include "foundation/proc_error.h"
#include "testing/sim_burst_geometry.h"
#include "testing/sim_internal.h"

namespace s1sim {

// Owns a copy of the config together with everything derived from it. Burst geometries are built
// lazily, on first use of each burst.
struct TruthModel::Impl {
    // Declared in this order: the DEM and the burst geometries keep references to the
    // config and the scene.
    SimConfig cfg;
    Scene sc;
    SimDem dem;
    // Holds one slot per subswath and burst, at index swath * bursts + burst. With 3 bursts, IW2
    // burst 1 is slot 4.
    std::vector<std::unique_ptr<BurstGeometry>> geometry;  // swath * bursts + burst
    // One flag per geometry slot, so each burst geometry is built exactly once even under
    // concurrent calls.
    std::vector<std::once_flag> built;

    // The comma expression runs validate(cfg) before build_scene, so an invalid config throws
    // before any scene is built.
    explicit Impl(const SimConfig& config)
        : cfg(config), sc((validate(cfg), build_scene(cfg))), dem(scene_dem(cfg, sc)),
          geometry(static_cast<size_t>(3 * cfg.bursts)), built(static_cast<size_t>(3 * cfg.bursts))
    {
    }

    PixelGeo pixel(int swath, int line, int sample) const
    {
        if (swath < 0 || swath > 2 || line < 0 || line >= cfg.bursts * cfg.lines_per_burst || sample < 0 ||
            sample >= cfg.samples_per_burst)
            throw ProcError("synthetic truth: no pixel (" + std::to_string(line) + ", " + std::to_string(sample) +
                            ") in subswath IW" + std::to_string(swath + 1));
        const int burst = line / cfg.lines_per_burst;
        const size_t k = static_cast<size_t>(swath * cfg.bursts + burst);
        // The const_cast lets a const query fill the lazy cache. call_once makes concurrent
        // callers wait for a single build of that burst.
        Impl* self = const_cast<Impl*>(this);
        std::call_once(self->built[k], [&] {
            // The primary date is passed as both arguments, so the truth geometry is that of the
            // primary.
            self->geometry[k] = std::make_unique<BurstGeometry>(sc.dates[0], sc.dates[0], swath, burst, dem);
        });
        return geometry[k]->at(line % cfg.lines_per_burst, sample);
    }
};

TruthModel::TruthModel(const SimConfig& config) : impl_(std::make_unique<Impl>(config)) {}

TruthModel::~TruthModel() = default;

// Adds the velocity and coherence models, each evaluated at the pixel's latitude and longitude.
TruthModel::Pixel TruthModel::at(int swath, int line, int sample) const
{
    const PixelGeo g = impl_->pixel(swath, line, sample);
    Pixel p;
    p.lat_deg = g.lat;
    p.lon_deg = g.lon;
    p.height_m = g.h;
    p.velocity_m_per_year = los_velocity_m_per_year(impl_->cfg, g.lat, g.lon);
    p.coherence = coherence_at(impl_->cfg, g.lat, g.lon);
    return p;
}

// Displacement is velocity times elapsed time in years. For example, 0.04 m/year at 24 days gives
// 0.04 * 24 / 365.25, or about 0.00263 m.
double TruthModel::los_m(int date, int swath, int line, int sample) const
{
    if (date < 0 || date >= dates()) throw ProcError("synthetic truth: no date " + std::to_string(date));
    return at(swath, line, sample).velocity_m_per_year * impl_->sc.dates[static_cast<size_t>(date)].days_from_primary /
           365.25;
}

double TruthModel::phase_rad(int date, int swath, int line, int sample) const
{
    if (date < 0 || date >= dates()) throw ProcError("synthetic truth: no date " + std::to_string(date));
    const PixelGeo g = impl_->pixel(swath, line, sample);
    return los_phase_rad(impl_->cfg, g.lat, g.lon, impl_->sc.dates[static_cast<size_t>(date)].days_from_primary);
}

int TruthModel::dates() const { return static_cast<int>(impl_->sc.dates.size()); }

// The subswath argument is ignored, because all three subswaths have the same size.
int TruthModel::lines(int) const { return impl_->cfg.bursts * impl_->cfg.lines_per_burst; }

int TruthModel::samples(int) const { return impl_->cfg.samples_per_burst; }

} // namespace s1sim
