#include "foundation/done_list.h"

#include <algorithm>
#include <utility>

#include "foundation/pending_files.h"
#include "foundation/proc_error.h"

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
    keys_.erase(std::remove(keys_.begin(), keys_.end(), key), keys_.end());
    write();
}

void DoneList::append(const std::string& key)
{
    const std::lock_guard<std::mutex> lock(mutex_);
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
        throw ProcError(writeError_ + "\n" + e.what());
    }
}
