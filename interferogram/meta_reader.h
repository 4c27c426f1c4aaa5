#pragma once
// Readers of the radar geometry of one acquisition without its SAFE product: the
// ".meta" text files that Coregan writes beside every burst product, and a Sentinel-1
// annotation XML file. Both give a BurstParams (times in seconds of day, one-way range
// times) and the list of orbit state vectors.
//
// The readers assign only the fields they know; callers pass cleared records. Every
// failure throws ProcError.
#include <string>

#include "foundation/burst_params.h"
#include "foundation/orbit.h"
#include "interferogram/burst_folders.h"

// Full path of the first plain file of `folder` (name order) whose full path contains
// ".meta"; empty when there is none. The folder is settled first (settle_folder, its
// lines to `log`): the metadata file a commit cut short put in is never taken beside the
// rasters it was replacing.
std::string find_meta_file(const std::string& folder, const SettledCommitLog& log = {});

// The orbit block of a metadata file: the line holding "Number of Points: " gives the
// count, two lines later follow count rows "time x y z vx vy vz", appended to `out`.
// Without such a line nothing is assigned. Throws "can not open meta file : %s \n"
// when the file cannot be opened, and an error naming the file when the block holds
// fewer rows than its count or a row is not seven numbers.
void read_meta_orbit(const std::string& path, OrbitStateVectors& out);

// Size, start times, sampling, radar constants, mid times and the scene centre of a
// metadata file. The line interval is 1 / "Azimuth Line Frequency (Hz):" (the
// "Pulse Repetition Frequency (Hz):" line holds the radar PRF, about 1717 Hz in IW,
// which is not the line rate of the focused burst). heading and midSwathRangeTime are
// not assigned; the centre is (0, 0, 0) unless both scene-centre coordinates are
// nonzero. Throws "can not open meta file : %s \n".
void read_meta_params(const std::string& path, BurstParams& out);

// The same quantities from an annotation XML: first line time (seconds of its own
// day), line interval, pixel spacings, wavelength, range sampling, heading, slant
// range time, lines and samples per burst, the centre of the geolocation grid's
// extent, and the annotation's orbit list into `orbit`. Throws "can read xml file
// %s \n" when the file is not XML, and an error naming the element when one is missing.
void read_annotation_geometry(const std::string& path, BurstParams& out, OrbitStateVectors& orbit);
