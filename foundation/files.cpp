/*
 * Lists folder entries through one helper that stats and sorts them, creates and checks folders,
 * and reads fixed-position fields from product names. It also splits text into fields and numbers,
 * and reads and writes small text files and raw binary matrices. Small text files are written
 * through write_hidden_file, which pairs a whole-file replacement with the platform layer's hidden
 * mark. Matrices are written through BinaryFileWriter, whose open, write and close calls come in
 * that order and report failures as ProcError. The text readers open in binary mode and read
 * numbers through the classic locale.
 */
#include "foundation/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <locale>
#include <memory>
#include <stdexcept>

#include "foundation/folder.h"
#include "foundation/pending_files.h"
#include "foundation/platform.h"
#include "foundation/proc_error.h"

namespace {

// Selects which entries entry_names keeps.
enum class EntryKind { file, folder };

// Names of the entries of one kind in `folder`, sorted by byte order; "." and "..",
// and the hidden-name list, left out. Symbolic links count as what they point to.
std::vector<std::string> entry_names(const std::string& folder, EntryKind kind)
{
    std::vector<std::string> names;
    // The closedir deleter closes the listing on every way out, including when stat or push_back
    // throws.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    if (!dir) return names;
    while (const dirent* e = readdir(dir.get())) {
        const std::string name = e->d_name;
        if (name == "." || name == ".." || is_hidden_list_name(name)) continue;
        struct stat st;
        // stat follows links. An entry removed between readdir and stat, or a dangling link, fails
        // here and is counted as neither kind.
        if (stat(path_join(folder, name).c_str(), &st) != 0) continue;
        const bool isFolder = S_ISDIR(st.st_mode);
        // Comparing the two booleans keeps folders for EntryKind::folder and every other kind of
        // entry (regular files, devices, sockets) for EntryKind::file.
        if ((kind == EntryKind::folder) == isFolder) names.push_back(name);
    }
    // The readdir order depends on the file system, so sorting makes every listing repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

bool is_folder(const std::string& path)
{
    struct stat st;
    // A failed stat counts as not a folder, so a missing path gives false just as a file does.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

void list_file_paths(const std::string& folder, std::vector<std::string>& out)
{
    for (const std::string& name : entry_names(folder, EntryKind::file)) out.push_back(path_join(folder, name));
}

void list_folder_names(const std::string& folder, std::vector<std::string>& out)
{
    const std::vector<std::string> names = entry_names(folder, EntryKind::folder);
    out.insert(out.end(), names.begin(), names.end());
    // Names already in out are sorted together with the new ones: out {"b"} plus sub-folders {"a",
    // "c"} gives {"a", "b", "c"}.
    std::sort(out.begin(), out.end());
}

void list_folder_paths(const std::string& folder, std::vector<std::string>& out)
{
    for (const std::string& name : entry_names(folder, EntryKind::folder)) out.push_back(path_join(folder, name));
}

bool file_exists(const std::string& path)
{
    struct stat st;
    // stat follows links, so a dangling link reads as missing.
    return !path.empty() && stat(path.c_str(), &st) == 0;
}

void make_dirs(const std::string& path, bool syncNames)
{
    if (path.empty()) return;
    // The search starts at index 1, so the leading '/' of an absolute path never yields an empty
    // level. "/a/b/c" gives the levels "/a", "/a/b" and "/a/b/c". For "a/b/" the levels are "a"
    // and "a/b", and the final "a/b/" is skipped below.
    for (size_t pos = path.find('/', 1); ; pos = path.find('/', pos + 1)) {
        const std::string level = pos == std::string::npos ? path : path.substr(0, pos);
        // A level ending in '/' comes from a doubled or trailing separator and names the same
        // folder as the level before it.
        if (!level.empty() && level.back() != '/' && !is_folder(level)) {
            if (mkdir(level.c_str(), 0777) == 0) {
                // The new folder's name is put on the disk, so that the files later
                // written into it and synced there are found after a power cut.
                const Folder parent = syncNames ? Folder::at_path(path_dirname(level)) : Folder();
                // When the parent cannot be opened, its descriptor is -1, so sync_to_disk fails
                // with EBADF and this throws as well.
                if (syncNames && !sync_to_disk(parent.fd()))
                    throw_proc_error("can not create folder %s: cannot write %s through to the disk: %s \n",
                                     level.c_str(), parent.path().c_str(), std::strerror(errno));
            } else if (!is_folder(level)) {
                // Reached only when mkdir failed and the level is still not a folder, so a folder
                // made by another process between the check and mkdir is accepted.
                throw_proc_error("can not create folder %s: %s \n", level.c_str(), std::strerror(errno));
            }
        }
        // Breaking here rather than in the loop condition lets the whole path be handled as the
        // last level.
        if (pos == std::string::npos) break;
    }
}

void require_folder(std::string keyName, std::string path)
{
    if (path.empty()) throw_proc_error("Please select the corresponding path of \"%s\"", keyName.c_str());
    // A folder that cannot be made is reported here rather than by the first write into it.
    if (!file_exists(path) && mkdir(path.c_str(), 0777) != 0 && !is_folder(path))
        throw_proc_error("can not create folder %s: %s \n", path.c_str(), std::strerror(errno));
}

void check_path(const std::string& key, const std::string& path)
{
    if (path.empty()) throw_proc_error("Please select the corresponding path of \"%s\"", key.c_str());
    // A path that names a file also fails here.
    if (!is_folder(path)) throw_proc_error("Path does not exist: \n%s", path.c_str());
}

std::string date_from_safe_path(const std::string& path)
{
    const std::string name = path_filename(path);
    // Names of 17 to 24 characters pass this check but give a date shorter than 8, which the check
    // below rejects. A 20-character name yields 3 characters and a ProcError.
    if (name.size() < 17) throw std::out_of_range("invalid string position");
    const std::string date = name.substr(17, 8);
    // The lambda takes unsigned char, so bytes above 127 reach isdigit as non-negative values.
    if (date.size() != 8 || !std::all_of(date.begin(), date.end(), [](unsigned char c) { return std::isdigit(c); }))
        throw_proc_error("no acquisition date yyyymmdd at position 18 of the product name %s \n", name.c_str());
    return date;
}

std::vector<std::string> sort_safe_by_start_time(const std::vector<std::string>& paths)
{
    std::vector<std::pair<int, std::string>> keyed;
    keyed.reserve(paths.size());
    for (const std::string& p : paths) {
        const std::string name = path_filename(p);
        if (name.size() < 26) throw std::out_of_range("invalid string position");
        // A name shorter than 32 characters gives a shorter hms. Missing fields count as 0, and
        // atoi also gives 0 for non-digits. "123456" gives 12*3600 + 34*60 + 56 = 45296 seconds.
        const std::string hms = name.substr(26, 6);
        const auto field = [&](size_t at) { return at < hms.size() ? std::atoi(hms.substr(at, 2).c_str()) : 0; };
        keyed.emplace_back(field(0) * 3600 + field(2) * 60 + field(4), p);
    }
    // stable_sort keeps the input order of paths with the same second of day.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> sorted;
    sorted.reserve(keyed.size());
    for (auto& k : keyed) sorted.push_back(std::move(k.second));
    return sorted;
}

void match_by_file_name(const std::vector<std::string>& first, const std::vector<std::string>& second,
                        std::vector<int>& firstIdx, std::vector<int>& secondIdx)
{
    // Every name of first is compared with every name of second, and every equal pair is kept.
    // With first {x} and second {x, x}, firstIdx gets {0, 0} and secondIdx gets {0, 1}. Both
    // outputs are appended to, not cleared.
    for (size_t i = 0; i < first.size(); ++i) {
        const std::string a = path_filename(first[i]);
        for (size_t j = 0; j < second.size(); ++j) {
            if (a == path_filename(second[j])) {
                firstIdx.push_back(static_cast<int>(i));
                secondIdx.push_back(static_cast<int>(j));
            }
        }
    }
}

// ---- text splitting -------------------------------------------------------------

namespace {

// All fields between separators, the last one included even when empty.
template <class IsSep>
std::vector<std::string> fields(const std::string& text, IsSep isSep)
{
    std::vector<std::string> out;
    std::string cur;
    // "a,,b" gives {"a", "", "b"}, "a," gives {"a", ""}, and "" gives {""}. The result is
    // therefore never empty.
    for (char ch : text) {
        if (isSep(ch)) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += ch;
        }
    }
    out.push_back(cur);
    return out;
}

template <class IsSep>
std::vector<std::string> split_fields(const std::string& text, IsSep isSep)
{
    std::vector<std::string> out = fields(text, isSep);
    // back() is valid because fields always returns at least one field. Only the last field is
    // dropped when empty: ",a" keeps {"", "a"}, while "" gives {}.
    if (out.back().empty()) out.pop_back();
    return out;
}

} // namespace

std::vector<std::string> split_at_char(const char* text, char separator)
{
    // The null test comes first because constructing a std::string from a null pointer is
    // undefined.
    if (!text) return {};
    return split_at_char(std::string(text), separator);
}

std::vector<std::string> split_at_char(const std::string& text, char separator)
{
    return split_fields(text, [separator](char c) { return c == separator; });
}

std::vector<std::string> split_path(const std::string& text)
{
    // The backslash counts too, so "a\b/c" splits into three fields.
    return split_fields(text, [](char c) { return c == '/' || c == '\\'; });
}

namespace {

// Every field converted by `convert`, the last one included even when empty.
template <class T, class Convert>
std::vector<T> split_numbers(const std::string& text, char separator, Convert convert)
{
    std::vector<T> out;
    for (const std::string& p : fields(text, [separator](char c) { return c == separator; }))
        out.push_back(convert(p.c_str()));
    return out;
}

} // namespace

std::vector<double> split_to_doubles(const char* text, char separator)
{
    if (!text) return {};
    return split_to_doubles(std::string(text), separator);
}

std::vector<double> split_to_doubles(const std::string& text, char separator)
{
    return split_numbers<double>(text, separator, [](const char* p) { return std::atof(p); });
}

std::vector<int> split_to_ints(const char* text, char separator)
{
    if (!text) return {};
    return split_to_ints(std::string(text), separator);
}

std::vector<int> split_to_ints(const std::string& text, char separator)
{
    return split_numbers<int>(text, separator, [](const char* p) { return std::atoi(p); });
}

// ---- small files ------------------------------------------------------------------

void write_hidden_file(const std::string& path, const std::string& content)
{
    const bool earlier = file_exists(path);
    if (earlier) clear_hidden(path);
    try {
        replace_file_contents(path, content);
    } catch (const ProcError&) {
        // The earlier file is in place as it was: so is its mark.
        if (earlier && file_exists(path)) {
            try {
                set_hidden(path);
            } catch (const ProcError&) {
                // The replacement's own failure is the one to report.
            }
        }
        throw;
    }
    set_hidden(path);
}

namespace {

// The next white-space separated word as a float, read as scanf's "%f" reads it:
// "nan" and "inf" (which the writers produce for such values) included. False at
// the end of the file or when the word does not start with a number.
bool next_float(std::istream& in, float& value)
{
    std::string word;
    // >> stops at white space. strtof then takes the longest numeric prefix, so "1.5abc" gives 1.5
    // and the rest of the word is dropped.
    if (!(in >> word)) return false;
    char* end = nullptr;
    const float v = std::strtof(word.c_str(), &end);
    if (end == word.c_str()) return false;
    value = v;
    return true;
}

std::ifstream open_text(const std::string& path)
{
    // Binary mode leaves the CR of CR LF lines in the stream, and >> skips it as white space.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw_proc_error("can not open file %s \n", path.c_str());
    // The classic locale keeps a user locale's digit grouping out of the integer reads.
    in.imbue(std::locale::classic());
    return in;
}

} // namespace

void write_offset_list(const std::string& path, const std::vector<double>& values, const std::vector<int>& counts)
{
    // The lengths are checked before anything is written, so a mismatched call leaves the earlier
    // file in place.
    if (values.size() != counts.size())
        throw_proc_error("offset list %s: %zu values but %zu counts \n", path.c_str(), values.size(), counts.size());
    std::string content;
    // For example, value 1.5 with count 3 gives the line "1.5000  3\r\n".
    for (size_t k = 0; k < values.size(); ++k) content += strfmt("%.4f  %d\r\n", values[k], counts[k]);
    write_hidden_file(path, content);
}

void read_offset_list(const std::string& path, std::vector<double>& values, std::vector<int>& counts)
{
    std::ifstream in = open_text(path);
    for (;;) {
        // Values pass through a float, so they are narrowed to float precision before being stored
        // as double.
        float value = 0;
        int count = 0;
        // When a value is read but its count is not, the value is dropped and reading stops.
        if (!next_float(in, value) || !(in >> count)) break;
        // A pair (0, 0) marks the end, so pairs written after such a pair are not read.
        if (value == 0 && count == 0) break;
        values.push_back(value);
        counts.push_back(count);
    }
}

void write_single_value(const std::string& path, float value)
{
    write_hidden_file(path, strfmt("%.4f ", static_cast<double>(value)));
}

float read_single_value(const std::string& path)
{
    std::ifstream in = open_text(path);
    float value = 0;
    // An empty file also gives 0, the same result as a stored 0.
    if (!next_float(in, value)) return 0;
    return value;
}

bool read_int_list(const std::string& path, std::vector<int>& out)
{
    std::ifstream in(path, std::ios::binary);
    // Unlike open_text, a file that cannot be opened gives false rather than an exception.
    if (!in) return false;
    in.imbue(std::locale::classic());
    int v = 0;
    while (in >> v && v != 0) out.push_back(v);
    // The test is on out as a whole: when out already held values, a file with no numbers does not
    // throw.
    if (out.empty()) throw_proc_error("No date found in file %s", path.c_str());
    return true;
}

bool check_pair_list(const std::vector<int>& dates)
{
    if (dates.empty()) throw ProcError("no date in list file \n");
    if (dates.size() % 2 != 0) throw ProcError(" dates in list file are not all in pairs \n");
    int lastBad = 0;
    for (size_t k = 0; k + 1 < dates.size(); k += 2)
        if (dates[k] >= dates[k + 1]) lastBad = static_cast<int>(k / 2) + 1;
    if (lastBad > 0) throw_proc_error("id= %d pair bad, master date should previous slave date\n", lastBad);
    return true;
}

namespace {

template <class T>
bool read_binary_values(const std::string& path, matrix<T>& m)
{
    // The shape of m sets how many values are read. Whenever this returns false, m is left as it
    // was.
    if (m.lines() == 0 || m.empty()) return false;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!f) return false;
    // Reading into tmp and swapping only on success leaves m untouched when the read comes up
    // short and throws. Values beyond lines x pixels in the file are ignored.
    matrix<T> tmp(m.lines(), m.pixels());
    const size_t got = std::fread(tmp.data(), sizeof(T), tmp.size(), f.get());
    if (got != tmp.size())
        throw_proc_error("binary file %s holds %zu of the %u x %u values to read \n", path.c_str(), got, m.lines(),
                         m.pixels());
    m.swap(tmp);
    return true;
}

template <class T>
bool write_binary_values(const std::string& path, const matrix<T>& m)
{
    BinaryFileWriter writer;
    if (!writer.open(path)) return false;
    writer.write(m);
    // close() checks fclose, which is where a failure to flush the buffered writes shows.
    writer.close();
    return true;
}

} // namespace

bool read_binary_matrix(const std::string& path, matrix<real8>& m) { return read_binary_values(path, m); }
bool read_binary_matrix(const std::string& path, matrix<real4>& m) { return read_binary_values(path, m); }
bool write_binary_matrix(const std::string& path, const matrix<real8>& m) { return write_binary_values(path, m); }
bool write_binary_matrix(const std::string& path, const matrix<real4>& m) { return write_binary_values(path, m); }

BinaryFileWriter::~BinaryFileWriter()
{
    // The result of fclose is not checked here. Only close() reports errors.
    if (file_) std::fclose(file_);
}

bool BinaryFileWriter::open(const std::string& path)
{
    // A previous file is closed first. If that close throws, the new file is not opened.
    close();
    file_ = std::fopen(path.c_str(), "wb");
    // path_ is set even when fopen fails, so later error messages name the file.
    path_ = path;
    return file_ != nullptr;
}

void BinaryFileWriter::write(const matrix<real4>& m, size_t count)
{
    // static_cast<size_t>(-1) means all values. Any other count above the size throws, and a count
    // of 0 writes nothing.
    if (count != static_cast<size_t>(-1) && count > m.size())
        throw_proc_error("binary file %s: %zu values to write from a matrix of %u \n", path_.c_str(), count, m.size());
    writeBytes(m.data(), sizeof(real4), count == static_cast<size_t>(-1) ? m.size() : count);
}

void BinaryFileWriter::write(const matrix<real8>& m, size_t count)
{
    if (count != static_cast<size_t>(-1) && count > m.size())
        throw_proc_error("binary file %s: %zu values to write from a matrix of %u \n", path_.c_str(), count, m.size());
    writeBytes(m.data(), sizeof(real8), count == static_cast<size_t>(-1) ? m.size() : count);
}

void BinaryFileWriter::writeBytes(const void* data, size_t size, size_t count)
{
    if (!file_) throw_proc_error("binary file %s is not open for writing \n", path_.c_str());
    // With a count of 0, fwrite is never called, so an empty matrix's data pointer is never
    // passed.
    if (count && std::fwrite(data, size, count, file_) != count)
        throw_proc_error("binary file %s write  error !\n", path_.c_str());
}

void BinaryFileWriter::close(bool startWriteback)
{
    if (!file_) return;
    // A failed flush leaves the error for fclose to report.
    if (startWriteback && std::fflush(file_) == 0)
        ::sync_file_range(fileno(file_), 0, 0, SYNC_FILE_RANGE_WRITE);
    const int closed = std::fclose(file_);
    // file_ is cleared before the throw, so neither the destructor nor a later close() closes the
    // stream again.
    file_ = nullptr;
    if (closed != 0) throw_proc_error("binary file %s write  error !\n", path_.c_str());
}

void append_log(const std::string& path, const std::string& text)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the caller's tm rather than shared static storage. tm_year counts from
    // 1900 and tm_mon from 0, which explains the additions below.
    localtime_r(&now, &local);
    const std::string line = strfmt("%d-%02d-%02d %02d:%02d:%02d  : ", local.tm_year + 1900, local.tm_mon + 1,
                                    local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec) +
                             text + "\r\n";
    // Each call opens, appends and closes the file, so every line reaches the file before the call
    // returns.
    std::FILE* f = std::fopen(path.c_str(), "ab");
    if (!f) return;
    // The write and close results are not checked, so logging never throws.
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
}
