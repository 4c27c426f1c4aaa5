#pragma once
// The command line of the s1sim tool: every option of SimConfig by name.
//
//   s1sim <folder> [options]   (options may also come before the folder)
//
// Options take effect from left to right, so a preset (--realistic, --burst-size real)
// comes before the options that change some of its values.
#include <string>
#include <vector>

#include "testing/s1sim.h"

namespace s1sim {

struct CommandLine {
    SimConfig config;
    std::string folder;  // empty when none was given
    bool help = false;   // --help or -h anywhere: nothing else is parsed
};

// Parses the arguments after the program name. Throws std::runtime_error naming the
// option for an unknown option, a missing or malformed value, or a second folder.
CommandLine parse_command_line(const std::vector<std::string>& args);

// The text --help prints: one entry per option.
std::string usage_text();

} // namespace s1sim
