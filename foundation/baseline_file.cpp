/*
 * Writes and reads the baseline file. The writer checks the lists and every date, builds the whole
 * text in memory and hands it over in one write_hidden_file call. The reader keeps a map from date
 * to slot in `entries`, so a repeated date either is dropped or overwrites the slot of its first
 * line.
 */
#include "foundation/baseline_file.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <set>

#include "foundation/files.h"
#include "foundation/platform.h"
#include "foundation/proc_error.h"

void write_baseline_file(const std::string& path, const std::vector<std::string>& dates,
                         const std::vector<double>& baselines, BaselineNotation notation)
{
    // Checked before anything is built, so mismatched lists leave the file untouched.
    if (dates.size() != baselines.size())
        throw_proc_error("baseline file %s: %zu dates but %zu baselines \n", path.c_str(), dates.size(),
                         baselines.size());
    std::string content = "Time Bperp\r\n";
    std::set<std::string> written;
    for (std::size_t k = 0; k < dates.size(); ++k) {
        const std::string& date = dates[k];
        // Each date is validated even when it repeats an earlier one. The cast to unsigned char
        // keeps isdigit's argument non-negative; a 7-character text or one holding a dash throws
        // here.
        if (date.size() != 8 || !std::all_of(date.begin(), date.end(), [](unsigned char c) { return std::isdigit(c); }))
            throw_proc_error("baseline file %s: \"%s\" is no date yyyyMMdd \n", path.c_str(), date.c_str());
        // insert reports false for a date already written, so its later baselines are skipped and
        // the first one stays.
        if (!written.insert(date).second) continue;
        // For a baseline of 123.4567, "%.2f" writes "123.46" and "%g" writes "123.457" (six
        // significant digits).
        const char* format = notation == BaselineNotation::TwoDecimals ? "%s %.2f\r\n" : "%s %g\r\n";
        content += strfmt(format, date.c_str(), baselines[k]);
    }
    // Reached only after every check above has passed, so a throw in the loop leaves the file as
    // it was.
    write_hidden_file(path, content);
}

bool read_baseline_file(const std::string& path, std::vector<BaselineEntry>& entries, BaselineDuplicates duplicates)
{
    std::ifstream in(path, std::ios::binary);
    // The function returns before `entries` is touched.
    if (!in) return false;
    std::string line;
    // The header line is read and discarded without being checked.
    read_text_line(in, line); // header
    std::map<std::string, std::size_t> seen;  // date -> its index in entries
    while (read_text_line(in, line)) {
        const std::vector<std::string> fields = split_at_char(line, ' ');
        // A line that begins with a blank has an empty first field and is skipped whole.
        if (fields.empty() || fields[0].empty()) continue;
        BaselineEntry entry{fields[0], fields.size() > 1 ? fields[1] : std::string()};
        const auto known = seen.find(entry.date);
        if (known == seen.end()) {
            // The slot is recorded as entries.size() before the push, which is the index the entry
            // takes. Entries already in the vector before the call are not looked up, so new lines
            // are appended after them.
            seen.emplace(entry.date, entries.size());
            entries.push_back(std::move(entry));
        } else if (duplicates == BaselineDuplicates::LastWins) {
            // The later line takes the first line's slot, so the order still follows each date's
            // first appearance.
            entries[known->second] = std::move(entry);
        }
    }
    return true;
}
