#pragma once
// Folders, path lists and small text files of the processing code: folder
// listings, SAFE product names, text splitting, the ESD offset list and
// single-value files, integer (pair) lists, raw double matrices and log lines.
//
// Paths are joined with '/'; names are cut after the last '/' or '\\'. Listings
// never show the hidden-name bookkeeping file of the platform layer.
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/matrix.h"

// ---- folders and paths ----------------------------------------------------------

// Appends folder + '/' + name for every entry of `folder` that is not a folder,
// hidden files included, ordered by name (byte order). A folder that cannot be
// listed adds nothing.
void list_file_paths(const std::string& folder, std::vector<std::string>& out);
// Appends the names of the sub-folders of `folder`, then sorts all of `out` by byte
// order.
void list_folder_names(const std::string& folder, std::vector<std::string>& out);
// Appends folder + '/' + name for every sub-folder of `folder`, ordered by name.
void list_folder_paths(const std::string& folder, std::vector<std::string>& out);

// True when the path exists (file or folder).
bool file_exists(const std::string& path);
// Creates every missing folder on the way to `path` (levels separated by '/').
// Each folder created is put on the disk with its name - unless `syncNames` is false, for
// a caller that puts the names on the disk with the first files it commits there
// (PendingFiles::addFolderToSync), beside its other work. Throws ProcError when a level
// cannot be created.
void make_dirs(const std::string& path, bool syncNames = true);
// Throws "Please select the corresponding path of \"<keyName>\"" when path is empty;
// otherwise creates the folder (last level only) when it does not exist, and throws
// "can not create folder <path>: <reason> \n" when it cannot.
void require_folder(std::string keyName, std::string path);
// Returns when `path` names an existing folder. Throws "Please select the corresponding
// path of \"<key>\"" when path is empty and "Path does not exist: \n<path>" when it
// names nothing or a file. Creates nothing (see require_folder for that).
void check_path(const std::string& key, const std::string& path);

// The acquisition date yyyymmdd: the 8 characters at offset 17 of the name after
// the last separator of a SAFE product path. Throws std::out_of_range("invalid
// string position") for a name shorter than 17 characters and ProcError when those
// characters are not 8 digits.
std::string date_from_safe_path(const std::string& path);
// The paths ordered by the sensing start time of day hhmmss at offset 26 of their
// names (ascending, equal keys keep their order). Throws std::out_of_range("invalid
// string position") for a name shorter than 26 characters.
std::vector<std::string> sort_safe_by_start_time(const std::vector<std::string>& paths);
// For every i of `first` and j of `second` (in order of i, then j) whose names
// after the last separator are equal, appends i to firstIdx and j to secondIdx.
void match_by_file_name(const std::vector<std::string>& first, const std::vector<std::string>& second,
                        std::vector<int>& firstIdx, std::vector<int>& secondIdx);

// ---- text splitting -------------------------------------------------------------

// Fields between separators: a leading separator or two in a row give empty
// fields; a last field is added only when not empty. A null text gives nothing.
std::vector<std::string> split_at_char(const char* text, char separator);
std::vector<std::string> split_at_char(const std::string& text, char separator);
// The same with '/' and '\\' both as separators.
std::vector<std::string> split_path(const std::string& text);
// Every field converted like atof; the last field is always converted, so a
// trailing separator or an empty text gives a final 0. A null text gives nothing.
std::vector<double> split_to_doubles(const char* text, char separator);
std::vector<double> split_to_doubles(const std::string& text, char separator);
// The same with atoi.
std::vector<int> split_to_ints(const char* text, char separator);
std::vector<int> split_to_ints(const std::string& text, char separator);

// ---- small files ------------------------------------------------------------------

// Replaces the file with `content` (written as is) and marks it hidden: the hidden
// mark is cleared before the file is replaced and set after, so a hidden file of an
// earlier run is replaced. The file is replaced whole and on the disk
// (replace_file_contents): a link of its name is replaced, never written through.
// Throws "can not create file %s \n" when the file cannot be created and
// "can not write file %s \n" when a write or the close fails.
void write_hidden_file(const std::string& path, const std::string& content);

// Offset list: one line "%.4f  %d" + CR LF per (value, count). The file is replaced,
// its hidden mark cleared before and set after writing. Throws "can not create file
// %s \n" when it cannot be created, and ProcError when the lists differ in length
// or a write fails.
void write_offset_list(const std::string& path, const std::vector<double>& values, const std::vector<int>& counts);
// Appends white-space separated (value, count) pairs until a pair 0 0, a text that
// is not a pair or the end of the file. Values are read as scanf reads a float, so
// "nan" reads as NaN. Throws "can not open file %s \n".
void read_offset_list(const std::string& path, std::vector<double>& values, std::vector<int>& counts);
// Single-value file: "%.4f " without a line end; hidden as the offset list.
void write_single_value(const std::string& path, float value);
// The first number of the file ("nan" gives NaN), 0 when none can be read. Throws "can not open file
// %s \n".
float read_single_value(const std::string& path);
// False when the file cannot be opened. Otherwise appends white-space separated
// integers until the end, a text that is not a number or the value 0; throws "No
// date found in file %s" when `out` is then empty; returns true.
bool read_int_list(const std::string& path, std::vector<int>& out);
// Checks a flat list of date pairs: throws "no date in list file \n" when empty,
// " dates in list file are not all in pairs \n" for an odd length, and "id= %d pair
// bad, master date should previous slave date\n" with the 1-based number of the last
// pair whose first date is not before its second. Returns true otherwise.
bool check_pair_list(const std::vector<int>& dates);
// Raw binary matrices: headerless row-major values in machine order (little-endian
// here), float64 or float32.
//
// Reads lines x pixels values into m. False, m unchanged, when m is empty or the
// file cannot be opened; throws ProcError when the file holds fewer values (m
// unchanged).
bool read_binary_matrix(const std::string& path, matrix<real8>& m);
bool read_binary_matrix(const std::string& path, matrix<real4>& m);
// Writes every value of m to `path`, replacing it. False when the file cannot be
// created; throws ProcError naming the file when a value cannot be written or the
// file cannot be closed.
bool write_binary_matrix(const std::string& path, const matrix<real8>& m);
bool write_binary_matrix(const std::string& path, const matrix<real4>& m);

// A raw binary file written in pieces (for example block of rows after block of
// rows). Every write and the close are checked; a writer destroyed without close()
// closes its file without reporting.
class BinaryFileWriter {
public:
    BinaryFileWriter() = default;
    ~BinaryFileWriter();
    BinaryFileWriter(const BinaryFileWriter&) = delete;
    BinaryFileWriter& operator=(const BinaryFileWriter&) = delete;

    // Creates (replaces) the file; false when it cannot be created.
    bool open(const std::string& path);
    // Appends the first `count` values of m (all of them by default). Throws
    // ProcError naming the file when nothing is open, count exceeds m's size or the
    // write fails.
    void write(const matrix<real4>& m, size_t count = static_cast<size_t>(-1));
    void write(const matrix<real8>& m, size_t count = static_cast<size_t>(-1));
    // Throws ProcError naming the file when the close reports an error. Harmless
    // when nothing is open. With startWriteback, the file's data is first handed to
    // the disk without waiting for it: a rename of the file over an earlier one, which
    // on ext4 writes the data out there and then, finds it on its way. Worth it off the
    // path that waits for the rename.
    void close(bool startWriteback = false);

private:
    void writeBytes(const void* data, size_t size, size_t count);
    std::FILE* file_ = nullptr;
    std::string path_;
};
// Appends "yyyy-mm-dd hh:mm:ss  : " (local time) + text + CR LF; the file is created
// when missing. Nothing happens when it cannot be opened.
void append_log(const std::string& path, const std::string& text);
