// s1sim: writes a synthetic Sentinel-1 IW SLC stack with known truth into a folder.
//
//   s1sim <folder> [options]
//
// The folder then holds primary/ (masterdata_dir), secondary/ (processing_dir),
// orbits/ (preciseOrbitDir), dem/dem.tif (dempath) and truth/.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/s1sim.h"

namespace {

void usage(std::FILE* to)
{
    std::fprintf(to,
                 "usage: s1sim <folder> [options]   (options may also come before the folder)\n"
                 "  --dates N              acquisitions (default 4)\n"
                 "  --interval DAYS        days between acquisitions (default 12)\n"
                 "  --first-date YYYYMMDD  date of the primary (default 20200511)\n"
                 "  --bursts N             bursts per subswath (default 3)\n"
                 "  --lines N              lines per burst (default 250)\n"
                 "  --samples N            samples per burst (default 1200)\n"
                 "  --burst-size real      one full-size burst per subswath (1500 x 25000), no truth\n"
                 "                         rasters; --burst-size small keeps the default size\n"
                 "  --bperp B1,B2,...      perpendicular baselines of the dates (m; the first is 0)\n"
                 "  --timing-error T1,...  along-track timing errors of the dates (s)\n"
                 "  --velocity V           peak line-of-sight velocity (m/year, positive = range\n"
                 "                         increase; default 0.04, a subsiding bowl)\n"
                 "  --coherence MIN,MAX    coherence range (default 1,1: no noise)\n"
                 "  --dem-voids            put voids (-32768) into the DEM\n"
                 "  --zip                  also write zip archives of the SAFE folders\n"
                 "  --no-slc               metadata, orbits and DEM only\n"
                 "  --seed N               random seed (default 1)\n"
                 "  --help                 this text\n");
}

std::vector<double> parse_list(const std::string& text)
{
    std::vector<double> v;
    size_t pos = 0;
    while (pos <= text.size()) {
        const size_t comma = text.find(',', pos);
        const std::string item = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        char* end = nullptr;
        const double x = std::strtod(item.c_str(), &end);
        if (item.empty() || *end != '\0') throw std::runtime_error("bad number list: " + text);
        v.push_back(x);
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    return v;
}

int parse_int(const std::string& text)
{
    char* end = nullptr;
    const long x = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || x < -1000000000L || x > 1000000000L)
        throw std::runtime_error("bad integer: " + text);
    return static_cast<int>(x);
}

} // namespace

int main(int argc, char** argv)
{
    std::setlocale(LC_NUMERIC, "C");
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
            usage(stdout);
            return 0;
        }
    try {
        s1sim::SimConfig cfg;
        std::string folder;
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            auto next = [&]() -> std::string {
                if (i + 1 >= argc) throw std::runtime_error("missing value after " + a);
                return argv[++i];
            };
            if (a == "--dates") cfg.dates = parse_int(next());
            else if (a == "--interval") cfg.interval_days = parse_int(next());
            else if (a == "--first-date") cfg.first_date = next();
            else if (a == "--bursts") cfg.bursts = parse_int(next());
            else if (a == "--lines") cfg.lines_per_burst = parse_int(next());
            else if (a == "--samples") cfg.samples_per_burst = parse_int(next());
            else if (a == "--burst-size") {
                const std::string v = next();
                if (v == "real") cfg.use_real_burst_size();
                else if (v != "small") throw std::runtime_error("--burst-size takes small or real");
            } else if (a == "--bperp") cfg.bperp_m = parse_list(next());
            else if (a == "--timing-error") cfg.timing_error_s = parse_list(next());
            else if (a == "--velocity") {
                const std::vector<double> v = parse_list(next());
                if (v.size() != 1) throw std::runtime_error("--velocity takes one number");
                cfg.los_velocity_m_per_year = v[0];
            } else if (a == "--coherence") {
                const std::vector<double> c = parse_list(next());
                if (c.size() != 2) throw std::runtime_error("--coherence takes MIN,MAX");
                cfg.coherence_min = c[0];
                cfg.coherence_max = c[1];
            } else if (a == "--dem-voids") cfg.dem_voids = true;
            else if (a == "--zip") cfg.write_zip = true;
            else if (a == "--no-slc") cfg.write_slc = false;
            else if (a == "--seed") {
                const int seed = parse_int(next());
                if (seed < 0) throw std::runtime_error("--seed takes a number from 0");
                cfg.seed = static_cast<std::uint32_t>(seed);
            } else if (a.empty() || a[0] == '-') {
                usage(stderr);
                throw std::runtime_error("unknown option " + a);
            } else if (folder.empty()) folder = a;
            else throw std::runtime_error("more than one folder: " + folder + " and " + a);
        }
        if (folder.empty()) {
            usage(stderr);
            return 2;
        }
        const s1sim::StackTruth t = s1sim::generate_stack(cfg, folder);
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
