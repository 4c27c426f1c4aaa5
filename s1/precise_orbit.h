#pragma once
// Precise (or restituted) orbit files: picks the file of a folder that covers an
// acquisition and reads the state vectors of a window around it.
#include <functional>
#include <string>

#include "foundation/orbit.h"
#include "s1/records.h"

// Receives a notice when no orbit file covers the acquisition and the annotation's own
// state vectors are returned instead.
using OrbitNotice = std::function<void(const std::string&)>;

// The subswath's own (annotation) state vectors as a list to fit an Orbit to.
OrbitStateVectors annotation_orbit(const SubswathRecord& rec);

// State vectors for the acquisition of `rec` (a product's IW1 record) from the first file of
// `orbitFolder` (in name order) whose name starts with `mission` and whose validity starts
// the day before or ends the day after the first line's date. The window starts six vectors
// (60 s) before the first line's 10-second slot and holds (duration / 10) + 24 vectors;
// times are seconds of day against rec.referenceDay.
// Without such a file: `notice` gets "can not find precise orbit file  in path: <folder>"
// and the result is a copy of rec's annotation orbit. Throws ProcError for an empty folder
// text, and, naming the file, for an unreadable file, a missing stamp, a window outside the
// list, or times that do not increase.
OrbitStateVectors read_precise_orbit(const SubswathRecord& rec, const std::string& mission,
                                     const std::string& orbitFolder, const OrbitNotice& notice = {});
