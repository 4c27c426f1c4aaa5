// The s1sim command line: every option sets the field of the configuration it names, the
// help lists every option, presets apply from left to right, malformed values are
// refused, and --realistic turns every realism option on at a real-data value.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/sim_options.h"

namespace {

using s1sim::SimConfig;

// Case pairs a command line, without the output folder, with assertions on the configuration it
// must produce. The first argument doubles as the option name searched for in the help text.
struct Case {
    // The option name comes first, then its value if it takes one; a flag such as --zip is a
    // single element.
    std::vector<std::string> args;
    // Cases that capture `list` by reference rely on it outliving every call, which holds because
    // the loop runs inside this test.
    std::function<void(const SimConfig&)> check;
};

// Every case is parsed behind a leading "stack" argument, so the positional folder and each option
// are exercised together, one option at a time.
TEST(SimOptions, EveryOptionSetsItsFieldAndIsListedByHelp)
{
    // Expected result of every list option parsed from "0,1.5,-2.25": three elements in order,
    // including a zero and a negative. Exact equality is sound because all three values are exact
    // in binary.
    const std::vector<double> list = {0.0, 1.5, -2.25};
    const Case cases[] = {
        {{"--dates", "6"}, [](const SimConfig& c) { EXPECT_EQ(c.dates, 6); }},
        {{"--interval", "6"}, [](const SimConfig& c) { EXPECT_EQ(c.interval_days, 6); }},
        {{"--first-date", "20210102"}, [](const SimConfig& c) { EXPECT_EQ(c.first_date, "20210102"); }},
        {{"--bursts", "5"}, [](const SimConfig& c) { EXPECT_EQ(c.bursts, 5); }},
        {{"--lines", "321"}, [](const SimConfig& c) { EXPECT_EQ(c.lines_per_burst, 321); }},
        {{"--samples", "987"}, [](const SimConfig& c) { EXPECT_EQ(c.samples_per_burst, 987); }},
        {{"--burst-size", "real"},
         [](const SimConfig& c) {
             // The "real" preset sets both burst dimensions and also turns truth rasters off, so a
             // preset can touch fields beyond the ones its name suggests.
             EXPECT_EQ(c.lines_per_burst, 1500);
             EXPECT_EQ(c.samples_per_burst, 25000);
             EXPECT_FALSE(c.write_truth_rasters);
         }},
        {{"--invalid", "11,33"},
         [](const SimConfig& c) {
             // Two-value options split on the comma in order: "11,33" gives 11 invalid lines, then
             // 33 invalid samples.
             EXPECT_EQ(c.invalid_lines, 11);
             EXPECT_EQ(c.invalid_samples, 33);
         }},
        {{"--centre", "12.5,-3.25"},
         [](const SimConfig& c) {
             EXPECT_EQ(c.centre_lat_deg, 12.5);
             EXPECT_EQ(c.centre_lon_deg, -3.25);
         }},
        {{"--ascending"}, [](const SimConfig& c) { EXPECT_TRUE(c.ascending); }},
        {{"--incidence", "adjoining"}, [](const SimConfig& c) { EXPECT_FALSE(c.real_incidence); }},
        {{"--burst-jitter", "0.001"}, [](const SimConfig& c) { EXPECT_EQ(c.burst_jitter_s, 0.001); }},
        {{"--grid-row-offset", "0.002"}, [](const SimConfig& c) { EXPECT_EQ(c.grid_row_offset_s, 0.002); }},
        {{"--annotation-orbit-error", "0.5"}, [](const SimConfig& c) { EXPECT_EQ(c.annotation_orbit_error_m, 0.5); }},
        {{"--bperp", "0,1.5,-2.25"}, [&](const SimConfig& c) { EXPECT_EQ(c.bperp_m, list); }},
        {{"--bpar", "0,1.5,-2.25"}, [&](const SimConfig& c) { EXPECT_EQ(c.bpar_m, list); }},
        {{"--burst-sync", "0,1.5,-2.25"}, [&](const SimConfig& c) { EXPECT_EQ(c.burst_sync_s, list); }},
        {{"--doppler-centroid", "0,1.5,-2.25"}, [&](const SimConfig& c) { EXPECT_EQ(c.doppler_centroid_hz, list); }},
        {{"--doppler-centroid-range", "40"}, [](const SimConfig& c) { EXPECT_EQ(c.doppler_centroid_range_hz, 40); }},
        {{"--timing-error", "0,1.5,-2.25"}, [&](const SimConfig& c) { EXPECT_EQ(c.timing_error_s, list); }},
        {{"--timing-error-drift", "0,1.5,-2.25"}, [&](const SimConfig& c) { EXPECT_EQ(c.timing_error_drift, list); }},
        {{"--range-timing-error", "0,1.5,-2.25"}, [&](const SimConfig& c) { EXPECT_EQ(c.range_timing_error_s, list); }},
        {{"--spectral-support", "primary"}, [](const SimConfig& c) { EXPECT_FALSE(c.own_spectral_support); }},
        {{"--coherence", "0.3,0.8"},
         [](const SimConfig& c) {
             EXPECT_EQ(c.coherence_min, 0.3);
             EXPECT_EQ(c.coherence_max, 0.8);
         }},
        {{"--temporal-decorrelation", "90"}, [](const SimConfig& c) { EXPECT_EQ(c.temporal_decorrelation_days, 90); }},
        {{"--relief", "250"}, [](const SimConfig& c) { EXPECT_EQ(c.relief_m, 250); }},
        {{"--base-height", "15"}, [](const SimConfig& c) { EXPECT_EQ(c.base_height_m, 15); }},
        {{"--terrain-texture", "12"}, [](const SimConfig& c) { EXPECT_EQ(c.terrain_texture_m, 12); }},
        {{"--reflectivity-from-incidence"}, [](const SimConfig& c) { EXPECT_TRUE(c.reflectivity_from_incidence); }},
        {{"--amplitude-bands", "0.12,0.4"},
         [](const SimConfig& c) {
             EXPECT_EQ(c.amplitude_band_period_s, 0.12);
             EXPECT_EQ(c.amplitude_band_contrast, 0.4);
         }},
        {{"--dem-geoid-heights"}, [](const SimConfig& c) { EXPECT_TRUE(c.dem_geoid_heights); }},
        {{"--dem-posting", "1"}, [](const SimConfig& c) { EXPECT_EQ(c.dem_posting_arcsec, 1); }},
        {{"--dem-error", "3"}, [](const SimConfig& c) { EXPECT_EQ(c.dem_error_rms_m, 3); }},
        {{"--dem-shift", "2,-1"},
         [](const SimConfig& c) {
             EXPECT_EQ(c.dem_shift_rows, 2);
             EXPECT_EQ(c.dem_shift_cols, -1);
         }},
        {{"--dem-voids"}, [](const SimConfig& c) { EXPECT_TRUE(c.dem_voids); }},
        {{"--velocity", "-0.3"}, [](const SimConfig& c) { EXPECT_EQ(c.los_velocity_m_per_year, -0.3); }},
        {{"--bowl-sigma", "700"}, [](const SimConfig& c) { EXPECT_EQ(c.bowl_sigma_m, 700); }},
        {{"--kernel-taps", "8"}, [](const SimConfig& c) { EXPECT_EQ(c.kernel_taps, 8); }},
        {{"--seed", "7"}, [](const SimConfig& c) { EXPECT_EQ(c.seed, 7u); }},
        {{"--zip"}, [](const SimConfig& c) { EXPECT_TRUE(c.write_zip); }},
        {{"--vh"}, [](const SimConfig& c) { EXPECT_TRUE(c.write_vh); }},
        {{"--no-slc"}, [](const SimConfig& c) { EXPECT_FALSE(c.write_slc); }},
        {{"--no-truth-rasters"}, [](const SimConfig& c) { EXPECT_FALSE(c.write_truth_rasters); }},
    };
    // Each option must appear as two spaces, its name and a space. The trailing space stops
    // --timing-error from being found inside --timing-error-drift.
    const std::string help = s1sim::usage_text();
    for (const Case& cs : cases) {
        // Labels any failure with the option name, since all cases share one loop.
        SCOPED_TRACE(cs.args[0]);
        std::vector<std::string> args = cs.args;
        args.insert(args.begin(), "stack");
        const s1sim::CommandLine cl = s1sim::parse_command_line(args);
        EXPECT_EQ(cl.folder, "stack");
        // The same call also checks that options not named in the case do not stop parsing.
        cs.check(cl.config);
        EXPECT_NE(help.find("  " + cs.args[0] + " "), std::string::npos) << help;
    }
    // --help must set help without throwing, even though it comes after a valid option and before
    // an unknown one that the next test shows is refused. No folder is given here either.
    EXPECT_TRUE(s1sim::parse_command_line({"--dates", "2", "--help", "--colour"}).help);
}

// A preset overwrites fields when it is met, so later options win and earlier ones are lost.
TEST(SimOptions, PresetsApplyFromLeftToRightAndBadValuesAreRefused)
{
    // A preset then an option: the option wins; the option then the preset: the preset.
    EXPECT_EQ(s1sim::parse_command_line({"--realistic", "--coherence", "1,1"}).config.coherence_min, 1.0);
    // Because --realistic comes last, it writes coherence_min back below 1. Presets therefore
    // overwrite values the user has set, not just unset defaults.
    EXPECT_LT(s1sim::parse_command_line({"--coherence", "1,1", "--realistic"}).config.coherence_min, 1.0);
    // The burst-size preset does not fix the burst count, so a later --bursts 2 takes effect.
    EXPECT_EQ(s1sim::parse_command_line({"--burst-size", "real", "--bursts", "2"}).config.bursts, 2);

    // Each entry must throw: an unknown option, a missing value, a non-numeric value, one or three
    // comma values where two are needed, an empty list element, an unknown keyword, a negative
    // seed, and a second positional argument.
    const std::vector<std::vector<std::string>> refused = {
        {"--colour", "red"},       {"--dates"},           {"--dates", "two"},      {"--coherence", "0.5"},
        {"--dem-shift", "1,2,3"},  {"--amplitude-bands", "0.1"}, {"--bpar", "1,,2"},  {"--incidence", "low"},
        {"--burst-size", "huge"},
        {"--spectral-support", "x"}, {"--seed", "-1"},    {"one", "two"},
    };
    for (const auto& args : refused) {
        SCOPED_TRACE(args[0]);
        EXPECT_THROW(s1sim::parse_command_line(args), std::runtime_error);
    }
}

TEST(SimOptions, RealisticTurnsEveryRealismOptionOnAtARealDataValue)
{
    const SimConfig c = s1sim::parse_command_line({"--realistic"}).config;
    // A default-constructed SimConfig is the baseline that --realistic must leave unchanged for
    // size, dates and velocity.
    const SimConfig plain;
    // Size, dates and deformation are the user's.
    EXPECT_EQ(c.dates, plain.dates);
    EXPECT_EQ(c.lines_per_burst, plain.lines_per_burst);
    EXPECT_EQ(c.los_velocity_m_per_year, plain.los_velocity_m_per_year);

    EXPECT_TRUE(c.real_incidence);
    EXPECT_TRUE(c.own_spectral_support);
    EXPECT_TRUE(c.reflectivity_from_incidence);
    EXPECT_TRUE(c.dem_geoid_heights);  // SRTM-like heights above the geoid
    // Burst timing of real products: starts within a millisecond of the cycle, grid rows
    // within 10 ms of the bursts; annotation orbits off by centimetres to a metre.
    EXPECT_GT(c.burst_jitter_s, 0);
    // Both bounds are strict, so a zero jitter fails just as a full millisecond does.
    EXPECT_LT(c.burst_jitter_s, 1e-3);
    EXPECT_GT(c.grid_row_offset_s, 0);
    EXPECT_LT(c.grid_row_offset_s, 0.01);
    EXPECT_GE(c.annotation_orbit_error_m, 0.01);
    EXPECT_LE(c.annotation_orbit_error_m, 1.0);
    // Every secondary date of a 12-date stack has its own timing errors: along track
    // above 1e-3 and below 0.02 of a 2.06 ms line; in range between 1 and 10 cm (one-way
    // 1e-10 s is 3 cm), well below a tenth of a 2.3 m sample.
    ASSERT_GE(c.timing_error_s.size(), 12u);
    ASSERT_GE(c.range_timing_error_s.size(), 12u);
    // Starts at 1: index 0 is the primary date, whose timing error is not checked.
    for (size_t d = 1; d < 12; ++d) {
        SCOPED_TRACE(d);
        // 2.056e-3 s is the line time in these bounds: 1e-3 of it is 2.056e-6 s and 0.02 of it is
        // 4.112e-5 s.
        EXPECT_GT(std::fabs(c.timing_error_s[d]), 1e-3 * 2.056e-3);
        EXPECT_LT(std::fabs(c.timing_error_s[d]), 0.02 * 2.056e-3);
        // Range time is converted to metres with the speed of light, so the 0.01 to 0.1 m bounds
        // are roughly 3.3e-11 to 3.3e-10 s.
        EXPECT_GT(std::fabs(c.range_timing_error_s[d]) * 299792458.0, 0.01);
        EXPECT_LT(std::fabs(c.range_timing_error_s[d]) * 299792458.0, 0.1);
    }
    // Terrain texture of tens of metres; an SRTM-like DEM error of a few metres.
    EXPECT_GE(c.terrain_texture_m, 10);
    EXPECT_LE(c.terrain_texture_m, 50);
    EXPECT_GE(c.dem_error_rms_m, 2);
    EXPECT_LE(c.dem_error_rms_m, 10);
    // Coherence of arid terrain, decorrelating over months.
    EXPECT_GT(c.coherence_min, 0.3);
    // Minimum strictly below maximum: the preset must give a range of coherences, not a single
    // value.
    EXPECT_LT(c.coherence_min, c.coherence_max);
    EXPECT_LT(c.coherence_max, 1.0);
    // Inclusive bounds of 30 to 1000 days; a zero here would fail, so the preset must enable
    // temporal decorrelation.
    EXPECT_GE(c.temporal_decorrelation_days, 30);
    EXPECT_LE(c.temporal_decorrelation_days, 1000);
}

} // namespace
