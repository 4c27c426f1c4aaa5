/*
 * Reads the radar geometry of one acquisition from two sources: line-oriented metadata text,
 * matched by label substrings, and an annotation XML read through the s1detail helpers.
 * find_meta_file settles a folder before picking its metadata file. read_meta_orbit and
 * read_meta_params each reopen the path they get and scan it from the top on their own. Both
 * parameter readers derive the mid times with the same integer-half formula, and the XML reader
 * passes one SubswathRecord to both the geolocation and the orbit reader.
 */
#include "interferogram/meta_reader.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "foundation/dates.h"
#include "foundation/files.h"
#include "foundation/pending_files.h"
#include "foundation/platform.h"
#include "foundation/proc_error.h"
#include "foundation/range_doppler.h"
#include "s1/detail/xml_path.h"
#include "s1/precise_orbit.h"
#include "s1/records.h"
#include "s1/safe_reader.h"

namespace {

constexpr double kDegToRad = 3.14159265358979323846 / 180.0;

std::ifstream open_meta(const std::string& path)
{
    // Binary mode leaves a CR in place on every platform, and next_line removes it.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ProcError(strfmt("can not open meta file : %s \n", path.c_str()));
    return in;
}

// One line without its line end (LF or CR LF).
bool next_line(std::istream& in, std::string& line)
{
    if (!std::getline(in, line)) return false;
    // Only one trailing CR is dropped, so labels ending in spaces still match and the values parse
    // the same for LF and CR LF files.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

// Text after the first or the last colon of the line.
const char* value_after_colon(const std::string& line, bool firstColon)
{
    // With firstColon the value starts right after the first colon; otherwise after the last, so
    // "A: 1: 2" yields " 2".
    const std::size_t colon = firstColon ? line.find(':') : line.rfind(':');
    // Without a colon the pointer lands on the terminating null, so atof and atoi read 0. The
    // pointer is valid only until `line` changes.
    return line.c_str() + (colon == std::string::npos ? line.size() : colon + 1);
}

} // namespace

std::string find_meta_file(const std::string& folder, const SettledCommitLog& log)
{
    settle_folder(folder, log);
    std::vector<std::string> files;
    list_file_paths(folder, files);
    // A temporary or a replaced file that a killed commit left beside the metadata file
    // is not one.
    for (const std::string& f : files)
        if (f.find(".meta") != std::string::npos && !is_pending_file_name(path_filename(f))) return f;
    // An empty result must be checked before the path is opened, since open_meta throws when the
    // open fails.
    return std::string();
}

void read_meta_orbit(const std::string& path, OrbitStateVectors& out)
{
    std::ifstream in = open_meta(path);
    std::string line;
    while (next_line(in, line)) {
        // The label may sit anywhere in the line; only the first line holding it is used.
        if (line.find("Number of Points: ") == std::string::npos) continue;
        // atoi gives 0 for text that is not a number, which reads as an empty block.
        const int count = std::atoi(value_after_colon(line, true));
        if (count < 0) throw ProcError(strfmt("negative number of orbit points in meta file : %s \n", path.c_str()));
        // count records the block's size, not the vector lengths; the two agree only when `out`
        // arrives empty.
        out.count = count;
        // The two lines between the count and the first row are skipped without being inspected.
        next_line(in, line);
        next_line(in, line);
        for (int k = 0; k < count; ++k) {
            double v[7];
            std::istringstream row;
            // At end of file `row` stays empty, so the first extraction fails: a count of 5 with 3
            // rows reports "after 3 of 5". Numbers after the seventh on a row are ignored.
            if (next_line(in, line)) row.str(line);
            for (double& x : v)
                if (!(row >> x))
                    throw ProcError(strfmt("orbit block of meta file %s ends after %d of %d state vectors \n",
                                           path.c_str(), k, count));
            out.time.push_back(v[0]);
            out.x.push_back(v[1]);
            out.y.push_back(v[2]);
            out.z.push_back(v[3]);
            out.vx.push_back(v[4]);
            out.vy.push_back(v[5]);
            out.vz.push_back(v[6]);
        }
        // Only the first block is read. Without a count line the loop runs to the end and leaves
        // `out` unchanged.
        return;
    }
}

void read_meta_params(const std::string& path, BurstParams& out)
{
    std::ifstream in = open_meta(path);
    // These stay 0 when their lines are missing, which selects the zero centre below.
    double centreLat = 0, centreLon = 0;
    // Labels in the order they are tried; the first one a line contains decides.
    enum Field {
        Wavelength, CentreLat, CentreLon, LineFrequency, AzimuthBandwidth, AzimuthSpacing, AzimuthStart, Lines,
        RangeSampling, RangeBandwidth, RangeSpacing, RangeStart, Samples
    };
    static const struct {
        const char* label;
        Field field;
        bool firstColon;
    } labels[] = {
        {"Wavelength (cm):", Wavelength, false},
        {"Scene Center Latitude  (deg):", CentreLat, true},
        {"Scene Center Longitude (deg):", CentreLon, true},
        {"Azimuth Line Frequency (Hz):", LineFrequency, false},
        {"Azimuth Bandwidth (Hz): ", AzimuthBandwidth, false},
        {"Azimuth Sample Spacing (m):", AzimuthSpacing, false},
        {"Azimuth Start Time (s):", AzimuthStart, true},
        {"File  Length:   ", Lines, false},
        {"Range Sampling Frequency (Hz): ", RangeSampling, false},
        {"Range Bandwidth (Hz): ", RangeBandwidth, false},
        {"Range Sample Spacing (m): ", RangeSpacing, false},
        {"Range Start Time (s):", RangeStart, false},
        {"File  Width:", Samples, false},
    };
    std::string line;
    while (next_line(in, line)) {
        // Each line feeds at most one field. The break after the switch stops at the first label
        // in table order, so a line holding two labels counts only for the earlier one.
        for (const auto& l : labels) {
            if (line.find(l.label) == std::string::npos) continue;
            const char* text = value_after_colon(line, l.firstColon);
            // atof stops at the first character that is not numeric, so trailing units are
            // ignored; a missing number gives 0.
            const double v = std::atof(text);
            switch (l.field) {
            // The value is in centimetres: 5.55 gives 0.0555 m.
            case Wavelength: out.wavelength = v / 100.0; break;
            case CentreLat: centreLat = v; break;
            case CentreLon: centreLon = v; break;
            // The line interval is the reciprocal of the line frequency: 486.486 Hz gives about
            // 0.002055 s.
            case LineFrequency: out.azimuthTimeInterval = 1.0 / v; break;
            case AzimuthBandwidth: out.azimuthBandwidth = v; break;
            case AzimuthSpacing: out.azimuthPixelSpacing = v; break;
            case AzimuthStart: out.azimuthStart = v; break;
            case Lines: out.lines = std::atoi(text); break;
            // Half the sampling period is the one-way range time per sample: 64.345 MHz gives
            // about 7.77e-9 s.
            case RangeSampling: out.rangeSampleTime = 0.5 / v; break;
            case RangeBandwidth: out.rangeBandwidth = v; break;
            case RangeSpacing: out.rangePixelSpacing = v; break;
            case RangeStart: out.rangeStart = v; break;
            case Samples: out.samples = std::atoi(text); break;
            }
            break;
        }
    }
    // The half is an integer: 1501 lines give 750 intervals after azimuthStart.
    out.midAzimuthTime = (out.lines / 2) * out.azimuthTimeInterval + out.azimuthStart;
    out.midRangeTime = (out.samples / 2) * out.rangeSampleTime + out.rangeStart;
    // A scene exactly on the equator or the prime meridian also gets the zero vector.
    if (centreLat != 0 && centreLon != 0)
        out.centre = Ellipsoid().ell2xyz(centreLat * kDegToRad, centreLon * kDegToRad, 0.0);
    else
        out.centre = Vec3();
}

void read_annotation_geometry(const std::string& path, BurstParams& out, OrbitStateVectors& orbit)
{
    s1detail::XmlDocument doc;
    load_xml_file(doc, path, "can read xml file %s \n");
    const auto root = s1detail::xml_root(doc, path);
    auto text = [&](const char* element) { return s1detail::xml_text_at(root, element, path); };
    auto real = [&](const char* element) { return s1detail::xml_real_at(root, element, path); };

    const std::string firstLine = text("imageAnnotation/imageInformation/productFirstLineUtcTime");
    SubswathRecord rec;
    // The first line's day anchors azimuthStart's seconds; rec, holding that day, goes to both
    // readers below.
    rec.referenceDay = utc_day(firstLine);
    out.azimuthStart = utc_seconds_of_day(firstLine, rec.referenceDay);
    out.azimuthTimeInterval = real("imageAnnotation/imageInformation/azimuthTimeInterval");
    out.rangePixelSpacing = real("imageAnnotation/imageInformation/rangePixelSpacing");
    out.azimuthPixelSpacing = real("imageAnnotation/imageInformation/azimuthPixelSpacing");
    // Wavelength is light speed over radar frequency: about 5.405 GHz gives about 0.0555 m.
    out.wavelength = kSpeedOfLight / real("generalAnnotation/productInformation/radarFrequency");
    out.rangeSampleTime = 0.5 / real("generalAnnotation/productInformation/rangeSamplingRate");
    out.heading = real("generalAnnotation/productInformation/platformHeading");
    // The two-way slant range time is halved to one-way, matching rangeSampleTime.
    out.rangeStart = real("imageAnnotation/imageInformation/slantRangeTime") * 0.5;
    out.lines = s1detail::xml_int_at(root, "swathTiming/linesPerBurst", path);
    out.samples = s1detail::xml_int_at(root, "swathTiming/samplesPerBurst", path);

    const GeoExtent e = read_geolocation_grid(rec, doc, path);
    // The centre is at zero height, at the midpoint of the geolocation grid's latitude and
    // longitude extent.
    out.centre = Ellipsoid().ell2xyz((e.latMax + e.latMin) / 2 * kDegToRad, (e.lonMax + e.lonMin) / 2 * kDegToRad, 0.0);
    out.midAzimuthTime = (out.lines / 2) * out.azimuthTimeInterval + out.azimuthStart;
    out.midRangeTime = (out.samples / 2) * out.rangeSampleTime + out.rangeStart;

    read_orbit_list(rec, doc, path);
    // `orbit` is replaced by assignment, unlike read_meta_orbit, which appends.
    orbit = annotation_orbit(rec);
}
