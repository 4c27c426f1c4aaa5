/*
 * Reads and keeps a done-list. read_done_list treats a missing file as empty but throws for any
 * other stat, open or read failure, and keeps only whole lines. DoneList changes its keys under
 * its mutex, and each change rewrites the whole file.
 */
#include "foundation/done_list.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

#include "foundation/pending_files.h"
#include "foundation/platform.h"
#include "foundation/proc_error.h"

std::vector<std::string> read_done_list(const std::string& path, bool& missing)
{
    missing = false;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) throw ProcError("File can not be opened:\n" + path);
        missing = true;
        return {};
    }
    // A directory or a device at the path is refused instead of being read.
    if (!S_ISREG(st.st_mode)) throw ProcError("File can not be opened:\n" + path);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ProcError("File can not be opened:\n" + path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw ProcError("File can not be opened:\n" + path);
    // Cuts after the last newline. For "a\r\nb\r\nc" the last '\n' is at index 5, so whole is 6
    // and the line "c" is dropped.
    const std::size_t whole = text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1;
    std::istringstream lines(text.substr(0, whole));
    std::vector<std::string> keys;
    std::string line;
    while (read_text_line(lines, line)) keys.push_back(line);
    return keys;
}

DoneList::DoneList(std::string path, std::vector<std::string> keys, std::string writeError)
    : path_(std::move(path)), writeError_(std::move(writeError)), keys_(std::move(keys))
{
}

bool DoneList::contains(const std::string& key) const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return std::find(keys_.begin(), keys_.end(), key) != keys_.end();
}

void DoneList::remove(const std::string& key)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    // Drops every copy of the key, and still rewrites the file when the key is absent.
    keys_.erase(std::remove(keys_.begin(), keys_.end(), key), keys_.end());
    write();
}

void DoneList::append(const std::string& key)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    // No duplicate check is made: appending the same key again stores it twice.
    keys_.push_back(key);
    write();
}

void DoneList::rewrite() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    write();
}

void DoneList::write() const
{
    std::string text;
    for (const std::string& key : keys_) text += key + "\r\n";
    try {
        replace_file_contents(path_, text);
    } catch (const ProcError& e) {
        // Keeps the caller's first line followed by the reason from replace_file_contents.
        throw ProcError(writeError_ + "\n" + e.what());
    }
}
