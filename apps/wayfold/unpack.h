#pragma once
// Unpacking of the kept acquisitions into the primary and secondary folders, and the
// clearing of the primary folder before it.
//
// Nothing is deleted before what replaces it is whole and on the disk: a product has
// arrived when its SAFE folder ("<product>.SAFE", a real folder, never a link) holds its
// manifest and the file system holding it has written it through (syncfs); only then is
// its zip or SAFE source removed, or an old primary product replaced.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class ExternalUI;

// Wayfold's message log in the primary folder.
inline const char* holdmere_log_name() { return "HoldmereMessageBoxInfo.log"; }

// Clears the primary folder for a new primary date: deletes the given SAFE folders of
// it (symbolic links removed, never followed) and Wayfold's message log, nothing else;
// the folder itself, its hidden files (the baseline file) and anything not named stay.
// Refuses an empty path, "/" and the home folder. True when everything named is gone.
bool removeFolder(const std::string& folder, const std::vector<std::string>& safeFolders);

// Checks an unpacking run before anything is cleared. With entries `cleared` of
// primaryFolder to be replaced, the secondary folder must be neither the primary folder
// nor inside one of those entries (the clearing would take the secondaries with the old
// primary products). The sources (paths of the zips and SAFE folders to unpack or move)
// must each exist, a SAFE source (any name not ending with ".zip") must be a folder and
// not a link, and none may be, or lie inside, one of the entries `cleared`. Folders are
// compared by their identity on the disk (device and inode, of each folder above too),
// so another spelling, a link or a bind mount of the same folder is seen. Returns an
// empty text when the run may go on, else the message that names what is at fault.
std::string checkUnpackSources(const std::vector<std::string>& sources, const std::string& primaryFolder,
                               const std::string& secondaryFolder, const std::vector<std::string>& cleared);

// The name of the SAFE folder that a product of the zip folder gives: a zip's base name
// with ".SAFE", a SAFE folder's own name.
std::string product_folder_name(const std::string& sourceName);

// Throws ProcError unless product `name` of the zip folder is whole in `folder`: it has
// arrived (see above) and holds every file its source holds at the size the source gives
// it - the archive's files below its SAFE folder (without the VH files), or the files of a
// SAFE source still in the zip folder. The check made in a product's final place before
// its source is deleted.
void require_whole_product(const std::string& zipFolder, const std::string& name, const std::string& folder);

// What an unpacking task does with its source once the product has arrived.
enum class SourceHandling {
    Finish,  // a SAFE folder is moved; a zip is deleted with deleteZip
    Keep,    // a SAFE folder is copied and the zip kept: finishSource completes them later
};

// One unpacking task: product `name` of the zip folder into targetFolder. Of a zip only
// the entries below its "<product>.SAFE/" are extracted (an archive without its
// "<product>.SAFE/manifest.safe" fails), without its VH files; a SAFE folder (a folder
// holding manifest.safe, not a link) is moved, or with SourceHandling::Keep copied (hard
// links where the file system allows), never over an existing one. The product then has
// to be whole in targetFolder (require_whole_product), else the task fails naming it. Logs "Decompressing... ",
// then "Decompressed successfully! " or "Decompressed failed! " with the name; with
// SourceHandling::Finish it then finishes the source (finishSource). label: "n/total".
// byteLimit (0: none) lowers the extraction's bound below the target's free space.
// Returns true on success.
bool decompressProduct(const std::string& zipFolder, const std::string& name, const std::string& targetFolder,
                       bool deleteZip, const std::string& label, ExternalUI* hub, std::uint64_t byteLimit = 0,
                       SourceHandling handling = SourceHandling::Finish);

// Completes the source of a product that has arrived: a SAFE folder's source is removed
// from the zip folder (a moved one is gone already), and with deleteZip "Deleted
// successfully! " is logged; a zip is deleted with deleteZip only ("Deleted
// successfully! " / "Deleted failed! " with the name).
void finishSource(const std::string& zipFolder, const std::string& name, bool deleteZip, ExternalUI* hub);

// One Decompress per primary folder at a time, across windows, processes and spellings
// of the folder: an exclusive flock on ".unpack.lock" in the primary folder, held for
// the whole run, and by the clean-up of what earlier runs left (recover_staging). The
// file is removed when the lock is given back; a taker checks that the file it locked is
// still the one of that name.
class PrimaryFolderLock {
public:
    // Takes the lock without waiting: null when another run holds it. An existing lock
    // file need only be readable (one another user left locks as well). Throws ProcError
    // naming the lock file and what to do when it cannot be made, opened or locked.
    static std::unique_ptr<PrimaryFolderLock> take(const std::string& primaryFolder);
    ~PrimaryFolderLock();
    PrimaryFolderLock(const PrimaryFolderLock&) = delete;
    PrimaryFolderLock& operator=(const PrimaryFolderLock&) = delete;

private:
    PrimaryFolderLock(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    std::string path_;
    int fd_;
};

// What swap() did.
enum class SwapOutcome {
    Undone,     // the swap does not count: the old products are back, unless holdsOldProducts()
    NotOnDisk,  // the new products are in place, and stay, but the swap's end could not be
                // written through to the disk: their sources and the old products stay
                // until the next run's recover_staging has finished it
    Done,       // the new products are in place and the swap's end is on the disk
};

// The replacement of the primary folder's products by those of a new primary date.
// The new products are unpacked (or copied) into a place of their own, productFolder(),
// inside a hidden staging folder of the primary folder, ".unpack-<pid>-<n>.staging"; only
// when every one of them has arrived there does swap() take the old SAFE folders out and
// rename the new products into place, so that a product that cannot be unpacked (an
// archive that cannot be read, too large for the free space, with a wrong CRC, without
// its SAFE folder) leaves the primary folder as it was. The staging folder holds copies
// only (the zips and SAFE folders stay where they are until the swap is done) and, during
// the swap, the old products on their way out. Before its first rename the swap writes a
// record of what it moves - the names it computed, each with the device and inode of the
// folder - so that after a kill at any step recover_staging puts back exactly what the
// swap moved, or, once every rename was made, leaves the new products in place.
class PrimaryReplacement {
public:
    // Makes the staging folder; throws ProcError naming it when it cannot be made.
    // newProducts: the SAFE folder names the run stages (product_folder_name).
    PrimaryReplacement(const std::string& primaryFolder, std::vector<std::string> oldSafeFolders,
                       std::vector<std::string> newProducts);
    // Removes the staging folder unless it holds old products that could not be put back.
    ~PrimaryReplacement();
    PrimaryReplacement(const PrimaryReplacement&) = delete;
    PrimaryReplacement& operator=(const PrimaryReplacement&) = delete;

    const std::string& stagingFolder() const { return staging_; }
    // Where the new products are unpacked.
    std::string productFolder() const;
    // The folder the old SAFE folders are moved into during a swap.
    std::string replacedFolder() const;
    // True after a failed swap that could not put every old SAFE folder back: they are
    // then in replacedFolder(), which is kept.
    bool holdsOldProducts() const { return holdsUnreturnedProducts_; }
    // True when the staging folder stays for the next run's recover_staging: the swap, or
    // the undoing of it, could not write what it moved through to the disk.
    bool leftForRecovery() const { return leftForRecovery_; }
    // Checks that every new product has arrived in productFolder() and is on the disk,
    // then moves the old SAFE folders into the staging folder and the new products into
    // the primary folder (renames within one file system, each written through to the
    // disk), and checks each new product there with checkPlaced (given its SAFE folder
    // name; it throws ProcError when the product is not whole) before the swap counts.
    // All or nothing: when a step before it counts fails, the renames made are undone
    // (Undone). Once it counts it is never undone: when its end cannot be written through
    // to the disk it is NotOnDisk. The reason is returned in `why`.
    SwapOutcome swap(std::string& why, const std::function<void(const std::string& product)>& checkPlaced = {});
    // Removes the staging folder with what it holds (after a swap: the old products).
    // False when something stays, or when it holds old products that a failed swap
    // could not put back (it is then kept, and named by the caller), or is left for
    // recovery.
    bool discard();

private:
    std::string primary_;
    std::vector<std::string> oldSafeFolders_;
    std::vector<std::string> newProducts_;
    std::string staging_;
    bool holdsUnreturnedProducts_ = false;
    bool leftForRecovery_ = false;
};

// What recover_staging did.
struct StagingRecovery {
    std::vector<std::string> putBack;  // old products moved back into the primary folder
    std::vector<std::string> kept;     // folders still holding old products that could not be put back
    std::vector<std::string> unfinished;  // why a staging folder could not be settled: what it
                                          // moved is not on the disk; the next recovery tries again
};

// Finishes what earlier runs in the primary folder left half done (killed, the power
// cut, or a swap whose undo failed): every staging folder in it. The caller holds the
// folder's PrimaryFolderLock, so no run is using one. A swap that did not make all its
// renames is rolled back: what its record proves it moved (by name, device and inode) is
// moved back, so the primary folder holds its old products again; one that did is left
// in place. A record of the earlier version, without that proof, moves nothing out of the
// primary folder: its old products go back where their place is free. A record of any
// other form is not acted on. The staging folder is then removed; one that still holds
// old products (their place taken, or not proven) is kept and named in the result. A
// staging folder whose moves, or whose finished swap's end, cannot be written through to
// the disk is left as it is (nothing of it is deleted) and said in the result. An
// entry of a staging folder's name that is not a real folder, and anything reached
// through a link, is left alone.
StagingRecovery recover_staging(const std::string& primaryFolder);
