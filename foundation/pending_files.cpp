#include "foundation/pending_files.h"

#include <cstdio>

#include "foundation/proc_error.h"

std::string temporary_name(const std::string& path) { return path + ".part"; }

PendingFiles::~PendingFiles()
{
    if (committed_) return;
    for (const std::string& target : targets_) std::remove(temporary_name(target).c_str());
}

std::string PendingFiles::add(const std::string& path)
{
    targets_.push_back(path);
    return temporary_name(path);
}

void PendingFiles::commit()
{
    for (size_t i = 0; i < targets_.size(); ++i) {
        const std::string tmp = temporary_name(targets_[i]);
        if (std::rename(tmp.c_str(), targets_[i].c_str()) != 0) {
            for (size_t j = 0; j < i; ++j) std::remove(targets_[j].c_str());
            // The destructor removes the temporaries not yet renamed.
            targets_.erase(targets_.begin(), targets_.begin() + static_cast<long>(i));
            throw_proc_error("can not rename %s to %s \n", tmp.c_str(), targets_.front().c_str());
        }
    }
    committed_ = true;
}
