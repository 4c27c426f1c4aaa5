#pragma once
// Zip archives of Sentinel-1 products and SRTM tiles, read with minizip's 64-bit API.
//
// Every extraction checks the whole archive before anything is written:
// - a name that is empty, absolute ("/..."), holds a backslash, a drive prefix ("C:"),
//   a "." or ".." component, or a symbolic-link entry, fails the archive;
// - two entries of the same name, or two entries written to the same file, fail it;
// - the declared (uncompressed) sizes of the files to write must fit the free space of
//   the target's file system and the caller's byte limit, if one is set.
// While writing, an entry that yields more bytes than it declared, a total beyond the
// bound, an entry whose data do not match its CRC or that ends early, or a failed
// write fails the archive.
// Nothing is written outside the target folder: an existing symbolic link on the way
// from the target folder to an output file fails the archive (before anything is
// written or removed), and files are created without following a link. Each file is
// written under a temporary name beside its place and renamed into place only when the
// whole archive has been read without error, so a failure leaves nothing of the archive
// (the folders it made are removed again) and a file of the same name that was there
// before keeps its content: a file replaced before a later rename of the archive failed
// is put back.
// Folders that an entry needs and that the archive does not list are created (inside
// the target).
// The temporaries are named ".unzip-<pid>-<n>.part". Before it writes, an extraction
// removes those that no extraction will finish (their process has ended, killed or by a
// power cut) from the target folder and from the folders below it that the archive's
// entries lie in, so that an interrupted extraction leaves nothing that a later one keeps.
// That sweep comes after the checks that refuse an archive and stays in real folders: it
// follows no symbolic link, neither a target that is a link nor one below it.
#include <cstdint>
#include <string>

class ExternalUI;

// Unpacks a product archive into targetFolder (which must exist): entries keep their
// '/'-separated names below it. File entries whose name holds "-slc-vh-" (the VH
// polarisation of a dual-polarisation product) are skipped unless keepVh is set.
// byteLimit, when not 0, bounds the bytes written below the free space of the target.
// onlyFile, when not empty, names the one file entry to write (an SRTM tile archive's
// tile): every other entry stays in the archive, and an archive without that entry fails
// with nothing written. productFolder, when not empty, names the product's SAFE folder
// at the archive's top ("<product>.SAFE"): only the entries below it are written, and an
// archive without its "<product>.SAFE/manifest.safe" fails with nothing written, so that
// nothing but the product's own folder ever arrives in the target.
// Reports, when hub is given: "    Decompressing-- <name>" per file, the size and the
// copy progress of each file (label in the caption), and the reason of a failure.
// Returns 0 on success, -1 on failure.
int unzip_product(const std::string& zipPath, const std::string& targetFolder, ExternalUI* hub,
                  const std::string& label, bool keepVh = false, std::uint64_t byteLimit = 0,
                  const std::string& onlyFile = {}, const std::string& productFolder = {});

// True when targetFolder holds what unzip_product(zipPath, targetFolder, ..., keepVh, {},
// productFolder) writes: every folder of it as a folder, every file as a file (not a link)
// of the size the archive declares. False with the reason (the first path that differs)
// in `why`. For the check made in a product's final place before its archive is deleted.
bool product_matches_archive(const std::string& zipPath, const std::string& targetFolder,
                             const std::string& productFolder, bool keepVh, std::string& why);

// Copies every entry whose name contains "annotation" and ".xml" and not "calibration"
// flat into folder (the name's part after the last '/'). Returns 0 when the archive was
// read to its end without error, -1 otherwise.
int unzip_annotation_xml(const std::string& zipPath, const std::string& folder);

// Copies the first entry whose name contains "map-overlay.kml" to folder +
// "/map-overlay.kml". Returns 1 when it was written, -1 otherwise (no archive, no such
// entry, or a failed copy).
int unzip_map_overlay(const std::string& zipPath, const std::string& folder);
