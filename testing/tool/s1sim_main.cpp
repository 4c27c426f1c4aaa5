// s1sim: writes a synthetic Sentinel-1 IW SLC stack with known truth into a folder.
//
//   s1sim <folder> [options]
//
// The folder then holds primary/ (masterdata_dir), secondary/ (processing_dir),
// orbits/ (preciseOrbitDir), dem/dem.tif (dempath) and truth/. The options are those of
// testing/sim_options.h (s1sim --help lists them).
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/s1sim.h"
#include "testing/sim_options.h"

int main(int argc, char** argv)
{
    std::setlocale(LC_NUMERIC, "C");
    try {
        const s1sim::CommandLine cl = s1sim::parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
        if (cl.help) {
            std::fputs(s1sim::usage_text().c_str(), stdout);
            return 0;
        }
        if (cl.folder.empty()) {
            std::fputs(s1sim::usage_text().c_str(), stderr);
            return 2;
        }
        const s1sim::StackTruth t = s1sim::generate_stack(cl.config, cl.folder);
        std::printf("masterdata_dir  = %s\nprocessing_dir  = %s\npreciseOrbitDir = %s\ndempath         = %s\n"
                    "truth           = %s\n",
                    t.primary_dir.c_str(), t.secondary_dir.c_str(), t.orbit_dir.c_str(), t.dem_path.c_str(),
                    t.truth_dir.c_str());
        for (const s1sim::DateTruth& d : t.dates)
            std::printf("%s  Bperp %8.2f m  Bpar %7.2f m  %s\n", d.date.c_str(), d.bperp_m, d.bpar_m,
                        d.safe_path.c_str());
        if (std::fflush(stdout) != 0) throw std::runtime_error("writing the summary failed");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "s1sim: %s\n", e.what());
        return 1;
    }
}
