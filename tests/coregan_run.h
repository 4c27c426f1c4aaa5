#pragma once
// A Coregan project on a generated synthetic stack, and Coregan's run on it with a
// recording hub: for the run-level tests of the coregistration and of the programs that
// read its output tree (interferograms, export).
//
//   testsupport::CoreganProject project(config);      // generates the stack
//   testsupport::Recorder hub;
//   project.run(0, hub);                                // output in project.outputDir
//
// Link the test with the coregan_run_support library.
#include <string>
#include <utility>
#include <vector>

#include "tests/generated_stack.h"
#include "tests/recording_hub.h"

namespace testsupport {

struct CoreganProject {
    // Generates `config` and creates the output and processed folders beside the stack.
    explicit CoreganProject(const s1sim::SimConfig& config);

    // Every parameter-store key of a Coregan run with its value: primaryDir, secondaryDir,
    // the stack's orbit folder and DEM, `output` (empty: outputDir) and processedDir, no
    // AOI file, the geoid and DEM-to-SAR offset flags of the fields below, the other flags 0.
    std::vector<std::pair<std::string, std::string>> params(const std::string& output = {}) const;
    // Sets them in the parameter store.
    void set_params(const std::string& output = {}) const;
    // set_params, then the keys of Tessellan's processing run: results in resultDir,
    // the look factors, blocks of 32 with alpha 0.5, every product and the geocoding on,
    // no area-of-interest file, pairs of 1 to maxDays days.
    void set_tessellan_params(const std::string& resultDir, int multiAz, int multiRg, int maxDays) const;
    // set_params, then run_coregistration(mode) on a worker thread while this thread
    // delivers the hub's signals to `rec` (connected here); the run's error is rethrown.
    // A polygon drawn on the map is rec.drawn_polygon.
    void run(int mode, Recorder& rec, const std::string& output = {}) const;
    // Moves every product of processedDir back into the secondary folder, so that a
    // later run finds them again.
    void restore_secondaries() const;

    GeneratedStack stack;
    // The primary and secondary folders the run reads: the stack's own, or folders a
    // test filled otherwise (for instance unpacked from the stack's archives).
    std::string primaryDir;
    std::string secondaryDir;
    std::string outputDir;    // <stack>/output
    std::string processedDir; // <stack>/processed
    // geoidDEMFlag and DENSAROffsetFlag of the runs ("1": on).
    std::string geoidFlag = "0";
    std::string demSarOffsetFlag = "0";
};

} // namespace testsupport
