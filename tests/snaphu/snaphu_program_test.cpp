// The snaphu program as Tessellan's unwrapping run starts it: the command line it
// builds, raw float32 files in and out, and refusals that leave no output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "apps/snaphu/snaphu_cli.h"
#include "foundation/platform.h"
#include "interferogram/unwrap.h"
#include "test_support.h"
#include "testing/noisy_phase.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;

void write_raw(const std::string& path, const matrix<real4>& m)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(m[0]), static_cast<std::streamsize>(sizeof(real4) * m.size()));
    ASSERT_TRUE(out.good()) << path;
}

bool exists(const std::string& path) { return std::filesystem::exists(path); }

struct Pair {
    testsupport::TempDir dir;
    std::string phase = dir / "dint_filter.in", coherence = dir / "coh_multi.in", output = dir / "dint_filter.out",
                log = dir / "snaphu.log";
    std::uint32_t lines = 90, pixels = 110;
    matrix<real4> truth, coh;

    // A noise-free bowl on a ramp with a decorrelated hole, whose residues the
    // unwrapper must balance inside the hole.
    Pair()
    {
        truth = phasesim::phase_sum(phasesim::phase_ramp(lines, pixels, 0.6, -0.9), phasesim::phase_bowl(lines, pixels, 45.0, 16.0));
        coh = matrix<real4>(lines, pixels);
        coh.fill(1.0f);
        phasesim::decorrelate_patch(coh, 30, 55, 60, 85);
        write_raw(phase, phasesim::noisy_wrapped(truth, coh, 1, 9));
        write_raw(coherence, coh);
    }

    // The argument vector the unwrapping run builds, with or without "-i".
    std::vector<std::string> command(bool initOnly) const
    {
        const UnwrapMaskMode mode = initOnly ? UnwrapMaskMode::InitialisationOnly : UnwrapMaskMode::Threshold;
        return snaphu_arguments(testsupport::bin_dir() + "/snaphu", static_cast<int>(mode), phase, static_cast<int>(pixels),
                                coherence, output, log);
    }
};

std::vector<float> read_raw(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<float> v(static_cast<size_t>(in.tellg()) / sizeof(float));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(sizeof(float) * v.size()));
    return v;
}

// Both forms of the command line unwrap the pair: outside the hole the output is the
// truth up to one multiple of 2 pi; the temporary file is gone and the log is there.
TEST(SnaphuProgram, UnwrapsWithTheCommandLineOfTheUnwrappingRun)
{
    for (bool initOnly : {true, false}) {
        SCOPED_TRACE(initOnly ? "-i" : "without -i");
        Pair p;
        const ProcessResult run = run_process(p.command(initOnly));
        ASSERT_TRUE(run.success()) << run.output;
        const std::vector<float> out = read_raw(p.output);
        ASSERT_EQ(out.size(), size_t(p.lines) * p.pixels);
        const double offset = static_cast<double>(out[0]) - p.truth(0, 0);
        EXPECT_NEAR(std::remainder(offset, kTwoPi), 0.0, 1e-4);
        double worst = 0;
        for (std::uint32_t i = 0; i < p.lines; ++i)
            for (std::uint32_t j = 0; j < p.pixels; ++j)
                if (p.coh(i, j) > 0) worst = std::max(worst, std::abs(out[i * p.pixels + j] - p.truth(i, j) - offset));
        EXPECT_LT(worst, 1e-3);
        EXPECT_FALSE(exists(p.output + ".part"));
        std::ifstream log(p.log);
        const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("residues"), std::string::npos) << text;
    }
}

// Phases far beyond +-pi are wrapped and coherence outside [0, 1] or not a number is
// clipped, each counted in a warning on the log; the run still succeeds.
TEST(SnaphuProgram, WarnsOnTheLogOfWrappedPhasesAndClippedCoherence)
{
    Pair p;
    matrix<real4> phase = phasesim::wrap(p.truth);
    phase(10, 20) = 1e10f;
    phase(70, 90) = -4e30f;
    matrix<real4> coh = p.coh;
    coh(5, 5) = NAN;
    coh(6, 6) = 1.5f;
    coh(7, 7) = -0.2f;
    coh(8, 8) = INFINITY;
    write_raw(p.phase, phase);
    write_raw(p.coherence, coh);
    const ProcessResult run = run_process(p.command(true));
    ASSERT_TRUE(run.success()) << run.output;
    EXPECT_EQ(read_raw(p.output).size(), size_t(p.lines) * p.pixels);
    std::ifstream log(p.log);
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    for (const char* warning : {"warning: 2 phase values beyond +-pi were wrapped into [-pi, pi]",
                                "warning: 3 coherence values outside [0, 1] were clipped to it",
                                "warning: 1 coherence values that are not a number were taken as 0"})
        EXPECT_NE(text.find(warning), std::string::npos) << warning << "\n" << text;
}

// The warnings about input that was changed go to standard error whether or not -v is
// given, the phases that are not a number counted among them; the run still succeeds
// and those phases stay not a number.
TEST(SnaphuProgram, WarnsOnStandardErrorWithAndWithoutVerbose)
{
    for (const bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "-v" : "without -v");
        Pair p;
        matrix<real4> phase = phasesim::wrap(p.truth);
        phase(10, 20) = 1e10f;
        phase(30, 40) = NAN;
        phase(31, 41) = NAN;
        phase(32, 42) = NAN;
        matrix<real4> coh = p.coh;
        coh(5, 5) = NAN;
        coh(6, 6) = 1.5f;
        write_raw(p.phase, phase);
        write_raw(p.coherence, coh);
        std::vector<std::string> args = p.command(false);
        args.erase(args.begin());  // the program's path
        if (!verbose) args.erase(std::find(args.begin(), args.end(), "-v"));
        std::ostringstream out, errors;
        ASSERT_EQ(snaphu_main(args, out, errors), 0) << errors.str();
        for (const char* warning :
             {"warning: 3 phase values that are not a number were left out and written as not a number\n",
              "warning: 1 phase values beyond +-pi were wrapped into [-pi, pi]\n",
              "warning: 1 coherence values outside [0, 1] were clipped to it\n",
              "warning: 1 coherence values that are not a number were taken as 0\n"})
            EXPECT_NE(errors.str().find(warning), std::string::npos) << warning << "\n" << errors.str();
        EXPECT_EQ(out.str().empty(), !verbose) << out.str();
        const std::vector<float> unwrapped = read_raw(p.output);
        ASSERT_EQ(unwrapped.size(), size_t(p.lines) * p.pixels);
        EXPECT_TRUE(std::isnan(unwrapped[30 * p.pixels + 40]));
    }
}

// Writes the pair's phase as not a number everywhere but `first` at the first pixel
// and `last` at the last.
void write_phase_of_nans(Pair& p, float first, float last)
{
    matrix<real4> phase(p.lines, p.pixels);
    phase.fill(NAN);
    phase(0, 0) = first;
    phase(p.lines - 1, p.pixels - 1) = last;
    write_raw(p.phase, phase);
}

// One phase that is a number is enough to unwrap: the run succeeds, that pixel comes
// out as its phase plus whole cycles and every other one as not a number, counted in
// the warning.
TEST(SnaphuProgram, UnwrapsAPhaseFileWithOneFiniteValue)
{
    Pair p;
    write_phase_of_nans(p, NAN, 2.5f);
    const ProcessResult run = run_process(p.command(false));
    ASSERT_TRUE(run.success()) << run.output;
    EXPECT_NE(run.output.find("warning: 9899 phase values that are not a number were left out and written as not a "
                              "number"),
              std::string::npos)
        << run.output;
    const std::vector<float> out = read_raw(p.output);
    ASSERT_EQ(out.size(), size_t(p.lines) * p.pixels);
    EXPECT_NEAR(std::remainder(out.back() - 2.5, kTwoPi), 0.0, 1e-5) << out.back();
    EXPECT_EQ(std::count_if(out.begin(), out.end(), [](float v) { return std::isnan(v); }), std::ptrdiff_t(out.size() - 1));
}

TEST(SnaphuProgram, HelpDescribesTheMethodAndInitOnly)
{
    const ProcessResult run = run_process({testsupport::bin_dir() + "/snaphu", "--help"});
    EXPECT_TRUE(run.success());
    EXPECT_NE(run.output.find("minimum-cost"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("-i"), std::string::npos) << run.output;
}

struct Refusal {
    const char* name;
    // Changes the valid argument vector (and may change the files) before the run.
    void (*spoil)(Pair&, std::vector<std::string>&);
    const char* message;   // part of what the program says on standard error
    std::string Pair::*named = nullptr;   // the file the message names, if it must
};

class SnaphuRefusal : public ::testing::TestWithParam<Refusal> {};

// Anything but the accepted command line and consistent files: a non-zero exit, a
// message naming the fault, and no output (final or temporary).
TEST_P(SnaphuRefusal, ExitsNonZeroWithAMessageAndNoOutput)
{
    const Refusal& r = GetParam();
    Pair p;
    std::vector<std::string> argv = p.command(false);
    r.spoil(p, argv);
    const ProcessResult run = run_process(argv);
    EXPECT_NE(run.exit_status, 0);
    EXPECT_NE(run.output.find(r.message), std::string::npos) << run.output;
    if (r.named) {
        EXPECT_NE(run.output.find("\"" + p.*r.named + "\""), std::string::npos) << run.output;
    }
    EXPECT_FALSE(exists(p.output));
    EXPECT_FALSE(exists(p.output + ".part"));
}

// Position of an argument in the vector (the valid one has each option once).
size_t at(const std::vector<std::string>& argv, const std::string& a)
{
    for (size_t k = 0; k < argv.size(); ++k)
        if (argv[k] == a) return k;
    return argv.size();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SnaphuRefusal,
    ::testing::Values(
        Refusal{"UnknownOption", [](Pair&, std::vector<std::string>& a) { a.push_back("-x"); }, "unknown option -x"},
        Refusal{"NoDeformationMode", [](Pair&, std::vector<std::string>& a) { a.erase(a.begin() + 1); }, "-d is required"},
        Refusal{"NoCoherence",
                [](Pair&, std::vector<std::string>& a) { a.erase(a.begin() + at(a, "-c"), a.begin() + at(a, "-c") + 2); },
                "coherence file (-c) is required"},
        Refusal{"OptionWithoutValue", [](Pair&, std::vector<std::string>& a) { a.push_back("-l"); }, "-l needs a value"},
        Refusal{"OtherFileFormat", [](Pair&, std::vector<std::string>& a) { a[at(a, "-C") + 1] = "INFILEFORMAT COMPLEX_DATA"; },
                "unsupported configuration"},
        Refusal{"ExtraArgument", [](Pair&, std::vector<std::string>& a) { a.push_back("stray"); }, "got 3 arguments"},
        Refusal{"LineLengthNotANumber", [](Pair& p, std::vector<std::string>& a) { a[at(a, std::to_string(p.pixels))] = "11O"; },
                "not a positive whole number"},
        Refusal{"LineLengthZero", [](Pair& p, std::vector<std::string>& a) { a[at(a, std::to_string(p.pixels))] = "0"; },
                "not a positive whole number"},
        Refusal{"PartialLines", [](Pair& p, std::vector<std::string>& a) { a[at(a, std::to_string(p.pixels))] = "111"; },
                "not whole lines"},
        // The phase file holds 90 lines of 110 float32 values: 39600 bytes.
        Refusal{"CoherenceSmallerThanPhase",
                [](Pair& p, std::vector<std::string>&) { std::filesystem::resize_file(p.coherence, 4 * p.pixels * (p.lines - 1)); },
                "holds 39160 bytes, the wrapped phase file 39600", &Pair::coherence},
        Refusal{"CoherenceLargerThanPhase",
                [](Pair& p, std::vector<std::string>&) { std::filesystem::resize_file(p.coherence, 4 * p.pixels * (p.lines + 1)); },
                "holds 40040 bytes, the wrapped phase file 39600", &Pair::coherence},
        Refusal{"CoherenceOneValueLarger",
                [](Pair& p, std::vector<std::string>&) { std::filesystem::resize_file(p.coherence, 4 * p.pixels * p.lines + 4); },
                "holds 39604 bytes, the wrapped phase file 39600", &Pair::coherence},
        Refusal{"MissingPhase", [](Pair& p, std::vector<std::string>&) { std::filesystem::remove(p.phase); }, "does not exist"},
        Refusal{"MissingCoherence", [](Pair& p, std::vector<std::string>&) { std::filesystem::remove(p.coherence); },
                "does not exist"},
        Refusal{"EmptyPhase", [](Pair& p, std::vector<std::string>&) { std::filesystem::resize_file(p.phase, 0); },
                "not whole lines"},
        Refusal{"InfinitePhase",
                [](Pair& p, std::vector<std::string>&) {
                    matrix<real4> phase = phasesim::wrap(p.truth);
                    phase(40, 50) = INFINITY;
                    write_raw(p.phase, phase);
                },
                "the phase at line 40, pixel 50 is infinite"},
        // 90 x 110 = 9900 phases, none of them finite.
        Refusal{"NoPhaseANumber", [](Pair& p, std::vector<std::string>&) { write_phase_of_nans(p, NAN, NAN); },
                "holds no finite phase: all its 9900 values are not a number or infinite", &Pair::phase},
        Refusal{"NoPhaseFinite", [](Pair& p, std::vector<std::string>&) { write_phase_of_nans(p, INFINITY, -INFINITY); },
                "holds no finite phase: all its 9900 values are not a number or infinite", &Pair::phase},
        Refusal{"LogNotCreatable", [](Pair& p, std::vector<std::string>& a) { a[at(a, p.log)] = p.dir / "no/such/folder/x.log"; },
                "can not create the log file"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

} // namespace
