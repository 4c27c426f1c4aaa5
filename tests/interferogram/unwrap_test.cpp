/*
 * Tests snaphu_unwrap against a fake unwrapper that writes its argument vector, one per line, to
 * the file named by FAKE_UNWRAPPER_RECORD and misbehaves as FAKE_UNWRAPPER_BEHAVIOUR asks. The
 * fixture points outputIntfList_dir at a temporary folder, writes one pair's wrapped phase and
 * coherence there, and connects a recording hub to the ExternalUI. Each test runs the unwrapping,
 * then checks the recorded arguments, the appendShowText messages, the result raster, the mask and
 * the working folder. The cases cover the mask modes, failed runs, skipped pairs, broken results
 * that are redone, and an interrupted commit that is rolled back.
 */
#include "interferogram/unwrap.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

#include "foundation/external_ui.h"
#include "foundation/param_store.h"
#include "foundation/platform.h"
#include "tests/raster_test_io.h"
#include "tests/recording_hub.h"
#include "tests/tessellan_run.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;
using testsupport::file_bytes;
using testsupport::read_float;
using testsupport::write_float;

namespace {

// A 7 by 5 grid has 35 cells, so a whole float result is 35 * 4 = 140 bytes, which the failure
// reasons below quote.
constexpr int kW = 7, kH = 5;
const std::string kPair = "20200101-20200113";

// Splits on '\n' and keeps only pieces ended by a newline, so text after the last newline, or all
// of a text without one, is dropped.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(text.substr(start, nl - start));
    return out;
}

// A result folder with one pair: a wrapped phase and a coherence with a NaN and values
// on both sides of 0.5; the fake unwrapper stands in for the program.
class SnaphuUnwrap : public ::testing::Test {
protected:
    void SetUp() override
    {
        set_param("outputIntfList_dir", dir.path());
        fs::create_directory(pairDir);
        for (int r = 0; r < kH; ++r)
            for (int c = 0; c < kW; ++c) {
                // std::remainder wraps the phase plane into [-pi, pi], as a filtered interferogram
                // phase would be.
                phase[r][c] = static_cast<float>(std::remainder(0.9 * c + 0.4 * r, 2 * M_PI));
                // Coherence cycles through 0.0 to 0.9 by flat index mod 10, so each mask value is
                // predictable from its index against the 0.5 threshold.
                coh[r][c] = 0.1f * static_cast<float>((r * kW + c) % 10);
            }
        coh[2][3] = std::nanf("");
        write_float(pairDir + "/dint_filter.tif", phase);
        write_float(pairDir + "/coh_multi.tif", coh);
        // The fake records its arguments only when this is set; a missing record file therefore
        // shows that the program never started.
        setenv("FAKE_UNWRAPPER_RECORD", record.c_str(), 1);
        // A behaviour set by an earlier case or test must not leak into this one.
        unsetenv("FAKE_UNWRAPPER_BEHAVIOUR");
        // A fresh hub per test keeps the recorder's call list free of earlier runs.
        hub.reset(new ExternalUI);
        testsupport::connect_all(*hub, rec);
    }
    void TearDown() override { unsetenv("FAKE_UNWRAPPER_RECORD"); }

    bool unwrap(int mode) { return unwrap(mode, fake); }
    bool unwrap(int mode, const std::string& program)
    {
        const bool ok = snaphu_unwrap(kPair, 0.5, mode, hub.get(), program);
        // The recorder is flushed so that rec.calls holds every message the run emitted before
        // shown() reads it.
        rec.flush();
        return ok;
    }
    std::vector<std::string> shown() const
    {
        std::vector<std::string> out;
        // rfind with position 0 is a starts-with test; substr(15) drops the 15 characters of
        // "appendShowText ".
        for (const std::string& c : rec.calls)
            if (c.rfind("appendShowText ", 0) == 0) out.push_back(c.substr(15));
        return out;
    }
    // The fake adds 2 pi (index mod 3) to each value: the result holds exactly that.
    void expect_the_fakes_result()
    {
        const matrix<real4> result = read_float(pairDir + "/unwrap_pha.tif");
        ASSERT_EQ(result.lines(), static_cast<unsigned>(kH));
        ASSERT_EQ(result.pixels(), static_cast<unsigned>(kW));
        for (int r = 0; r < kH; ++r)
            for (int c = 0; c < kW; ++c)
                EXPECT_NEAR(result[r][c], phase[r][c] + 2 * M_PI * ((r * kW + c) % 3), 1e-5) << r << "," << c;
    }
    void expect_no_work_files()
    {
        // Passing runs and failing runs alike must remove the per-pair working folder under .Temp.
        EXPECT_FALSE(fs::exists(dir / (".Temp/" + kPair)));
    }

    testsupport::TempDir dir;
    const std::string pairDir = dir / kPair;
    const std::string record = dir / "record.txt";
    const std::string fake = testsupport::bin_dir() + "/fake_unwrapper";
    matrix<real4> phase{kH, kW}, coh{kH, kW};
    std::unique_ptr<ExternalUI> hub;
    testsupport::Recorder rec;
};

TEST_F(SnaphuUnwrap, RunsTheUnwrapperAndWritesItsOutputAsTheResult)
{
    ASSERT_TRUE(unwrap(1));
    expect_the_fakes_result();

    // Working folder (the program's own) and argument vector (no shell quoting).
    const std::string work = dir / (".Temp/" + kPair);
    // The first recorded line is the fake's working folder, then the arguments: "7" is the raster
    // width kW, and the coherence and output paths lie in the working folder.
    const std::vector<std::string> expected{fs::canonical(testsupport::bin_dir()).string(),
                                            "-d",
                                            work + "/dint_filter.in",
                                            "7",
                                            "-C",
                                            "INFILEFORMAT  FLOAT_DATA",
                                            "-C",
                                            "CORRFILEFORMAT FLOAT_DATA",
                                            "-C",
                                            "OUTFILEFORMAT FLOAT_DATA",
                                            "-c",
                                            work + "/coh_multi.in",
                                            "-o",
                                            work + "/dint_filter.out",
                                            "-v",
                                            "-l",
                                            pairDir + "/snaphu.log"};
    EXPECT_EQ(lines_of(file_bytes(record)), expected);

    // The mask: 1 where coherence >= 0.5 or NaN; never named on the command line.
    const std::string mask = file_bytes(pairDir + "/mask.bin");
    ASSERT_EQ(mask.size(), static_cast<size_t>(kW * kH));
    for (int r = 0; r < kH; ++r)
        for (int c = 0; c < kW; ++c) {
            // At (2,3) the coherence is NaN, which the mask treats as on; any other cell is on
            // when its index mod 10 is at least 5, meaning coherence 0.5 or more.
            const bool on = (r == 2 && c == 3) || (r * kW + c) % 10 >= 5;
            EXPECT_EQ(mask[r * kW + c], on ? 1 : 0) << r << "," << c;
        }

    EXPECT_TRUE(fs::exists(pairDir + "/snaphu.log"));
    expect_no_work_files();
    EXPECT_TRUE(is_hidden(dir / ".Temp"));
    EXPECT_EQ(shown(), (std::vector<std::string>{"unwrapping " + kPair, "sucessed   " + kPair}));
}

TEST_F(SnaphuUnwrap, MaskModesDecideTheInitialisationSwitchAndTheMask)
{
    // Mode 0: "-i", no mask.
    ASSERT_TRUE(unwrap(0));
    const std::vector<std::string> args = lines_of(file_bytes(record));
    ASSERT_GE(args.size(), 4u);
    EXPECT_EQ(args[1], "-d");
    // Mode 0 puts "-i" right after "-d", so the input file moves one place later.
    EXPECT_EQ(args[2], "-i");
    EXPECT_FALSE(fs::exists(pairDir + "/mask.bin"));

    // Mode 2 keeps an existing mask file.
    fs::remove(pairDir + "/unwrap_pha.tif");
    testsupport::write_bytes(pairDir + "/mask.bin", "own mask");
    ASSERT_TRUE(unwrap(2));
    EXPECT_EQ(file_bytes(pairDir + "/mask.bin"), "own mask");
    // With a mask kept, no "-i" is given, so the input file stays at index 2.
    EXPECT_EQ(lines_of(file_bytes(record))[2], dir / (".Temp/" + kPair + "/dint_filter.in"));

    // Mode 2 without a mask writes it as mode 1 does.
    fs::remove(pairDir + "/unwrap_pha.tif");
    fs::remove(pairDir + "/mask.bin");
    ASSERT_TRUE(unwrap(2));
    EXPECT_EQ(file_bytes(pairDir + "/mask.bin").size(), static_cast<size_t>(kW * kH));

    // The mask is written beside its place and put there whole: a link of its name is
    // replaced, the file it points to left as it was.
    fs::remove(pairDir + "/unwrap_pha.tif");
    fs::remove(pairDir + "/mask.bin");
    testsupport::write_bytes(dir / "elsewhere.txt", "the user's own file");
    // The mask name is a symlink to a user file; writing through it would overwrite that file.
    fs::create_symlink(dir / "elsewhere.txt", pairDir + "/mask.bin");
    ASSERT_TRUE(unwrap(1));
    EXPECT_EQ(file_bytes(dir / "elsewhere.txt"), "the user's own file");
    EXPECT_FALSE(fs::is_symlink(pairDir + "/mask.bin"));
    EXPECT_EQ(file_bytes(pairDir + "/mask.bin").size(), static_cast<size_t>(kW * kH));
}

TEST_F(SnaphuUnwrap, AFailedOrIncompleteRunLeavesNoResult)
{
    struct Case {
        const char* behaviour;
        const char* program;
        const char* reason;
    };
    // A null program means the fake. "short" delivers 136 bytes, one float short of 140, and the
    // missing program fails before any output exists.
    const Case cases[] = {
        {"short", nullptr, "holds 136 bytes, not 140"},
        {"fail", nullptr, "exit status 3: fake failure"},
        {"silent", nullptr, "holds 0 bytes"},
        {"", "/nonexistent/snaphu", "cannot start /nonexistent/snaphu"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        rec.calls.clear();
        setenv("FAKE_UNWRAPPER_BEHAVIOUR", c.behaviour, 1);
        EXPECT_FALSE(unwrap(1, c.program ? c.program : fake));
        EXPECT_FALSE(fs::exists(pairDir + "/unwrap_pha.tif"));
        expect_no_work_files();
        const std::vector<std::string> s = shown();
        // Three messages are expected: the start, "defeat" with the pair, and a line holding the
        // reason.
        ASSERT_EQ(s.size(), 3u);
        EXPECT_EQ(s[1], "defeat     " + kPair);
        EXPECT_NE(s[2].find(c.reason), std::string::npos) << s[2];
    }
    // The next attempt unwraps the pair.
    unsetenv("FAKE_UNWRAPPER_BEHAVIOUR");
    // A failed attempt leaves no result or work files behind that would block or skip the retry.
    EXPECT_TRUE(unwrap(1));
}

TEST_F(SnaphuUnwrap, SkipsAMissingPairAndAPairWithItsResult)
{
    // A pair folder absent under outputIntfList_dir is skipped and reported, and unwrap returns
    // false.
    set_param("outputIntfList_dir", dir / "elsewhere");
    EXPECT_FALSE(unwrap(1));
    set_param("outputIntfList_dir", dir.path());
    // An existing result makes the pair be reported as "exist", and the file is left byte for byte
    // unchanged.
    write_float(pairDir + "/unwrap_pha.tif", phase);
    const std::string earlier = file_bytes(pairDir + "/unwrap_pha.tif");
    EXPECT_FALSE(unwrap(1));
    EXPECT_EQ(shown(), (std::vector<std::string>{kPair + " Folder does not exist, skipped!", "exist      " + kPair}));
    EXPECT_FALSE(fs::exists(record)); // the unwrapper never ran
    EXPECT_FALSE(fs::exists(dir / ".Temp"));
    EXPECT_EQ(file_bytes(pairDir + "/unwrap_pha.tif"), earlier);
}

// A result a crash left emptied or cut short is no result: the pair is unwrapped again,
// and the log says why.
TEST_F(SnaphuUnwrap, AResultThatIsNotWholeIsUnwrappedAgain)
{
    const struct {
        const char* name;
        double keep;  // the part of the whole file left
        const char* why;
    } cases[] = {{"emptied", 0.0, "it is empty"}, {"cut short", 0.6, "it "}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rec.calls.clear();
        write_float(pairDir + "/unwrap_pha.tif", phase);
        fs::resize_file(pairDir + "/unwrap_pha.tif",
                        static_cast<std::uintmax_t>(c.keep * fs::file_size(pairDir + "/unwrap_pha.tif")));
        ASSERT_TRUE(unwrap(1));
        const std::vector<std::string> s = shown();
        ASSERT_EQ(s.size(), 3u);
        const std::string start = "broken     " + kPair + ": unwrap_pha.tif: " + c.why, end = ", unwrapped again";
        EXPECT_EQ(s[0].rfind(start, 0), 0u) << s[0];
        EXPECT_TRUE(s[0].size() > end.size() && s[0].compare(s[0].size() - end.size(), end.size(), end) == 0) << s[0];
        EXPECT_EQ(s[2], "sucessed   " + kPair);
        expect_the_fakes_result();
        expect_no_work_files();
    }
}

// A commit cut short by a kill in the pair folder (its journal left, a new phase that is
// no raster in place) is rolled back before the unwrapper's inputs are read, and said:
// the unwrapping runs on the earlier phase and coherence.
TEST_F(SnaphuUnwrap, ACommitCutShortInThePairFolderIsRolledBackFirst)
{
    const std::string cut = "a set whose commit was cut short";
    // This leaves the commit journal in the pair folder, with both rasters replaced by plain text
    // that is no raster.
    ASSERT_NO_FATAL_FAILURE(testsupport::kill_commit_midway(pairDir, {"dint_filter.tif", "coh_multi.tif"},
                                                            {{"dint_filter.tif", cut}, {"coh_multi.tif", cut}}));
    ASSERT_EQ(file_bytes(pairDir + "/dint_filter.tif"), cut);
    ASSERT_TRUE(unwrap(1));
    const std::vector<std::string> s = shown();
    ASSERT_FALSE(s.empty());
    // The rollback must be reported before anything else, which shows that it happens before the
    // unwrapper's inputs are read.
    EXPECT_EQ(s[0], "A commit cut short in " + pairDir +
                        " was rolled back; these files are as they were before it: dint_filter.tif, coh_multi.tif");
    expect_the_fakes_result();
}

TEST(CoherenceMask, RefusesAFolderItCannotWriteIn)
{
    testsupport::TempDir dir;
    matrix<real4> coh(2, 2);
    write_float(dir / "coh.tif", coh);
    // The folder "no" does not exist, so the mask file cannot be created and the exact error text
    // is raised.
    EXPECT_EQ(testsupport::error_text([&] { write_coherence_mask(dir / "coh.tif", dir / "no/mask.bin", 0.3); }),
              "binary file create  error !");
}

} // namespace
