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

// Checks the sources of an unpacking run (paths of the zips and SAFE folders to unpack
// or move) before anything is cleared: each must exist, and none may be, or lie inside,
// one of the entries `cleared` of primaryFolder that removeFolder is about to delete.
// Links in the folders above an entry are resolved, so another spelling of the same
// folder is seen. Returns an empty text when the run may go on, else the message that
// names the first source at fault.
std::string checkUnpackSources(const std::vector<std::string>& sources, const std::string& primaryFolder,
                               const std::vector<std::string>& cleared);

// One unpacking task: product `name` of the zip folder into targetFolder. A zip is
// extracted without its VH files; a SAFE folder is moved (never over an existing one).
// Logs "Decompressing... ", then "Decompressed successfully! " or "Decompressed
// failed! " with the name; with deleteZip a zip is deleted only after a verified
// extraction ("Deleted successfully! " / "Deleted failed! "). label: "n/total".
// byteLimit (0: none) lowers the extraction's bound below the target's free space.
// Returns true on success.
bool decompressProduct(const std::string& zipFolder, const std::string& name, const std::string& targetFolder,
                       bool deleteZip, const std::string& label, ExternalUI* hub, std::uint64_t byteLimit = 0);
