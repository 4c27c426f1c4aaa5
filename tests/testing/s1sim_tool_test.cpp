// The s1sim command line: --help anywhere prints the options on standard output and
// ends with 0; options may come before the folder; an unknown option or a missing
// folder is refused with a non-zero exit and nothing written.
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/test_support.h"

// Passed to posix_spawn so the tool runs with the test's environment.
extern char** environ;

namespace {

// exit_code stays -1 when the tool could not be started or did not exit normally.
struct ToolRun {
    int exit_code = -1;
    std::string out, err;
};

std::string text_of(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs bin/s1sim with `args` (an argument vector, no shell), capturing its output.
ToolRun s1sim(const testsupport::TempDir& scratch, std::vector<std::string> args)
{
    const std::string exe = testsupport::bin_dir() + "/s1sim";
    args.insert(args.begin(), exe);
    std::vector<char*> argv;
    // The pointers refer into `args`, a by-value copy that outlives the spawn.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string out = scratch / "stdout.txt", err = scratch / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output and error go to files in scratch, truncated on each run so a run reads only
    // its own output.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ToolRun r;
    if (rc != 0) {
        r.err = "can not start " + exe + " (build the s1sim target)";
        return r;
    }
    int status = 0;
    // Only a normal exit sets the code; a run ended by a signal keeps -1.
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    r.out = text_of(out);
    r.err = text_of(err);
    return r;
}

TEST(SimTool, HelpOptionsFirstAndRefusals)
{
    testsupport::TempDir scratch;
    const std::string stack = scratch / "stack";

    // --help comes after both an option and the folder, and still only prints help.
    ToolRun help = s1sim(scratch, {stack, "--dates", "2", "--help"});
    EXPECT_EQ(help.exit_code, 0) << help.err;
    EXPECT_NE(help.out.find("--realistic"), std::string::npos) << help.out;
    EXPECT_FALSE(std::filesystem::exists(stack)) << "--help must not write a stack";

    // An unknown option exits with 1; a missing folder (next run) exits with 2.
    ToolRun unknown = s1sim(scratch, {stack, "--colour", "red"});
    EXPECT_EQ(unknown.exit_code, 1);
    EXPECT_NE(unknown.err.find("unknown option --colour"), std::string::npos) << unknown.err;
    ToolRun no_folder = s1sim(scratch, {"--dates", "2"});
    EXPECT_EQ(no_folder.exit_code, 2);
    EXPECT_FALSE(std::filesystem::exists(stack));

    // Options come before the folder, which is the last argument.
    ToolRun made = s1sim(scratch, {"--dates", "2", "--lines", "100", "--samples", "200", "--bursts", "1", "--no-slc", stack});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    EXPECT_NE(made.out.find("masterdata_dir  = " + stack + "/primary"), std::string::npos) << made.out;
    // Two dates give one secondary product and two orbit files.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(stack + "/secondary"), {}), 1);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(stack + "/orbits"), {}), 2);
}

} // namespace
