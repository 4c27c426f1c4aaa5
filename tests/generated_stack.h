#pragma once
// A synthetic stack generated into a scratch folder; folder and truth live as long as
// the object (test suites hold one for all their cases).
#include <string>

#include "tests/test_support.h"
#include "testing/s1sim.h"

namespace testsupport {

struct GeneratedStack {
    // Generates `config` into the scratch folder, or into `subfolder` below it.
    explicit GeneratedStack(const s1sim::SimConfig& c, const std::string& subfolder = "")
        : config(c), truth(s1sim::generate_stack(config, dir.path() + subfolder))
    {
    }
    TempDir dir;
    s1sim::SimConfig config;
    s1sim::StackTruth truth;
};

} // namespace testsupport
