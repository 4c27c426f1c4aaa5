#pragma once
// The project's baseline file "SystemOutputBasep.txt" in the primary folder: the
// acquisition dates chosen for processing, each with its perpendicular baseline (m)
// against the primary date. Written by the project manager (and rebuilt by the
// interferogram program), read by the others.
//
// Format: text, CR LF after every line; line 1 the header "Time Bperp"; then one line
// per date, "yyyyMMdd" + one blank + the baseline text; each date on one line at most;
// the file carries the hidden mark between writes.
#include <string>
#include <vector>

inline const char* baseline_file_name() { return "SystemOutputBasep.txt"; }

// One line of the file, as text.
struct BaselineEntry {
    std::string date;     // yyyyMMdd
    std::string baseline; // metres, as written
    friend bool operator==(const BaselineEntry& a, const BaselineEntry& b)
    {
        return a.date == b.date && a.baseline == b.baseline;
    }
};

// How the writer prints a baseline: "%.2f" (the project manager), or the shortest form
// of up to six significant digits (the interferogram program's rebuild).
enum class BaselineNotation { TwoDecimals, SixDigits };

// Replaces the file at `path` with the header and one line per date, in the given
// order; a date already written is left out (the first entry of a date wins). Throws
// ProcError when the lists differ in length, a date is not 8 digits, or the file cannot
// be written (see write_hidden_file); the file is then left as it was or not written.
void write_baseline_file(const std::string& path, const std::vector<std::string>& dates,
                         const std::vector<double>& baselines,
                         BaselineNotation notation = BaselineNotation::TwoDecimals);

// Which line of a date that stands on several lines is taken: the first (the readers of
// the processing), or the last one, at the place of the first (the baseline charts).
enum class BaselineDuplicates { FirstWins, LastWins };

// Reads the lines after the header: each is split at every single blank (two blanks
// in a row make an empty field); field 1 is the date and field 2 the baseline (empty
// when the line has no second field). Empty lines are skipped; of a date seen before,
// `duplicates` tells which line is kept. Accepts LF and CR LF. Returns false, `entries`
// untouched, when the file cannot be opened.
bool read_baseline_file(const std::string& path, std::vector<BaselineEntry>& entries,
                        BaselineDuplicates duplicates = BaselineDuplicates::FirstWins);
