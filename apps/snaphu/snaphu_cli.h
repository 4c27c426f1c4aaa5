#pragma once
// The command line of the `snaphu` unwrapper program, exactly as Tessellan's
// unwrapping run starts it:
//
//   snaphu -d [-i] <wrapped phase file> <line length>
//          -C "INFILEFORMAT  FLOAT_DATA" -C "CORRFILEFORMAT FLOAT_DATA"
//          -C "OUTFILEFORMAT FLOAT_DATA" -c <coherence file> -o <output file>
//          -v -l <log file>
//
// Files are raw little-endian float32, line by line. Anything else is refused with a
// message, before any file is touched.
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

struct SnaphuCommand {
    bool help = false;            // --help: print the usage and do nothing else
    bool init_only = false;       // -i: initial solution only (the result is the same)
    bool verbose = false;         // -v: progress on standard output (warnings go to
                                  //     standard error with or without it)
    std::string phase_path;       // wrapped phase (rad), float32
    std::uint32_t line_length = 0;
    std::string coherence_path;   // -c: coherence 0..1, float32, same size
    std::string output_path;      // -o: unwrapped phase (rad), float32
    std::string log_path;         // -l: run log; empty: none
};

// Parses the arguments after the program name. Throws ProcError naming the first
// argument that does not fit the command line above.
SnaphuCommand parse_snaphu_command(const std::vector<std::string>& args);

// The text --help prints.
std::string snaphu_usage();

// Runs one unwrapping: checks the file sizes, reads both inputs (a phase file without a
// single finite value is refused), unwraps, and writes the output under a temporary
// name that is renamed to the output path once it is complete. Progress goes to
// `progress` when the command asks for it (-v), and to the log file; warnings about
// input that was changed (phases wrapped or not a number, coherence clipped or taken
// as 0) go to `warnings` whatever the command asks, and to the log file. Throws
// ProcError on any failure; the output is then not written.
void run_snaphu(const SnaphuCommand& command, std::ostream& progress, std::ostream& warnings);

// The whole program: parse, run, report. Returns the exit status (0 done, 1 refused
// or failed, with the reason on `errors`).
int snaphu_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& errors);
