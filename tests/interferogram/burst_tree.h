#pragma once
// Coregan's burst product tree of a synthetic stack, as far as the interferogram chain
// reads it without the rasters: one folder per date, subswath and burst, each with the
// burst's metadata file written by Coregan's writer.
#include <filesystem>
#include <string>

#include "coreg/burst_pair.h"
#include "s1/meta_writer.h"
#include "s1/precise_orbit.h"
#include "s1/safe_reader.h"
#include "s1/tops_doppler.h"
#include "testing/s1sim.h"

namespace inttest {

// The primary date's products read as Tessellan reads them (burst centres from the
// geolocation grid), with the Doppler lists the metadata writer needs.
inline SceneRecord read_product(const std::string& safe)
{
    SceneRecord scene;
    read_safe_product(scene, safe, "vv", ReaderFlavour::Tessellan);
    compute_doppler_rate(scene);
    compute_deramp_reference(scene);
    return scene;
}

// A stack of `dates` dates of two bursts per subswath, geometry and metadata only.
inline s1sim::SimConfig metadata_stack(int dates)
{
    s1sim::SimConfig c;
    c.dates = dates;
    c.bursts = 2;
    c.write_slc = false;
    c.write_truth_rasters = false;
    return c;
}

// outputDir/BurstInterferogram/<date>/subswath<k>/burst<NNN>_<mm>_<ss>/<meta file> for
// every date but the primary, subswaths firstSw..lastSw (0-based), every burst.
inline void write_burst_tree(const s1sim::StackTruth& truth, const std::string& outputDir, int firstSw = 0,
                             int lastSw = 2)
{
    for (std::size_t d = 1; d < truth.dates.size(); ++d) {
        SceneRecord scene = read_product(truth.dates[d].safe_path);
        const OrbitStateVectors orbit = read_precise_orbit(scene.subswaths[0], scene.mission, truth.orbit_dir);
        for (int sw = firstSw; sw <= lastSw; ++sw) {
            const SubswathRecord& s = scene.subswaths[sw];
            for (int b = 0; b < s.burstCount; ++b) {
                const double mid = s.burstStartTime[b] + s.linesPerBurst / 2 * s.azimuthTimeInterval;
                const std::string folder = outputDir + "/BurstInterferogram/" + truth.dates[d].date + "/" +
                                           burst_folder_name(sw + 1, b + 1, mid);
                std::filesystem::create_directories(folder);
                write_burst_meta(scene, sw, b, orbit, folder);
            }
        }
        release_scene_arrays(scene);
    }
}

} // namespace inttest
