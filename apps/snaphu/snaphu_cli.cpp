/*
 * Command-line front end of the unwrapper: it parses the arguments into a SnaphuCommand, checks
 * that the phase and coherence files hold the same whole number of float32 lines, reads both, and
 * hands them to mcf_unwrap. Around the unwrapping, RunReport sends progress, the input-change
 * warnings and the network figures to the screen, standard error and an optional log. snaphu_main
 * ties the steps together in a fixed order: parse, then print help or run. It turns any
 * std::exception into a message on the error stream and exit status 1.
 */
#include "apps/snaphu/snaphu_cli.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <sys/stat.h>
#include <utility>

#include "apps/snaphu/mcf_unwrap.h"
#include "foundation/pending_files.h"
#include "foundation/proc_error.h"

namespace {

// Every file the program reads or writes holds float32 values.
constexpr const char* kFloatFormat = "FLOAT_DATA";

// Next argument after an option that takes a value.
const std::string& option_value(const std::vector<std::string>& args, size_t& k)
{
    // k is advanced onto the value so the caller's loop steps past it. With args {"-c"} and k = 0,
    // k + 1 = 1 is not below the size, so it throws instead of reading past the end.
    if (k + 1 >= args.size()) throw_proc_error("option %s needs a value", args[k].c_str());
    return args[++k];
}

// An empty target means "not given yet", which the required-option checks after parsing rely on.
// Accepting an empty value would let the option be given a second time and would make a given
// option look absent.
void set_once(std::string& target, const std::string& value, const char* option)
{
    if (!target.empty()) throw_proc_error("option %s given twice", option);
    if (value.empty()) throw_proc_error("option %s needs a non-empty value", option);
    target = value;
}

// -C "KEY VALUE": only the file formats can be set, and only to float32.
void check_config_line(const std::string& line)
{
    // Only two words are read, and a third one makes the line fail. The setting is checked and
    // never stored, since float32 is the only format read or written. "INFILEFORMAT FLOAT_DATA"
    // passes; a bare "INFILEFORMAT" leaves value empty and fails.
    std::istringstream in(line);
    std::string key, value, extra;
    in >> key >> value;
    const bool known = key == "INFILEFORMAT" || key == "CORRFILEFORMAT" || key == "OUTFILEFORMAT";
    if (!known || value != kFloatFormat || (in >> extra))
        throw_proc_error("unsupported configuration \"%s\" (only INFILEFORMAT, CORRFILEFORMAT and OUTFILEFORMAT "
                         "with FLOAT_DATA are accepted)", line.c_str());
}

std::uint32_t parse_line_length(const std::string& text)
{
    // Digits only, so signs and leading spaces that stoul would take are refused. At most nine
    // digits keeps the value below 10^9, so stoul cannot overflow and the cast to 32 bits loses
    // nothing. "0" passes this test and is caught just below.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        throw_proc_error("line length \"%s\" is not a positive whole number", text.c_str());
    const unsigned long value = std::stoul(text);
    if (value == 0) throw_proc_error("line length \"%s\" is not a positive whole number", text.c_str());
    return static_cast<std::uint32_t>(value);
}

std::uint64_t file_bytes(const std::string& path, const char* role)
{
    // Directories and other non-regular files are refused here. The returned size is what the line
    // count is derived from, before anything is read.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        throw_proc_error("%s file \"%s\" does not exist or is not a file", role, path.c_str());
    return static_cast<std::uint64_t>(st.st_size);
}

matrix<real4> read_float_file(const std::string& path, std::uint32_t lines, std::uint32_t pixels)
{
    matrix<real4> m(lines, pixels);
    // The unique_ptr closes the file also when the short-read error below throws.
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!f) throw_proc_error("can not open \"%s\" for reading", path.c_str());
    // The whole matrix is read as one block starting at m[0]. A file shorter than lines x pixels
    // values fails here.
    if (std::fread(m[0], sizeof(real4), m.size(), f.get()) != m.size())
        throw_proc_error("can not read %u x %u float32 values from \"%s\"", lines, pixels, path.c_str());
    return m;
}

void write_float_file(const std::string& path, const matrix<real4>& m)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw_proc_error("can not create \"%s\"", path.c_str());
    // fclose runs before the check, so the file is closed even when fwrite failed. Its own failure
    // is reported too, since buffered data is flushed there.
    const bool written = std::fwrite(m[0], sizeof(real4), m.size(), f) == m.size();
    if (std::fclose(f) != 0 || !written) throw_proc_error("can not write \"%s\"", path.c_str());
}

// Progress lines to the screen (with -v) and to the log file (with -l); warnings about
// input that was changed to standard error, with or without -v, and to the log file.
class RunReport {
public:
    // Without -v, screen_ stays null and progress lines go only to the log. The log is truncated
    // on open, and its path is kept for the error message in close().
    RunReport(const SnaphuCommand& command, std::ostream& screen, std::ostream& warnings)
        : screen_(command.verbose ? &screen : nullptr), warnings_(warnings)
    {
        if (command.log_path.empty()) return;
        log_.open(command.log_path, std::ios::out | std::ios::trunc);
        if (!log_) throw_proc_error("can not create the log file \"%s\"", command.log_path.c_str());
        log_path_ = command.log_path;
    }
    void line(const std::string& text)
    {
        if (screen_) *screen_ << text << '\n' << std::flush;
        // The log is not flushed per line, so its write errors only show at close().
        if (log_.is_open()) log_ << text << '\n';
    }
    void warning(const std::string& text)
    {
        // Warnings are flushed at once and do not depend on -v.
        warnings_ << text << '\n' << std::flush;
        if (log_.is_open()) log_ << text << '\n';
    }
    void close()
    {
        // This is the only place a failed log write is reported. When a run throws before close(),
        // the ofstream closes silently on destruction.
        if (!log_.is_open()) return;
        log_.close();
        if (!log_) throw_proc_error("can not write the log file \"%s\"", log_path_.c_str());
    }

private:
    std::ostream* screen_;
    std::ostream& warnings_;
    std::ofstream log_;
    std::string log_path_;
};

double seconds_since(std::chrono::steady_clock::time_point start)
{
    // A steady clock, so the elapsed seconds are not disturbed by changes of the wall clock.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

SnaphuCommand parse_snaphu_command(const std::vector<std::string>& args)
{
    SnaphuCommand cmd;
    // Help is only recognised as the sole argument. Among other arguments, "--help" starts with
    // '-' and is refused as an unknown option.
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        cmd.help = true;
        return cmd;
    }
    bool deformation = false;
    bool seen_init = false, seen_verbose = false;
    std::vector<std::string> positional;
    // Options and positionals may come in any order. A lone "-" counts as an unknown option, while
    // an empty argument counts as a positional.
    for (size_t k = 0; k < args.size(); ++k) {
        const std::string& a = args[k];
        if (a == "-d") {
            if (deformation) throw_proc_error("option -d given twice");
            deformation = true;
        } else if (a == "-i") {
            if (seen_init) throw_proc_error("option -i given twice");
            seen_init = cmd.init_only = true;
        } else if (a == "-v") {
            if (seen_verbose) throw_proc_error("option -v given twice");
            seen_verbose = cmd.verbose = true;
        } else if (a == "-C") {
            check_config_line(option_value(args, k));
        } else if (a == "-c") {
            set_once(cmd.coherence_path, option_value(args, k), "-c");
        } else if (a == "-o") {
            set_once(cmd.output_path, option_value(args, k), "-o");
        } else if (a == "-l") {
            set_once(cmd.log_path, option_value(args, k), "-l");
        } else if (!a.empty() && a[0] == '-') {
            throw_proc_error("unknown option %s", a.c_str());
        } else {
            positional.push_back(a);
        }
    }
    // For "-d phase.bin 1000 -c coh.bin -o out.bin" the positionals are {"phase.bin", "1000"}. The
    // count is checked before the required options, so its message comes first.
    if (positional.size() != 2)
        throw_proc_error("expected the wrapped phase file and the line length, got %zu arguments besides the options",
                         positional.size());
    if (positional[0].empty()) throw_proc_error("the wrapped phase file name is empty");
    cmd.phase_path = positional[0];
    cmd.line_length = parse_line_length(positional[1]);
    // The required options are checked only after the loop, because they may appear after the
    // positionals.
    if (!deformation) throw_proc_error("only deformation mode is supported: option -d is required");
    if (cmd.coherence_path.empty()) throw_proc_error("the coherence file (-c) is required");
    if (cmd.output_path.empty()) throw_proc_error("the output file (-o) is required");
    return cmd;
}

std::string snaphu_usage()
{
    return "usage: snaphu -d [-i] <wrapped phase file> <line length> -c <coherence file> -o <output file>\n"
           "              [-C \"INFILEFORMAT FLOAT_DATA\"] [-C \"CORRFILEFORMAT FLOAT_DATA\"]\n"
           "              [-C \"OUTFILEFORMAT FLOAT_DATA\"] [-v] [-l <log file>]\n"
           "\n"
           "Unwraps an interferogram's phase by minimum-cost flow: the residues of the wrapped\n"
           "phase are balanced by the flow of least total cost on the grid of pixel loops, with\n"
           "the cost of a phase correction between two pixels the loss of likelihood of their\n"
           "phase difference given their coherence and the wrapped difference, and the\n"
           "corrected phase differences are integrated; then each pixel takes the cycle nearest\n"
           "the phase its neighbours predict. The result is deterministic and\n"
           "every output pixel is its input plus a whole multiple of 2 pi.\n"
           "\n"
           "  -d      deformation mode (required; the only mode)\n"
           "  -i      initial solution only; the result is the same without -i (this program\n"
           "          has no iterative refinement stage after its initial solution)\n"
           "  <wrapped phase file>  raw little-endian float32 phase in radians, line by line\n"
           "  <line length>         pixels per line\n"
           "  -c      coherence (0..1) of every pixel, raw float32 of the same size\n"
           "  -o      output file, raw float32 unwrapped phase in radians; written under the name\n"
           "          with \".part\" appended and renamed when complete\n"
           "  -C      configuration line; only the three file formats above, as FLOAT_DATA\n"
           "  -v      progress on standard output\n"
           "  -l      log file of the run\n"
           "  --help  this text\n"
           "\n"
           "A pixel whose phase is not a number is left out (weight 0) and written as not a number.\n"
           "An infinite phase is refused, and so is a phase file without a single finite value.\n"
           "Phases beyond +-pi are wrapped into [-pi, pi] and the output is built on the wrapped\n"
           "values; coherence outside [0, 1] is clipped and coherence that is not a number is\n"
           "taken as 0; each of these, and the phases that are not a number, is counted in a\n"
           "warning on standard error (with or without -v) and on the log.\n"
           "Exit status 0 when the output was written, 1 otherwise (the reason on standard error).\n";
}

void run_snaphu(const SnaphuCommand& command, std::ostream& progress, std::ostream& warnings)
{
    const auto start = std::chrono::steady_clock::now();
    const std::uint32_t W = command.line_length;
    const std::uint64_t bytes = file_bytes(command.phase_path, "wrapped phase");
    // lineBytes is never zero, since the parsed line length is at least 1. For W = 1000 and a file
    // of 8,000,000 bytes, lineBytes is 4000 and H comes out as 2000.
    const std::uint64_t lineBytes = 4ull * W;
    if (bytes == 0 || bytes % lineBytes != 0)
        throw_proc_error("wrapped phase file \"%s\" holds %llu bytes, not whole lines of %u float32 values",
                         command.phase_path.c_str(), static_cast<unsigned long long>(bytes), W);
    const std::uint64_t cohBytes = file_bytes(command.coherence_path, "coherence");
    // The coherence must match the phase byte for byte, which gives both matrices the same shape
    // for mcf_unwrap.
    if (cohBytes != bytes)
        throw_proc_error("coherence file \"%s\" holds %llu bytes, the wrapped phase file %llu",
                         command.coherence_path.c_str(), static_cast<unsigned long long>(cohBytes),
                         static_cast<unsigned long long>(bytes));
    // Capping the pixel count below 2^31 also bounds H, so the narrowing cast below is exact.
    if (bytes / 4 >= (1ull << 31)) throw_proc_error("image of %llu pixels is too large", static_cast<unsigned long long>(bytes / 4));
    const std::uint32_t H = static_cast<std::uint32_t>(bytes / lineBytes);

    // The report is built only after the size checks, so an input that fails them neither creates
    // nor truncates the log file.
    RunReport report(command, progress, warnings);
    report.line(strfmt("snaphu: minimum-cost-flow unwrapping of %u lines x %u pixels", H, W));
    report.line("wrapped phase: " + command.phase_path);
    report.line("coherence:     " + command.coherence_path);
    matrix<real4> phase = read_float_file(command.phase_path, H, W);
    // A file without a single phase to unwrap is no interferogram (a failed or empty
    // product upstream): refuse it rather than write a result that is all not a number.
    if (std::none_of(phase[0], phase[0] + phase.size(), [](real4 v) { return std::isfinite(v); }))
        throw_proc_error("wrapped phase file \"%s\" holds no finite phase: all its %llu values are not a number or "
                         "infinite",
                         command.phase_path.c_str(), static_cast<unsigned long long>(phase.size()));
    // The coherence is read only after the phase passed the finite-value test, so a refused phase
    // file costs one read.
    matrix<real4> coherence = read_float_file(command.coherence_path, H, W);

    // Both matrices are moved in: the phase's memory holds the result, and neither local is usable
    // afterwards.
    const McfUnwrapResult result = mcf_unwrap(std::move(phase), std::move(coherence));
    // Each warning appears only when its count is nonzero. These warnings go to the warnings
    // stream and the log whether or not -v was given.
    if (result.stats.invalid_phases)
        report.warning(strfmt("warning: %lld phase values that are not a number were left out and written as not a "
                              "number",
                              static_cast<long long>(result.stats.invalid_phases)));
    if (result.stats.wrapped_phases)
        report.warning(strfmt("warning: %lld phase values beyond +-pi were wrapped into [-pi, pi]",
                           static_cast<long long>(result.stats.wrapped_phases)));
    if (result.stats.clipped_coherence)
        report.warning(strfmt("warning: %lld coherence values outside [0, 1] were clipped to it",
                           static_cast<long long>(result.stats.clipped_coherence)));
    if (result.stats.invalid_coherence)
        report.warning(strfmt("warning: %lld coherence values that are not a number were taken as 0",
                           static_cast<long long>(result.stats.invalid_coherence)));
    report.line(strfmt("residues: %lld, network: %lld nodes, %lld arcs", static_cast<long long>(result.stats.residues),
                       static_cast<long long>(result.stats.nodes), static_cast<long long>(result.stats.arcs)));
    report.line(strfmt("flow cost: %lld", static_cast<long long>(result.stats.flow_cost)));

    // The output is a work file its caller converts at once: renamed when whole, not synced.
    PendingFiles pending(Durability::Scratch);
    // Per the usage text, the output is written under its name with ".part" appended and takes its
    // final name on commit(), which runs only after write_float_file returned.
    write_float_file(pending.add(command.output_path), result.phase);
    pending.commit();
    report.line("output:        " + command.output_path);
    report.line(strfmt("done in %.2f s", seconds_since(start)));
    // The log is closed last, so the "done" line is in it. A failed log write still throws here,
    // after the output has been committed.
    report.close();
}

int snaphu_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& errors)
{
    SnaphuCommand command;
    try {
        // A parse error adds a hint to the help, which run errors do not get. The command stays
        // default-constructed when parsing throws, but it is not used then.
        command = parse_snaphu_command(args);
    } catch (const std::exception& e) {
        errors << "snaphu: " << e.what() << "\n" << "Try 'snaphu --help'.\n";
        return 1;
    }
    if (command.help) {
        out << snaphu_usage();
        return 0;
    }
    try {
        // Progress goes to out and warnings to errors. Every failure of the run ends as one
        // "snaphu: " line and status 1.
        run_snaphu(command, out, errors);
    } catch (const std::exception& e) {
        errors << "snaphu: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
