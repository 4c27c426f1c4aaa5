#pragma once
// Products written under temporary names beside their targets and renamed together
// once every one of them is complete, so that a failed run never leaves a product
// that looks finished but is cut short.
#include <string>
#include <vector>

// The name a product is written under until it is complete: path + ".part".
std::string temporary_name(const std::string& path);

// A set of product files. add() gives the temporary name to write each one under;
// commit() renames them all to their targets, in the order added. Unless commit()
// succeeded, the destructor removes every temporary file (and commit() removes the
// targets it had already renamed when a later rename fails). Not copyable.
class PendingFiles {
public:
    PendingFiles() = default;
    ~PendingFiles();
    PendingFiles(const PendingFiles&) = delete;
    PendingFiles& operator=(const PendingFiles&) = delete;

    // Registers the target `path`; returns its temporary name.
    std::string add(const std::string& path);
    // Renames every temporary file to its target. Throws ProcError
    // "can not rename %s to %s \n" when a rename fails; nothing of the set is then
    // left behind.
    void commit();

private:
    std::vector<std::string> targets_;
    bool committed_ = false;
};
