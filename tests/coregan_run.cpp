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

void CoreganProject::set_params(const std::string& output) const
{
    set_param("masterdata_dir", primaryDir);
    set_param("processing_dir", secondaryDir);
    set_param("preciseOrbitDir", stack.truth.orbit_dir);
    set_param("dempath", stack.truth.dem_path);
    set_param("output_dir", output.empty() ? outputDir : output);
    set_param("processed_dir", processedDir);
    set_param("useAOIFileFlag", "0");
    set_param("kmlpath", "");
    set_param("outputllhFlag", "0");
    set_param("geoidDEMFlag", "0");
    set_param("DENSAROffsetFlag", "0");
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
