/*
 * Turns the program's argument list into a SimConfig, an output folder and a help flag, and builds
 * the matching usage text. One static table pairs each option's name and value placeholder with
 * its help text and a lambda that writes into the config. parse_command_line looks every argument
 * up in that table, and usage_text walks the same table, so the parser and the help text list the
 * same options. Values go through parse_list, parse_n or parse_int, each of which throws
 * std::runtime_error naming the option. Options are applied in argument order, so a later option
 * overwrites what an earlier preset set.
 */
#include "testing/sim_options.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <stdexcept>

namespace s1sim {

namespace {

// Splits text at every comma and parses each piece with strtod. Each piece must be non-empty and
// fully consumed, so "0,12.5" gives {0, 12.5}, while "1,,2" throws at the middle item.
std::vector<double> parse_list(const std::string& option, const std::string& text)
{
    std::vector<double> v;
    size_t pos = 0;
    // The <= lets the loop reach the empty piece after a trailing comma so that it is rejected.
    // For "1,", the comma is at 1, pos becomes 2 == size, and the empty item throws.
    while (pos <= text.size()) {
        const size_t comma = text.find(',', pos);
        const std::string item = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        char* end = nullptr;
        const double x = std::strtod(item.c_str(), &end);
        // strtod on an empty string consumes nothing and leaves end at the terminator, so
        // emptiness must be tested separately. The *end test rejects trailing text such as "1.5x".
        if (item.empty() || *end != '\0') throw std::runtime_error(option + ": bad number list: " + text);
        v.push_back(x);
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    return v;
}

// Wraps parse_list and also demands an exact count. For example, "--centre 38.9" throws "takes 2
// number(s)".
std::vector<double> parse_n(const std::string& option, const std::string& text, size_t n)
{
    std::vector<double> v = parse_list(option, text);
    if (v.size() != n) throw std::runtime_error(option + " takes " + std::to_string(n) + " number(s): " + text);
    return v;
}

// The whole text must be a base-10 integer within plus or minus one billion, so the cast to int
// below cannot overflow. A value such as "12.5" fails because '.' is left unparsed.
int parse_int(const std::string& option, const std::string& text)
{
    char* end = nullptr;
    const long x = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || x < -1000000000L || x > 1000000000L)
        throw std::runtime_error(option + ": bad integer: " + text);
    return static_cast<int>(x);
}

// One option: its name, the value it takes (empty: a switch), its help text and what it
// does to the configuration.
struct Option {
    // The exact argument that selects this option. It is also the first column of the usage text.
    const char* name;
    // Placeholder shown in the usage text. An empty string marks a switch, which consumes no
    // following argument.
    const char* value;
    const char* help;
    // Receives the option name so that parse errors can quote it. A switch receives an empty
    // value.
    std::function<void(SimConfig&, const std::string& name, const std::string& value)> apply;
};

// The table is a function-local static, built on first use and shared by the parser and
// usage_text. Its order is the order of the help lines.
const std::vector<Option>& options()
{
    using S = const std::string&;
    static const std::vector<Option> table = {
        // Size and time series.
        {"--dates", "N", "acquisitions (default 4)", [](SimConfig& c, S o, S v) { c.dates = parse_int(o, v); }},
        {"--interval", "DAYS", "days between acquisitions (default 12)",
         [](SimConfig& c, S o, S v) { c.interval_days = parse_int(o, v); }},
        {"--first-date", "YYYYMMDD", "date of the primary (default 20200511)",
         [](SimConfig& c, S, S v) { c.first_date = v; }},
        {"--bursts", "N", "bursts per subswath (default 3)", [](SimConfig& c, S o, S v) { c.bursts = parse_int(o, v); }},
        {"--lines", "N", "lines per burst (default 250)",
         [](SimConfig& c, S o, S v) { c.lines_per_burst = parse_int(o, v); }},
        {"--samples", "N", "samples per burst (default 1200)",
         [](SimConfig& c, S o, S v) { c.samples_per_burst = parse_int(o, v); }},
        {"--burst-size", "small|real",
         "real: full-size bursts (1500 x 25000, one per subswath unless --bursts follows), no truth rasters",
         [](SimConfig& c, S o, S v) {
             // "real" resets the burst dimensions at this point in the argument list, so a
             // --bursts given later still wins. "small" changes nothing and does not undo an
             // earlier "real".
             if (v == "real") c.use_real_burst_size();
             else if (v != "small") throw std::runtime_error(o + " takes small or real");
         }},
        {"--invalid", "LINES,SAMPLES", "invalid lines and samples at each burst edge (default 8,20)",
         [](SimConfig& c, S o, S v) {
             // The two doubles are truncated toward zero by the casts, so "8.7,20" gives 8 invalid
             // lines and 20 invalid samples.
             const std::vector<double> x = parse_n(o, v, 2);
             c.invalid_lines = static_cast<int>(x[0]);
             c.invalid_samples = static_cast<int>(x[1]);
         }},
        {"--centre", "LAT,LON", "scene centre, degrees (default 38.9,-116.6)",
         [](SimConfig& c, S o, S v) {
             const std::vector<double> x = parse_n(o, v, 2);
             c.centre_lat_deg = x[0];
             c.centre_lon_deg = x[1];
         }},
        {"--ascending", "", "an ascending pass (default descending)", [](SimConfig& c, S, S) { c.ascending = true; }},
        // Realism.
        {"--realistic", "",
         "every realism option below at its real-data value (later options still change them)",
         [](SimConfig& c, S, S) { c.use_realistic(); }},
        {"--incidence", "real|adjoining",
         "IW1 and IW3 at their real incidence as far as an 8 % overlap with IW2 allows (default), or adjoining IW2",
         [](SimConfig& c, S o, S v) {
             // The value is checked before the assignment, so a bad value leaves the config
             // unchanged and throws.
             if (v != "real" && v != "adjoining") throw std::runtime_error(o + " takes real or adjoining");
             c.real_incidence = v == "real";
         }},
        {"--burst-jitter", "S", "burst starts up to S off the burst cycle (default 0.00025)",
         [](SimConfig& c, S o, S v) { c.burst_jitter_s = parse_n(o, v, 1)[0]; }},
        {"--grid-row-offset", "S", "geolocation-grid rows up to S off the burst starts (default 0.004)",
         [](SimConfig& c, S o, S v) { c.grid_row_offset_s = parse_n(o, v, 1)[0]; }},
        {"--annotation-orbit-error", "M", "annotation orbit off the precise orbit by up to M metres (default 0.15)",
         [](SimConfig& c, S o, S v) { c.annotation_orbit_error_m = parse_n(o, v, 1)[0]; }},
        {"--bperp", "B1,B2,...", "perpendicular baselines of the dates (m; the first is 0)",
         [](SimConfig& c, S o, S v) { c.bperp_m = parse_list(o, v); }},
        {"--bpar", "B1,B2,...", "parallel baselines of the dates (m; the first is 0)",
         [](SimConfig& c, S o, S v) { c.bpar_m = parse_list(o, v); }},
        {"--burst-sync", "T1,T2,...", "along-track shifts of the dates' acquisitions (s; the first is 0)",
         [](SimConfig& c, S o, S v) { c.burst_sync_s = parse_list(o, v); }},
        {"--doppler-centroid", "F1,F2,...", "data Doppler centroid of each date at IW2's mid range (Hz)",
         [](SimConfig& c, S o, S v) { c.doppler_centroid_hz = parse_list(o, v); }},
        {"--doppler-centroid-range", "HZ", "centroid variation across each subswath (default 28)",
         [](SimConfig& c, S o, S v) { c.doppler_centroid_range_hz = parse_n(o, v, 1)[0]; }},
        {"--timing-error", "T1,T2,...", "along-track timing errors of the dates (s)",
         [](SimConfig& c, S o, S v) { c.timing_error_s = parse_list(o, v); }},
        {"--timing-error-drift", "D1,D2,...",
         "drift of each date's along-track timing error along the track (s per s; each burst takes its own)",
         [](SimConfig& c, S o, S v) { c.timing_error_drift = parse_list(o, v); }},
        {"--range-timing-error", "T1,T2,...", "range timing errors of the dates (one-way s)",
         [](SimConfig& c, S o, S v) { c.range_timing_error_s = parse_list(o, v); }},
        {"--spectral-support", "own|primary",
         "each date's own range and azimuth spectrum (default), or the primary's for all",
         [](SimConfig& c, S o, S v) {
             // Checked before assigning, for the same reason as --incidence.
             if (v != "own" && v != "primary") throw std::runtime_error(o + " takes own or primary");
             c.own_spectral_support = v == "own";
         }},
        {"--coherence", "MIN,MAX", "coherence range (default 1,1: no noise)",
         [](SimConfig& c, S o, S v) {
             // MIN and MAX are stored in the order given.
             const std::vector<double> x = parse_n(o, v, 2);
             c.coherence_min = x[0];
             c.coherence_max = x[1];
         }},
        {"--temporal-decorrelation", "DAYS", "coherence falls as exp(-dt / DAYS) (default 0: none)",
         [](SimConfig& c, S o, S v) { c.temporal_decorrelation_days = parse_n(o, v, 1)[0]; }},
        {"--relief", "M", "height of the smooth relief (default 600)",
         [](SimConfig& c, S o, S v) { c.relief_m = parse_n(o, v, 1)[0]; }},
        {"--base-height", "M", "height the relief stands on (default 1200)",
         [](SimConfig& c, S o, S v) { c.base_height_m = parse_n(o, v, 1)[0]; }},
        {"--terrain-texture", "M", "terrain undulations 650 m to 2.2 km long of about M metres (default 0)",
         [](SimConfig& c, S o, S v) { c.terrain_texture_m = parse_n(o, v, 1)[0]; }},
        {"--reflectivity-from-incidence", "", "brightness follows the local incidence on the terrain",
         [](SimConfig& c, S, S) { c.reflectivity_from_incidence = true; }},
        {"--amplitude-bands", "PERIOD,CONTRAST",
         "bright bands across the track every PERIOD s of azimuth time, amplitude 1 +- CONTRAST (default 0: none)",
         [](SimConfig& c, S o, S v) {
             // PERIOD is in seconds of azimuth time. CONTRAST sets the band amplitude to 1 plus or
             // minus CONTRAST.
             const std::vector<double> x = parse_n(o, v, 2);
             c.amplitude_band_period_s = x[0];
             c.amplitude_band_contrast = x[1];
         }},
        {"--dem-geoid-heights", "", "the DEM holds heights above the EGM96 geoid (process with the geoid correction)",
         [](SimConfig& c, S, S) { c.dem_geoid_heights = true; }},
        {"--dem-posting", "ARCSEC", "DEM posting: 3 (default) or 1 arc-second",
         [](SimConfig& c, S o, S v) { c.dem_posting_arcsec = parse_int(o, v); }},
        {"--dem-error", "M", "smooth DEM error field of M metres rms (default 0)",
         [](SimConfig& c, S o, S v) { c.dem_error_rms_m = parse_n(o, v, 1)[0]; }},
        {"--dem-shift", "ROWS,COLS", "DEM written ROWS posts south and COLS east of the terrain (default 0,0)",
         [](SimConfig& c, S o, S v) {
             // Like --invalid, both values are truncated to int.
             const std::vector<double> x = parse_n(o, v, 2);
             c.dem_shift_rows = static_cast<int>(x[0]);
             c.dem_shift_cols = static_cast<int>(x[1]);
         }},
        {"--dem-voids", "", "put voids (-32768) into the DEM", [](SimConfig& c, S, S) { c.dem_voids = true; }},
        // Signal and output.
        {"--velocity", "V", "peak line-of-sight velocity (m/year, positive = range increase; default 0.04)",
         [](SimConfig& c, S o, S v) { c.los_velocity_m_per_year = parse_n(o, v, 1)[0]; }},
        {"--bowl-sigma", "M", "width (sigma) of the deformation bowl (default 1500)",
         [](SimConfig& c, S o, S v) { c.bowl_sigma_m = parse_n(o, v, 1)[0]; }},
        {"--kernel-taps", "N", "taps of the generator's interpolation kernel (default 16)",
         [](SimConfig& c, S o, S v) { c.kernel_taps = parse_int(o, v); }},
        {"--seed", "N", "random seed (default 1)",
         [](SimConfig& c, S o, S v) {
             const int seed = parse_int(o, v);
             // parse_int accepts values down to minus one billion. Rejecting negatives here keeps
             // the cast to std::uint32_t value-preserving, because 0 to one billion fits.
             if (seed < 0) throw std::runtime_error(o + " takes a number from 0");
             c.seed = static_cast<std::uint32_t>(seed);
         }},
        {"--zip", "", "also write zip archives of the SAFE folders", [](SimConfig& c, S, S) { c.write_zip = true; }},
        {"--vh", "", "also write VH files (dual polarisation)", [](SimConfig& c, S, S) { c.write_vh = true; }},
        {"--no-slc", "", "metadata, orbits and DEM only", [](SimConfig& c, S, S) { c.write_slc = false; }},
        {"--no-truth-rasters", "", "truth.txt only", [](SimConfig& c, S, S) { c.write_truth_rasters = false; }},
    };
    // A reference to the static, so callers never copy the table.
    return table;
}

} // namespace

// In a first pass, a help flag anywhere returns at once with the default config and possibly no
// folder. This way a bad option elsewhere cannot throw before help is shown.
CommandLine parse_command_line(const std::vector<std::string>& args)
{
    CommandLine cl;
    for (const std::string& a : args)
        if (a == "--help" || a == "-h") {
            cl.help = true;
            return cl;
        }
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Any argument that is empty or does not start with '-' is taken as the folder, wherever
        // it appears among the options.
        if (a.empty() || a[0] != '-') {
            if (!cl.folder.empty()) throw std::runtime_error("more than one folder: " + cl.folder + " and " + a);
            cl.folder = a;
            continue;
        }
        const Option* found = nullptr;
        // An exact, linear match; there is no "--name=value" form. If two entries shared a name,
        // the later one would be used.
        for (const Option& o : options())
            if (a == o.name) found = &o;
        if (!found) throw std::runtime_error("unknown option " + a);
        std::string value;
        // A non-empty placeholder means the option takes the next argument as its value.
        if (*found->value) {
            if (i + 1 >= args.size()) throw std::runtime_error("missing value after " + a);
            // The value is taken by position, so a negative value such as "--centre -33,151" is
            // read as a value and not as an option.
            value = args[++i];
        }
        // Applied right away, which is what makes options take effect from left to right.
        found->apply(cl.config, a, value);
    }
    return cl;
}

// One line per table entry, then the hand-written --help line.
std::string usage_text()
{
    std::string text = "usage: s1sim <folder> [options]   (options may also come before the folder;\n"
                       "       they take effect from left to right)\n";
    for (const Option& o : options()) {
        std::string head = std::string("  ") + o.name + (*o.value ? std::string(" ") + o.value : std::string());
        // Pads the head to 34 characters, or at least two spaces past a longer head, so the help
        // texts start in one column. "  --dates N" has 11 characters and gets 23 spaces.
        head.resize(std::max<size_t>(head.size() + 2, 34), ' ');
        text += head + o.help + "\n";
    }
    // --help is not in the table because the first pass in parse_command_line handles it. Its
    // padding is therefore written out by hand.
    text += "  --help                          this text\n";
    return text;
}

} // namespace s1sim
