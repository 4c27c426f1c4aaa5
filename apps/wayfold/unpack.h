#pragma once
// Unpacking of the kept acquisitions into the primary and secondary folders, and the
// clearing of the primary folder before it.
#include <cstdint>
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
// must each exist, a SAFE source (any name not ending with ".zip") must be a folder, and
// none may be, or lie inside, one of the entries `cleared`. Links in the folders above
// an entry are resolved, so another spelling of the same folder is seen. Returns an
// empty text when the run may go on, else the message that names what is at fault.
std::string checkUnpackSources(const std::vector<std::string>& sources, const std::string& primaryFolder,
                               const std::string& secondaryFolder, const std::vector<std::string>& cleared);

// What an unpacking task does with its source once the product has arrived.
enum class SourceHandling {
    Finish,  // a SAFE folder is moved; a zip is deleted with deleteZip
    Keep,    // a SAFE folder is copied and the zip kept: finishSource completes them later
};

// One unpacking task: product `name` of the zip folder into targetFolder. A zip is
// extracted without its VH files; a SAFE folder (which must be a folder) is moved, or
// with SourceHandling::Keep copied (hard links where the file system allows), never
// over an existing one. Logs "Decompressing... ", then "Decompressed successfully! " or
// "Decompressed failed! " with the name; with SourceHandling::Finish it then finishes
// the source (finishSource). label: "n/total". byteLimit (0: none) lowers the
// extraction's bound below the target's free space. Returns true on success.
bool decompressProduct(const std::string& zipFolder, const std::string& name, const std::string& targetFolder,
                       bool deleteZip, const std::string& label, ExternalUI* hub, std::uint64_t byteLimit = 0,
                       SourceHandling handling = SourceHandling::Finish);

// Completes the source of a product that has arrived: a SAFE folder's source is removed
// from the zip folder (a moved one is gone already), and with deleteZip "Deleted
// successfully! " is logged; a zip is deleted with deleteZip only ("Deleted
// successfully! " / "Deleted failed! " with the name).
void finishSource(const std::string& zipFolder, const std::string& name, bool deleteZip, ExternalUI* hub);

// The replacement of the primary folder's products by those of a new primary date.
// The new products are unpacked (or copied) into a hidden staging folder inside the
// primary folder, ".unpack-<pid>-<n>.staging"; only when every one of them has arrived
// there whole does swap() take the old SAFE folders out and rename the new products
// into place, so that a product that cannot be unpacked (an archive that cannot be read,
// too large for the free space, with a wrong CRC) leaves the primary folder as it was.
// The staging folder only ever holds copies (the zips and SAFE folders stay where they
// are until the swap is done) and, during the swap, the old products on their way out.
// The swap writes a record of its renames into the staging folder first, so that after a
// kill at any step recover_staging puts the primary folder back as it was before the
// swap, or, once every rename was made, leaves the new products in place.
class PrimaryReplacement {
public:
    // Makes the staging folder; throws ProcError naming it when it cannot be made.
    PrimaryReplacement(const std::string& primaryFolder, std::vector<std::string> oldSafeFolders);
    // Removes the staging folder unless it holds old products that could not be put back.
    ~PrimaryReplacement();
    PrimaryReplacement(const PrimaryReplacement&) = delete;
    PrimaryReplacement& operator=(const PrimaryReplacement&) = delete;

    const std::string& stagingFolder() const { return staging_; }
    // The folder the old SAFE folders are moved into during a swap.
    std::string replacedFolder() const;
    // True after a failed swap that could not put every old SAFE folder back: they are
    // then in replacedFolder(), which is kept.
    bool holdsOldProducts() const { return holdsUnreturnedProducts_; }
    // Moves the old SAFE folders into the staging folder and every staged product into
    // the primary folder (renames within one file system, each written through to the
    // disk). All or nothing: when a step fails the renames made are undone and the
    // reason is returned in `why`.
    bool swap(std::string& why);
    // Removes the staging folder with what it holds (after a swap: the old products).
    // False when something stays, or when it holds old products that a failed swap
    // could not put back (it is then kept, and named by the caller).
    bool discard();

private:
    std::string primary_;
    std::vector<std::string> oldSafeFolders_;
    std::string staging_;
    bool holdsUnreturnedProducts_ = false;
};

// What recover_staging did.
struct StagingRecovery {
    std::vector<std::string> putBack;  // old products moved back into the primary folder
    std::vector<std::string> kept;     // folders still holding old products that could not be put back
};

// Finishes what earlier runs in the primary folder left half done (killed, the power
// cut, or a swap whose undo failed): the staging folders of processes that have ended,
// and this process's own. A swap that did not make all its renames is rolled back, so
// the primary folder holds its old products again; one that did is left in place. The
// staging folder is then removed; one that still holds old products that cannot be put
// back (a product of the same name is in the way) is kept and named in the result. No
// run of this process may be using a staging folder when it is called.
StagingRecovery recover_staging(const std::string& primaryFolder);
