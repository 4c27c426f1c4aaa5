/*
 * Builds the text of one metadata file as a list of lines in meta_lines and writes it through a
 * CrlfWriter, either on its own path or as a member of a PendingFiles set. A MetaTarget chooses
 * the layout: frame files add a burst timing block and give the first burst's azimuth start, while
 * burst files give their own burst's start. The public writers fetch the terrain height with
 * read_terrain_height and a time stamp from the clock, then name the file with burst_meta_name or
 * frame_meta_name from the first line date. meta_file_is_whole recognises a complete file by the
 * closing lines that meta_lines puts last.
 */
#include "s1/meta_writer.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

#include "foundation/files.h"
#include "foundation/platform.h"
#include "foundation/proc_error.h"
#include "s1/safe_reader.h"

namespace {

const std::string kStars(57, '*');
const std::string kEquals(57, '=');
// meta_file_is_whole expects this line followed by kStars as the last two lines, so changing
// either changes which files count as whole.
const char* const kEndLine = "* End of Metadata File.";
const char* const kPolynomialHeader = "    t(s)         t0_ra(s)          Hz            Hz/s             Hz/s^2";
const char* const kOrbitHeader = "    t(s)            X(m)             Y(m)             Z(m)          VX(m/s)       "
                                 "VY(m/s)       VZ(m/s)";

// Label padded with blanks to 36 characters, followed by the value.
std::string labelled(const std::string& label, const std::string& value)
{
    // A label of 36 characters or more is not padded and the value follows it directly; "Sensor:"
    // (7 characters) gets 29 blanks.
    std::string line = label;
    if (line.size() < 36) line.append(36 - line.size(), ' ');
    return line + value;
}

// Default stream formatting of a double: six significant digits, %g.
std::string g(double v) { return strfmt("%g", v); }

struct Date {
    int year = 0, month = 0, day = 0;
};

Date date_of(const SubswathRecord& s)
{
    Date d;
    int h = 0, m = 0, sec = 0;
    // The result of sscanf is not checked: fields it cannot read stay 0 and appear as "0" or "00"
    // in the file names.
    std::sscanf(s.firstLineUtc.c_str(), "%d-%d-%dT%d:%d:%d", &d.year, &d.month, &d.day, &h, &m, &sec);
    return d;
}

// Any mission other than "S1A", an empty one included, gives "B".
const char* mission_letter(const SceneRecord& scene) { return scene.mission == "S1A" ? "A" : "B"; }

// "date time" from a stamp "dateTtime"; a stamp without "T" gives the whole text twice.
std::string utc_line_value(const std::string& stamp)
{
    // Example: "YYYY-MM-DDThh:mm:ss.ffffff" becomes "YYYY-MM-DD hh:mm:ss.ffffff".
    const std::size_t t = stamp.find('T');
    if (t == std::string::npos) return stamp + " " + stamp;
    return stamp.substr(0, t) + " " + stamp.substr(t + 1);
}

std::string polynomial_line(const std::vector<TimePolynomial>& list, const char* what)
{
    // Only the first record of the list is written, which matches the fixed "Number of FM Records:
    // 1" lines.
    if (list.empty()) throw ProcError(strfmt("the %s list is empty: load it before writing metadata \n", what));
    const TimePolynomial& p = list.front();
    return strfmt("%.6f   %.12f  %.6f  %.6f  %.6f", p.azimuthTime, p.t0, p.c0, p.c1, p.c2);
}

// Which file is written: one burst, or one subswath of a frame.
struct MetaTarget {
    bool frame = false;
    int subswathIndex = 0;
    int burstIndex = 0;   // burst file: the burst; frame file: the burst whose centre is written
    int productIndex = 0; // frame file only
};

std::vector<std::string> meta_lines(const SceneRecord& scene, const MetaTarget& target, const OrbitStateVectors& orbit,
                                    double terrainHeight, const std::tm& now)
{
    // at() throws std::out_of_range for a subswath index beyond the list, not a ProcError.
    const SubswathRecord& s = scene.subswaths.at(static_cast<std::size_t>(target.subswathIndex));
    const int subswathNumber = target.subswathIndex + 1;
    const std::size_t b = static_cast<std::size_t>(target.burstIndex);
    // All three per-burst lists are checked here because they are indexed with [] further down.
    if (target.burstIndex < 0 || b >= s.burstStartTime.size() || b >= s.burstCentreLat.size() ||
        b >= s.burstCentreLon.size())
        throw ProcError(strfmt("burst %d of IW%d has no timing or centre to write \n", target.burstIndex + 1,
                               subswathNumber));
    if (s.gridIncidenceAngle.size() < 1 || s.gridRows < 1 || s.gridCols < 1)
        throw ProcError(strfmt("IW%d has no geolocation grid to write \n", subswathNumber));
    const std::string slcName = target.frame
                                    ? frame_meta_name(scene, target.subswathIndex, target.productIndex, ".slc")
                                    : burst_meta_name(scene, target.subswathIndex, target.burstIndex, ".slc");
    // Only a heading strictly between -30 and 0 counts as ascending: -12.5 gives ASCENDING, while
    // -167.3, 0 and +10 give DESCENDING.
    const bool ascending = -30 < s.platformHeading && s.platformHeading < 0;
    // The incidence is taken from the middle cell of the grid: with 10 rows and 21 columns that is
    // row 5, column 10.
    const double incidence =
        s.gridIncidenceAngle[static_cast<std::size_t>(s.gridRows / 2)][static_cast<std::size_t>(s.gridCols / 2)];

    std::vector<std::string> L;
    L.push_back(kEquals);
    L.push_back(labelled("Metadata Records of SLC Image:", slcName));
    L.push_back(kEquals);
    // tm_year counts years since 1900 and tm_mon starts at 0, hence the +1900 and +1.
    L.push_back(labelled("Created at:", strfmt("%d-%02d-%02d %02d:%02d:%02d", now.tm_year + 1900, now.tm_mon + 1,
                                               now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec)));
    L.push_back("");
    L.push_back(kStars);
    L.push_back("* Sensor and Platform Abstract Information.");
    L.push_back(kStars);
    L.push_back(labelled("Sensor:", scene.mission));
    L.push_back("Acquisition Station:                Copernicus S1 Core Ground Segment - DPA");
    L.push_back("Processing Facility:                DLR-Oberpfaffenhofen");
    L.push_back("Observation Mode:                   IW");
    L.push_back(labelled("Orbit Number:", std::to_string(scene.relativeOrbit)));
    L.push_back(labelled("Orbit Direction:", ascending ? "ASCENDING" : "DESCENDING"));
    L.push_back(labelled("Orbit Heading (deg):", g(s.platformHeading)));
    L.push_back(labelled("Antenna Beam ID:", "IW" + std::to_string(subswathNumber)));
    L.push_back(labelled("Incidence Angle:", g(incidence)));
    L.push_back(labelled("Polarization Mode:", scene.polarisationMode));
    L.push_back("Polarization Tx/Rx:                 VV");
    L.push_back(labelled("Radar Frequency (Hz):", strfmt("%.2f", s.radarFrequency)));
    L.push_back(labelled("Wavelength (cm):", strfmt("%.6f", s.wavelength * 100)));
    L.push_back("Radar Look Side:                    RIGHT");
    L.push_back("Zero Doppler Geometry:              YES");
    L.push_back(labelled("First Line Time (UTC):", utc_line_value(s.firstLineUtc)));
    L.push_back(labelled("Last  Line Time (UTC):", utc_line_value(s.lastLineUtc)));
    L.push_back(labelled("Scene Center Latitude  (deg):", g(s.burstCentreLat[b])));
    L.push_back(labelled("Scene Center Longitude (deg):", g(s.burstCentreLon[b])));
    L.push_back(labelled("Average Scene Height   (m):", g(terrainHeight)));
    L.push_back("");
    L.push_back(kStars);
    L.push_back("* Azimuth Parameters. ");
    L.push_back(kStars);
    L.push_back(labelled("Azimuth Steering Rate (deg/s):", g(s.azimuthSteeringRate)));
    L.push_back(labelled("Pulse Repetition Frequency (Hz):", strfmt("%.6f", s.prf)));
    L.push_back(labelled("Azimuth Line Frequency (Hz):", strfmt("%.6f", s.azimuthLineFrequency)));
    L.push_back("Azimuth Looks:                      1");
    L.push_back(labelled("Azimuth Bandwidth (Hz):", g(s.azimuthBandwidth)));
    L.push_back(labelled("Azimuth Window Filter:", s.azimuthWindowType));
    L.push_back(labelled("Azimuth Window Coef:", g(s.azimuthWindowCoefficient)));
    L.push_back(labelled("Azimuth Sample Spacing (m):", g(scene.azimuthPixelSpacing)));
    // Frame files give the start time of burst 1; burst files give that of burst b.
    L.push_back(labelled("Azimuth Start Time (s):",
                         strfmt("%.8f", target.frame ? s.burstStartTime.front() : s.burstStartTime[b])));
    L.push_back(labelled("Frame Length:", std::to_string(s.linesPerBurst)));
    L.push_back("Start Line:                         1");
    L.push_back(labelled("File  Length:", std::to_string(s.linesPerBurst)));
    L.push_back("Azimuth Oversample Factor:          1");
    L.push_back("");
    L.push_back(kStars);
    L.push_back("* Range Parameters.");
    L.push_back(kStars);
    L.push_back(labelled("Range Sampling Frequency (Hz):", strfmt("%.2f", s.rangeSamplingRate)));
    L.push_back("Range Looks:                        1");
    L.push_back(labelled("Range Bandwidth (Hz):", strfmt("%.2f", s.rangeBandwidth)));
    L.push_back(labelled("Range Window Filter:", s.rangeWindowType));
    L.push_back(labelled("Range Window Coef:", g(s.rangeWindowCoefficient)));
    L.push_back(labelled("Range Sample Spacing (m):", g(s.rangePixelSpacing)));
    L.push_back(labelled("Range Start Time (s):", strfmt("%.10f", s.nearRangeTime)));
    L.push_back(labelled("Frame Width:", std::to_string(s.samplesPerBurst)));
    L.push_back("Start Pixel:                        1");
    L.push_back(labelled("File  Width:", std::to_string(s.samplesPerBurst)));
    L.push_back("Range Oversample Factor:            1");
    L.push_back("");
    if (target.frame) {
        L.push_back(kStars);
        L.push_back("* Burst Timing Parameters.");
        L.push_back(kStars);
        L.push_back(labelled("Number of Burst:", std::to_string(s.burstCount)));
        L.push_back(labelled("Burst Lenght:", std::to_string(s.linesPerBurst)));
        std::string zeroDoppler = "Zero Doppler Start Time: ";
        std::string sensing = "Sensing Start Time:      ";
        // at() throws std::out_of_range when burstCount exceeds either timing list; each time is
        // written with six decimals after two blanks.
        for (int k = 0; k < s.burstCount; ++k) {
            zeroDoppler += strfmt("  %.6f", s.burstStartTime.at(static_cast<std::size_t>(k)));
            sensing += strfmt("  %.6f", s.burstSensingTime.at(static_cast<std::size_t>(k)));
        }
        L.push_back(zeroDoppler);
        L.push_back(sensing);
        L.push_back("");
    }
    L.push_back(kStars);
    L.push_back("* Azimuth_FM Rate Parameters.");
    L.push_back(kStars);
    L.push_back("Number of FM Records:               1");
    L.push_back("Polynomial Degree:                  2");
    L.push_back(kPolynomialHeader);
    L.push_back(polynomial_line(s.fmRates, "FM rate"));
    L.push_back("");
    L.push_back("");
    L.push_back(kStars);
    L.push_back("* Doppler Centroid Frequency Parameters.");
    L.push_back(kStars);
    L.push_back("Number of FM Records:               1");
    L.push_back("Polynomial Degree:                  2");
    L.push_back(kPolynomialHeader);
    L.push_back(polynomial_line(s.dcEstimates, "Doppler centroid"));
    L.push_back("");
    L.push_back("");
    L.push_back(kStars);
    L.push_back("* Orbit State Vectors.");
    L.push_back(kStars);
    // A negative count is written as zero points. Every one of the seven lists is checked before
    // the loop indexes them with [].
    const int n = std::max(orbit.count, 0);
    for (const std::vector<double>* v : {&orbit.time, &orbit.x, &orbit.y, &orbit.z, &orbit.vx, &orbit.vy, &orbit.vz})
        if (v->size() < static_cast<std::size_t>(n))
            throw ProcError(strfmt("the orbit list counts %d state vectors but holds fewer \n", orbit.count));
    L.push_back(labelled("Number of Points:", std::to_string(n)));
    L.push_back("Velocity Vectors:                   YES");
    L.push_back(kOrbitHeader);
    for (std::size_t k = 0; k < static_cast<std::size_t>(n); ++k)
        L.push_back(strfmt("%.6f  %.6f  %.6f  %.6f  %.6f  %.6f  %.6f", orbit.time[k], orbit.x[k], orbit.y[k],
                           orbit.z[k], orbit.vx[k], orbit.vy[k], orbit.vz[k]));
    L.push_back("");
    L.push_back(kStars);
    L.push_back(kEndLine);
    L.push_back(kStars);
    return L;
}

// Writes the file on its own (replacing it), or as one of `set` when one is given.
void write_meta_file(const std::string& path, const std::vector<std::string>& lines, PendingFiles* set = nullptr)
{
    std::unique_ptr<CrlfWriter> out;
    try {
        // Given a set, the writer belongs to that set; otherwise it writes `path` directly. Only a
        // ProcError from opening is turned into the "can not open" message; errors from line() and
        // close() pass through unchanged.
        out = set ? std::make_unique<CrlfWriter>(*set, path) : std::make_unique<CrlfWriter>(path);
    } catch (const ProcError&) {
        throw ProcError(strfmt("can not open file %s\n", path.c_str()));
    }
    for (const std::string& line : lines) out->line(line);
    out->close();
}

} // namespace

std::tm local_time_now()
{
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    // localtime_r, from POSIX, fills the caller's tm in the local time zone instead of returning a
    // shared static buffer.
    localtime_r(&t, &tm);
    return tm;
}

std::string burst_meta_name(const SceneRecord& scene, int subswathIndex, int burstIndex, const std::string& extension)
{
    const Date d = date_of(scene.subswaths.at(static_cast<std::size_t>(subswathIndex)));
    // Example: subswathIndex 0 and burstIndex 2 of an "S1A" scene give
    // "YYYYMMDDA_VV_IW1_burst3.meta", with month and day zero-padded to two digits.
    return strfmt("%d%02d%02d%s_VV_IW%d_burst%d", d.year, d.month, d.day, mission_letter(scene), subswathIndex + 1,
                  burstIndex + 1) +
           extension;
}

std::string frame_meta_name(const SceneRecord& scene, int subswathIndex, int productIndex, const std::string& extension)
{
    const Date d = date_of(scene.subswaths.at(static_cast<std::size_t>(subswathIndex)));
    // productIndex 0 gives "Frame01"; the frame number comes before the subswath, unlike the burst
    // name.
    return strfmt("%d%02d%02d%s_VV_Frame%02d_IW%d", d.year, d.month, d.day, mission_letter(scene), productIndex + 1,
                  subswathIndex + 1) +
           extension;
}

namespace {

void write_burst_meta_file(PendingFiles* set, const SceneRecord& scene, int subswathIndex, int burstIndex,
                           const OrbitStateVectors& orbit, const std::string& folder, const MetaClock& clock)
{
    // Checked here so that a bad index gives a ProcError rather than the std::out_of_range that
    // the at() calls in meta_lines and burst_meta_name would throw.
    if (subswathIndex < 0 || subswathIndex > 2) throw ProcError(strfmt("no subswath index %d \n", subswathIndex));
    MetaTarget target;
    target.subswathIndex = subswathIndex;
    target.burstIndex = burstIndex;
    const std::vector<std::string> lines =
        meta_lines(scene, target, orbit, read_terrain_height(scene), clock ? clock() : local_time_now());
    write_meta_file(path_join(folder, burst_meta_name(scene, subswathIndex, burstIndex)), lines, set);
}

} // namespace

bool write_burst_meta(const SceneRecord& scene, int subswathIndex, int burstIndex, const OrbitStateVectors& orbit,
                      const std::string& folder, const MetaClock& clock)
{
    // The result is always true; every failure is thrown.
    write_burst_meta_file(nullptr, scene, subswathIndex, burstIndex, orbit, folder, clock);
    return true;
}

void write_burst_meta(PendingFiles& set, const SceneRecord& scene, int subswathIndex, int burstIndex,
                      const OrbitStateVectors& orbit, const std::string& folder, const MetaClock& clock)
{
    write_burst_meta_file(&set, scene, subswathIndex, burstIndex, orbit, folder, clock);
}

bool meta_file_is_whole(const std::string& path, std::string& why)
{
    // 84 bytes: 23 for the end line, 57 for the stars and two CR LF pairs.
    const std::string closing = std::string(kEndLine) + "\r\n" + kStars + "\r\n";
    // Opened at the end so that tellg gives the file size directly.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        why = file_exists(path) ? "it cannot be read" : "it does not exist";
        return false;
    }
    const std::streamoff size = in.tellg();
    if (size <= 0) {
        why = "it is empty";
        return false;
    }
    // A file shorter than 84 bytes is read in full and cannot equal the closing lines, so it is
    // reported as cut short.
    std::string tail(static_cast<std::size_t>(std::min<std::streamoff>(size, closing.size())), '\0');
    in.seekg(size - static_cast<std::streamoff>(tail.size()));
    if (!in.read(&tail[0], static_cast<std::streamsize>(tail.size()))) {
        why = "it cannot be read";
        return false;
    }
    if (tail != closing) {
        why = strfmt("it is cut short: %lld bytes, without its closing lines", static_cast<long long>(size));
        return false;
    }
    return true;
}

bool write_frame_meta(const SceneRecord& scene, int productIndex, const OrbitStateVectors& orbit,
                      const std::string& folder, const MetaClock& clock)
{
    // The terrain height is read once for all three files, while the clock is still called for
    // each file.
    const double terrainHeight = read_terrain_height(scene);
    for (int i = 0; i < 3; ++i) {
        MetaTarget target;
        target.frame = true;
        target.subswathIndex = i;
        target.productIndex = productIndex;
        // The middle burst supplies the centre: 9 bursts give index 4 and 10 bursts give index 5.
        target.burstIndex = scene.subswaths[static_cast<std::size_t>(i)].burstCount / 2;
        const std::vector<std::string> lines =
            meta_lines(scene, target, orbit, terrainHeight, clock ? clock() : local_time_now());
        // Written directly, without a pending set, so a failure on a later subswath leaves the
        // earlier files in place.
        write_meta_file(path_join(folder, frame_meta_name(scene, i, productIndex)), lines);
    }
    return true;
}
