/*
 * Builds a Coregan project around a generated synthetic stack and drives runs on it through the
 * process-wide parameter store. The constructor creates output and processed folders under the
 * stack's directory. params lists the keys a run reads; set_params and set_tessellan_params write
 * them to the store. run sets them, then runs the coregistration on a worker thread with a
 * recording hub. restore_secondaries moves processed products back into the secondary folder
 * between runs.
 */
#include "tests/coregan_run.h"

#include <filesystem>

#include "coreg/coreg_run.h"
#include "foundation/external_ui.h"
#include "foundation/param_store.h"

namespace testsupport {

CoreganProject::CoreganProject(const s1sim::SimConfig& config)
    : stack(config, "/stack"), primaryDir(stack.truth.primary_dir), secondaryDir(stack.truth.secondary_dir),
      outputDir(stack.dir.path() + "/output"), processedDir(stack.dir.path() + "/processed")
{
    std::filesystem::create_directories(outputDir);
    std::filesystem::create_directories(processedDir);
}

std::vector<std::pair<std::string, std::string>> CoreganProject::params(const std::string& output) const
{
    return {{"masterdata_dir", primaryDir},
            {"processing_dir", secondaryDir},
            {"preciseOrbitDir", stack.truth.orbit_dir},
            {"dempath", stack.truth.dem_path},
            {"output_dir", output.empty() ? outputDir : output},
            {"processed_dir", processedDir},
            {"useAOIFileFlag", "0"},
            {"kmlpath", ""},
            {"outputllhFlag", "0"},
            {"geoidDEMFlag", geoidFlag},
            {"DENSAROffsetFlag", demSarOffsetFlag}};
}

void CoreganProject::set_params(const std::string& output) const
{
    for (const auto& [key, value] : params(output)) set_param(key, value);
}

void CoreganProject::set_tessellan_params(const std::string& resultDir, int multiAz, int multiRg, int maxDays) const
{
    set_params();
    // Written after set_params, so the Tessellan keys sit beside the Coregan ones; datethrs1 and
    // datethrs2 below bound the pair spans to 1..maxDays days.
    set_param("outputIntfList_dir", resultDir);
    set_param("multi_az", std::to_string(multiAz));
    set_param("multi_rg", std::to_string(multiRg));
    set_param("blockSize", "32");
    set_param("Alpha", "0.5");
    for (const char* key : {"intf_flag", "meanAMP_flag", "meanCoh_flag", "geocode_flag", "useDatethrs"})
        set_param(key, "1");
    for (const char* key : {"amp_flag", "aoi_kml_flag", "aoi_txt_flag", "aoi_dem_flag"}) set_param(key, "0");
    set_param("datethrs1", "1");
    set_param("datethrs2", std::to_string(maxDays));
}

void CoreganProject::run(int mode, Recorder& rec, const std::string& output) const
{
    set_params(output);
    ExternalUI hub;
    connect_all(hub, rec);
    run_on_worker(rec, [&] { run_coregistration(mode, &hub); });
}

void CoreganProject::restore_secondaries() const
{
    for (const auto& e : std::filesystem::directory_iterator(processedDir))
        std::filesystem::rename(e.path(), std::filesystem::path(secondaryDir) / e.path().filename());
}

} // namespace testsupport
