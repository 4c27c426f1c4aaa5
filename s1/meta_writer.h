#pragma once
// Writers of the ".meta" text files that describe one burst, or one subswath of a primary
// frame, for the programs that read the geometry without the SAFE product. CR LF line ends.
#include <ctime>
#include <functional>
#include <string>

#include "foundation/orbit.h"
#include "s1/records.h"

class PendingFiles;

// Local time stamped into line 4 ("Created at:"). Tests pass a fixed clock.
using MetaClock = std::function<std::tm()>;
std::tm local_time_now();

// "%d%02d%02d%s_VV_IW%d_burst%d.meta": date of firstLineUtc, "A" for mission "S1A" else "B",
// subswath 1..3, burst 1..n. `extension` replaces ".meta" (".slc" for line 2).
std::string burst_meta_name(const SceneRecord& scene, int subswathIndex, int burstIndex,
                            const std::string& extension = ".meta");
// "%d%02d%02d%s_VV_Frame%02d_IW%d.meta", frame = productIndex + 1.
std::string frame_meta_name(const SceneRecord& scene, int subswathIndex, int productIndex,
                            const std::string& extension = ".meta");

// Writes folder + "/" + burst_meta_name (overwriting). Needs the burst centres and the
// fmRates / dcEstimates lists filled. Throws "can not open file %s\n" when the file cannot
// be created, and a write error when it cannot be written completely. Returns true.
bool write_burst_meta(const SceneRecord& scene, int subswathIndex, int burstIndex, const OrbitStateVectors& orbit,
                      const std::string& folder, const MetaClock& clock = local_time_now);
// The same file as one of the set `set` (written under its temporary name; the set's
// commit puts it in place with the set's other files).
void write_burst_meta(PendingFiles& set, const SceneRecord& scene, int subswathIndex, int burstIndex,
                      const OrbitStateVectors& orbit, const std::string& folder,
                      const MetaClock& clock = local_time_now);
// True when the metadata file at `path` (burst or frame) is whole: it ends with the
// closing lines every writer puts last ("* End of Metadata File." and a line of stars).
// False with the reason in `why` for a file that is missing, cannot be read, is empty or
// was cut short.
bool meta_file_is_whole(const std::string& path, std::string& why);
// Writes the three frame files (IW1 first) of product `productIndex` (0-based). Returns true.
bool write_frame_meta(const SceneRecord& scene, int productIndex, const OrbitStateVectors& orbit,
                      const std::string& folder, const MetaClock& clock = local_time_now);
