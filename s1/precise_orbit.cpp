#include "s1/precise_orbit.h"

#include <cstdio>
#include <cstdlib>

#include "foundation/dates.h"
#include "foundation/files.h"
#include "foundation/pending_files.h"
#include "foundation/platform.h"
#include "foundation/proc_error.h"
#include "s1/detail/xml_path.h"
#include "s1/safe_reader.h"

using namespace s1detail;

namespace {

// State vectors examined when looking for the first line's 10-second slot.
constexpr int kMaxVectorsSearched = 9360;
// Vectors taken before the slot of the first line (60 s).
constexpr int kVectorsBefore = 6;

// The first file (name order) of `folder` for `mission` valid from the day before
// (`before`) or until the day after (`after`); empty when there is none. Names too short
// to hold the validity fields, and temporaries ("*.part"), are not orbit files and are
// skipped.
std::string choose_orbit_file(const std::string& folder, const std::string& mission, const std::string& before,
                              const std::string& after)
{
    std::vector<std::string> files;
    list_file_paths(folder, files);
    for (const std::string& path : files) {
        const std::string name = path_filename(path);
        if (name.size() < 66) continue;
        // A download not yet whole, under its temporary name, is no orbit file.
        if (is_pending_file_name(name)) continue;
        if (name.substr(0, 3) == mission && (name.substr(42, 8) == before || name.substr(58, 8) == after))
            return path;
    }
    return {};
}

} // namespace

OrbitStateVectors annotation_orbit(const SubswathRecord& rec)
{
    OrbitStateVectors sv;
    sv.count = rec.orbitCount;
    sv.time = rec.orbitTime;
    sv.x = rec.orbitX;
    sv.y = rec.orbitY;
    sv.z = rec.orbitZ;
    sv.vx = rec.orbitVx;
    sv.vy = rec.orbitVy;
    sv.vz = rec.orbitVz;
    return sv;
}

namespace {

OrbitStateVectors read_orbit_window(const SubswathRecord& rec, const std::string& mission,
                                    const std::string& orbitFolder, const OrbitNotice& notice)
{
    if (orbitFolder.empty()) throw ProcError(strfmt("please check the precise orbit path %s", orbitFolder.c_str()));
    // Both stamps must be whole and in calendar range before their fields are used.
    const int span = seconds_between_utc(rec.firstLineUtc, rec.lastLineUtc);
    if (span < 0)
        throw ProcError(strfmt("the last line time %s lies before the first line time %s \n",
                               rec.lastLineUtc.c_str(), rec.firstLineUtc.c_str()));
    // More than a day of lines is no acquisition; the window would not fit any orbit file.
    if (span > 86400)
        throw ProcError(strfmt("the lines from %s to %s span more than a day \n", rec.firstLineUtc.c_str(),
                               rec.lastLineUtc.c_str()));
    int Y = 0, M = 0, D = 0, h = 0, m = 0, s = 0;
    if (std::sscanf(rec.firstLineUtc.c_str(), "%d-%d-%dT%d:%d:%d", &Y, &M, &D, &h, &m, &s) != 6)
        throw ProcError(strfmt("cannot read the first line time \"%s\" \n", rec.firstLineUtc.c_str()));
    // Validity fields of the orbit file names; no month or year carry (day 00 or 32 are
    // formed at month ends and simply match no file there).
    const std::string before = strfmt("%04d%02d%02d", Y, M, D - 1);
    const std::string after = strfmt("%04d%02d%02d", Y, M, D + 1);
    const std::string file = choose_orbit_file(orbitFolder, mission, before, after);
    if (file.empty()) {
        if (notice) notice("can not find precise orbit file  in path: " + orbitFolder);
        return annotation_orbit(rec);
    }

    const int n = span / 10 + 24;
    const std::string slot = strfmt("%04d-%02d-%02dT%02d:%02d:%01d", Y, M, D, h, m, s / 10);

    XmlDocument doc;
    load_xml_file(doc, file, "can read precise orbit xml ! %s\n");
    const std::vector<pugi::xml_node> vectors =
        xml_elements(xml_path(xml_root(doc, file), "Data_Block/List_of_OSVs", file));

    int match = -1;
    for (int k = 0; k < static_cast<int>(vectors.size()) && k < kMaxVectorsSearched; ++k) {
        if (xml_text_at(vectors[static_cast<std::size_t>(k)], "UTC", file).find(slot) != std::string::npos) {
            match = k;
            break;
        }
    }
    if (match < 0) throw ProcError(strfmt("can not find utc time %s in file %s \n", slot.c_str(), file.c_str()));
    const int first = match - kVectorsBefore;
    if (first < 0 || first + n > static_cast<int>(vectors.size()))
        throw ProcError(strfmt("the orbit window of %d state vectors around %s lies outside the list of %s \n", n,
                               slot.c_str(), file.c_str()));

    OrbitStateVectors sv;
    sv.count = n;
    for (std::vector<double>* v : {&sv.time, &sv.x, &sv.y, &sv.z, &sv.vx, &sv.vy, &sv.vz})
        v->assign(static_cast<std::size_t>(n), 0.0);
    for (int j = 0; j < n; ++j) {
        const pugi::xml_node e = vectors[static_cast<std::size_t>(first + j)];
        const std::string utc = xml_text_at(e, "UTC", file);
        if (utc.size() < 5) throw ProcError(strfmt("state vector time \"%s\" unreadable in %s \n", utc.c_str(),
                                                   file.c_str()));
        const std::size_t k = static_cast<std::size_t>(j);
        try {
            sv.time[k] = utc_seconds_of_day(utc.substr(4, 30), rec.referenceDay);
        } catch (const ProcError& error) {
            throw ProcError(strfmt("%s (element \"UTC\" in %s) \n", error.what(), file.c_str()));
        }
        if (j > 0 && !(sv.time[k] > sv.time[k - 1]))
            throw ProcError(strfmt("state vector times do not increase at %s in %s \n", utc.c_str(), file.c_str()));
        sv.x[k] = xml_real_at(e, "X", file);
        sv.y[k] = xml_real_at(e, "Y", file);
        sv.z[k] = xml_real_at(e, "Z", file);
        sv.vx[k] = xml_real_at(e, "VX", file);
        sv.vy[k] = xml_real_at(e, "VY", file);
        sv.vz[k] = xml_real_at(e, "VZ", file);
    }
    return sv;
}

} // namespace

OrbitStateVectors read_precise_orbit(const SubswathRecord& rec, const std::string& mission,
                                     const std::string& orbitFolder, const OrbitNotice& notice)
{
    try {
        return read_orbit_window(rec, mission, orbitFolder, notice);
    } catch (const ProcError&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw ProcError(strfmt("not enough memory to read the precise orbit of %s from %s \n",
                               rec.firstLineUtc.c_str(), orbitFolder.c_str()));
    } catch (const std::exception& e) {
        throw ProcError(strfmt("cannot read the precise orbit of %s from %s: %s \n", rec.firstLineUtc.c_str(),
                               orbitFolder.c_str(), e.what()));
    }
}
