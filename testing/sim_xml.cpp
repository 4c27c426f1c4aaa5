// Text products of the generator: annotation XML, manifest.safe, precise orbit files,
// and zip archives of SAFE folders. Layout and element names follow real Sentinel-1
// IW SLC products and POEORB files.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>
#include <zip.h>

#include "foundation/proc_error.h"
#include "testing/sim_internal.h"

namespace s1sim {

namespace {

// Accumulates a document as one growing string through printf-style appends, so each generator
// below builds its XML in order and takes the finished text from str().
class Text {
public:
    // Formats into a stack buffer first and only allocates when the output does not fit. Any
    // failure of the formatter is raised as a ProcError instead of appending partial text.
    void add(const char* fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        char buf[1024];
        va_list ap;
        va_start(ap, fmt);
        // vsnprintf returns the length the full output would need, not counting the terminating
        // NUL, even when it truncates.
        const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
        va_end(ap);
        if (n < 0) throw ProcError("synthetic stack: text formatting failed");
        // The output fits only when n is strictly below the buffer size, because one byte is kept
        // for the NUL. With 1024 bytes, an output of 1023 characters fits and one of 1024 does
        // not.
        if (static_cast<size_t>(n) < sizeof buf) {
            s_.append(buf, static_cast<size_t>(n));
            return;
        }
        // Sizes the heap buffer from the length reported by the first pass. For a 3000-character
        // output, big holds 3001 bytes and 3000 are appended, leaving the NUL out of s_.
        std::vector<char> big(static_cast<size_t>(n) + 1);
        // The va_list was consumed by the first vsnprintf, so it is restarted before the second
        // pass.
        va_start(ap, fmt);
        std::vsnprintf(big.data(), big.size(), fmt, ap);
        va_end(ap);
        s_.append(big.data(), static_cast<size_t>(n));
    }
    void raw(const std::string& s) { s_ += s; }
    // Returns a reference, not a copy, so callers can reserve capacity ahead of a long loop and
    // move the finished text out without copying it.
    std::string& str() { return s_; }

private:
    std::string s_;
};

// Indexes a three-entry table, so k must be 0, 1 or 2, giving IW1, IW2 or IW3.
const char* swath_name(int k)
{
    static const char* names[] = {"IW1", "IW2", "IW3"};
    return names[k];
}

// The annotation's state vector at time t: the true orbit plus a slowly varying offset
// (along track, across track, radially; periods of a few hundred seconds, phases of its
// own for each date) of at most cfg.annotation_orbit_error_m, and its time derivative.
void annotation_state(const SimConfig& cfg, const DateLayout& date, double t, Vec3& p, Vec3& v)
{
    // Starts from the true state, so with a zero error setting the annotation vectors equal the
    // orbit exactly.
    date.orbit.state(t, p, v);
    const double e = cfg.annotation_orbit_error_m;
    if (e == 0) return;
    // The three axes are fixed from the true state before any offset is added, so all three terms
    // of the loop share the same frame.
    const Vec3 along = unit(v), radial = unit(p);
    const Vec3 cross_track = unit(cross(radial, along));
    // Each date gets different phases. Index 0 gives ph = 0.4 and index 1 gives ph = 2.3, so the
    // offsets of two dates do not line up.
    const double ph = 1.9 * date.index + 0.4;
    const double w[3] = {2 * kPi / 900.0, 2 * kPi / 1300.0, 2 * kPi / 700.0};
    const double amp[3] = {0.75 * e, 0.45 * e, 0.3 * e};  // |offset| <= e (amplitudes' squares sum below 1)
    // The phases combine ph differently for each axis, so the three sinusoids are not in step even
    // within one date.
    const double arg[3] = {w[0] * t + ph, w[1] * t + 2.3 * ph, w[2] * t - ph};
    const Vec3 axes[3] = {along, cross_track, radial};
    for (int i = 0; i < 3; ++i) {
        p = p + (amp[i] * std::sin(arg[i])) * axes[i];
        // The velocity offset is the time derivative of the position term: the derivative of
        // amp·sin(w·t + φ) is amp·w·cos(w·t + φ). The position and velocity annotations therefore
        // stay consistent with each other.
        v = v + (amp[i] * w[i] * std::cos(arg[i])) * axes[i];
    }
}

} // namespace

// Writes in binary mode, so the text is stored byte for byte with no newline translation.
void write_text_file(const std::string& path, const std::string& text)
{
    // strerror(errno) is read right after the failed fopen, so the message carries the reason the
    // file could not be created.
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw ProcError("synthetic stack: can not create " + path + ": " + std::strerror(errno));
    const size_t n = std::fwrite(text.data(), 1, text.size(), f);
    // The file is checked both for a short write and for a failed fclose, since buffered data may
    // only fail to reach disk when the file is closed.
    const int rc = std::fclose(f);
    if (n != text.size() || rc != 0) throw ProcError("synthetic stack: writing " + path + " failed");
}

// Emits the annotation sections in a fixed order: header, general annotation, image annotation,
// Doppler centroid, swath timing, geolocation grid. Every time is turned into a UTC stamp on the
// date's day by utc_stamp.
std::string annotation_xml(const SimConfig& cfg, const DateLayout& date, const SwathLayout& sw,
                           const SubswathTruth& grid, const std::string& image_number)
{
    const SwathConstants& k = swath_constants(sw.swath);
    const CivilDate day = date.day;
    // The product starts at the first line of the first burst.
    const double first = sw.burst_start_annot_s.front();
    // The product ends at the last line of the last burst. For example, with 1500 lines and an
    // interval of 0.002 s, the stop time is the last burst start plus 2.998 s.
    const double last = sw.burst_start_annot_s.back() + (sw.lines - 1) * sw.ati_s;
    const int n_lines = sw.lines * sw.bursts;
    Text t;
    t.add("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<product>\n");
    t.add("  <adsHeader>\n    <missionId>%s</missionId>\n    <productType>SLC</productType>\n"
          "    <polarisation>VV</polarisation>\n    <mode>IW</mode>\n    <swath>%s</swath>\n"
          "    <startTime>%s</startTime>\n    <stopTime>%s</stopTime>\n"
          "    <absoluteOrbitNumber>%d</absoluteOrbitNumber>\n    <missionDataTakeId>%d</missionDataTakeId>\n"
          "    <imageNumber>%s</imageNumber>\n  </adsHeader>\n",
          cfg.mission.c_str(), swath_name(sw.swath), utc_stamp(day, first).c_str(), utc_stamp(day, last).c_str(),
          date.absolute_orbit, 246817 + date.index * 1021, image_number.c_str());
    // General annotation.
    t.add("  <generalAnnotation>\n    <productInformation>\n      <pass>%s</pass>\n"
          "      <timelinessCategory>NRT-3h</timelinessCategory>\n      <platformHeading>%.15e</platformHeading>\n"
          "      <projection>Slant Range</projection>\n      <rangeSamplingRate>%.15e</rangeSamplingRate>\n"
          "      <radarFrequency>%.15e</radarFrequency>\n      <azimuthSteeringRate>%.15e</azimuthSteeringRate>\n"
          "    </productInformation>\n",
          cfg.ascending ? "Ascending" : "Descending", sw.heading_deg, kRangeSamplingRate, kRadarFrequency,
          k.steering_rate_deg_s);
    // The downlink entry is stamped 4 s before the first line and carries the swath's PRF from its
    // constants.
    t.add("    <downlinkInformationList count=\"1\">\n      <downlinkInformation>\n        <swath>%s</swath>\n"
          "        <azimuthTime>%s</azimuthTime>\n        <prf>%.15e</prf>\n      </downlinkInformation>\n"
          "    </downlinkInformationList>\n",
          swath_name(sw.swath), utc_stamp(day, first - 4.0).c_str(), k.prf_hz);
    // Annotation orbit: 17 state vectors every 10 s around the product.
    const double t_orb0 = std::floor((first - 70.0) / 10.0) * 10.0 + 2.0;
    // The first annotation vector sits 70 to 80 s before the first line and on a grid of 10 s plus
    // 2 s. For first = 1000.5, floor(930.5 / 10) · 10 + 2 gives 932, and the 17 vectors cover 932
    // to 1092.
    t.add("    <orbitList count=\"17\">\n");
    for (int i = 0; i < 17; ++i) {
        const double ts = t_orb0 + 10.0 * i;
        Vec3 p, v;
        // The vectors come from annotation_state, so they include the configured orbit error. The
        // precise orbit file instead writes the true orbit.
        annotation_state(cfg, date, ts, p, v);
        t.add("      <orbit>\n        <time>%s</time>\n        <frame>Earth Fixed</frame>\n"
              "        <position>\n          <x>%.15e</x>\n          <y>%.15e</y>\n          <z>%.15e</z>\n"
              "        </position>\n        <velocity>\n          <x>%.15e</x>\n          <y>%.15e</y>\n"
              "          <z>%.15e</z>\n        </velocity>\n      </orbit>\n",
              utc_stamp(day, ts).c_str(), p.x, p.y, p.z, v.x, v.y, v.z);
    }
    t.add("    </orbitList>\n");
    // Writes one terrain height per burst, each stamped at its burst start and all set to the
    // configured base height.
    t.add("    <terrainHeightList count=\"%d\">\n", static_cast<int>(sw.bursts));
    for (int b = 0; b < sw.bursts; ++b)
        t.add("      <terrainHeight>\n        <azimuthTime>%s</azimuthTime>\n        <value>%.15e</value>\n"
              "      </terrainHeight>\n",
              utc_stamp(day, sw.burst_start_annot_s[b]).c_str(), cfg.base_height_m);
    t.add("    </terrainHeightList>\n");
    // The list count comes from the vector's size, so the count attribute always matches the
    // number of entries written.
    t.add("    <azimuthFmRateList count=\"%d\">\n", static_cast<int>(sw.fm_rates.size()));
    for (const RangePoly& p : sw.fm_rates)
        t.add("      <azimuthFmRate>\n        <azimuthTime>%s</azimuthTime>\n        <t0>%.15e</t0>\n"
              "        <azimuthFmRatePolynomial count=\"3\">%.15e %.15e %.15e</azimuthFmRatePolynomial>\n"
              "      </azimuthFmRate>\n",
              utc_stamp(day, p.az_time_s).c_str(), p.t0_two_way_s, p.c0, p.c1, p.c2);
    t.add("    </azimuthFmRateList>\n  </generalAnnotation>\n");
    // Image annotation.
    t.add("  <imageAnnotation>\n    <imageInformation>\n"
          "      <productFirstLineUtcTime>%s</productFirstLineUtcTime>\n"
          "      <productLastLineUtcTime>%s</productLastLineUtcTime>\n"
          "      <ascendingNodeTime>%s</ascendingNodeTime>\n      <anchorTime>%s</anchorTime>\n"
          "      <productComposition>Slice</productComposition>\n      <slantRangeTime>%.15e</slantRangeTime>\n"
          "      <pixelValue>Complex</pixelValue>\n      <outputPixels>16 bit Signed Integer</outputPixels>\n"
          "      <rangePixelSpacing>%.6e</rangePixelSpacing>\n      <azimuthPixelSpacing>%.6e</azimuthPixelSpacing>\n"
          "      <azimuthTimeInterval>%.15e</azimuthTimeInterval>\n      <azimuthFrequency>%.15e</azimuthFrequency>\n"
          "      <numberOfSamples>%d</numberOfSamples>\n      <numberOfLines>%d</numberOfLines>\n"
          "      <incidenceAngleMidSwath>%.15e</incidenceAngleMidSwath>\n    </imageInformation>\n",
          utc_stamp(day, first).c_str(), utc_stamp(day, last).c_str(),
          utc_stamp(day, date.anx_time_s).c_str(), utc_stamp(day, first - 105.0).c_str(),
          2.0 * sw.near_range_annot_s, kLightSpeed * sw.range_step_s, sw.azimuth_pixel_spacing_m, sw.ati_s, 1.0 / sw.ati_s,
          sw.samples, n_lines, sw.incidence_mid_deg);
    // One bandwidth constant fills total, processing and look bandwidth alike, for range and for
    // azimuth.
    t.add("    <processingInformation>\n      <dcMethod>Data Analysis</dcMethod>\n"
          "      <dcInputData>Range Compressed</dcInputData>\n"
          "      <swathProcParamsList count=\"1\">\n        <swathProcParams>\n          <swath>%s</swath>\n"
          "          <rangeProcessing>\n            <windowType>Hamming</windowType>\n"
          "            <windowCoefficient>%.15e</windowCoefficient>\n"
          "            <totalBandwidth>%.15e</totalBandwidth>\n"
          "            <processingBandwidth>%.15e</processingBandwidth>\n"
          "            <lookBandwidth>%.15e</lookBandwidth>\n            <numberOfLooks>1</numberOfLooks>\n"
          "            <lookOverlap>0.000000000000000e+00</lookOverlap>\n          </rangeProcessing>\n"
          "          <azimuthProcessing>\n            <windowType>Hamming</windowType>\n"
          "            <windowCoefficient>%.15e</windowCoefficient>\n"
          "            <totalBandwidth>%.15e</totalBandwidth>\n"
          "            <processingBandwidth>%.15e</processingBandwidth>\n"
          "            <lookBandwidth>%.15e</lookBandwidth>\n            <numberOfLooks>1</numberOfLooks>\n"
          "            <lookOverlap>0.000000000000000e+00</lookOverlap>\n          </azimuthProcessing>\n"
          "        </swathProcParams>\n      </swathProcParamsList>\n"
          "    </processingInformation>\n  </imageAnnotation>\n",
          swath_name(sw.swath), k.range_window_coef, k.range_bandwidth_hz, k.range_bandwidth_hz,
          k.range_bandwidth_hz, k.azimuth_window_coef, k.azimuth_bandwidth_hz, k.azimuth_bandwidth_hz,
          k.azimuth_bandwidth_hz);
    // The count comes from dc_estimates, while each entry also reads geometry_dc at the same
    // index. geometry_dc must therefore hold at least as many entries.
    t.add("  <dopplerCentroid>\n    <dcEstimateList count=\"%d\">\n", static_cast<int>(sw.dc_estimates.size()));
    for (size_t e = 0; e < sw.dc_estimates.size(); ++e) {
        const RangePoly& p = sw.dc_estimates[e];
        // The geometry polynomial is written before the data polynomial, and both use 6
        // significant digits in place of the 15 used elsewhere.
        const RangePoly& g = sw.geometry_dc[e];
        t.add("      <dcEstimate>\n        <azimuthTime>%s</azimuthTime>\n        <t0>%.15e</t0>\n"
              "        <geometryDcPolynomial count=\"3\">%.6e %.6e %.6e</geometryDcPolynomial>\n"
              "        <dataDcPolynomial count=\"3\">%.6e %.6e %.6e</dataDcPolynomial>\n"
              "        <dataDcRmsError>0.000000000000000e+00</dataDcRmsError>\n"
              "        <dataDcRmsErrorAboveThreshold>false</dataDcRmsErrorAboveThreshold>\n      </dcEstimate>\n",
              utc_stamp(day, p.az_time_s).c_str(), p.t0_two_way_s, g.c0, g.c1, g.c2, p.c0, p.c1, p.c2);
    }
    t.add("    </dcEstimateList>\n  </dopplerCentroid>\n");
    // Bursts.
    t.add("  <swathTiming>\n    <linesPerBurst>%d</linesPerBurst>\n    <samplesPerBurst>%d</samplesPerBurst>\n"
          "    <burstList count=\"%d\">\n",
          sw.lines, sw.samples, sw.bursts);
    std::string fv, lv;
    // Separators go only between values, so the list has no trailing space and holds exactly
    // sw.lines numbers, matching its count attribute.
    for (int l = 0; l < sw.lines; ++l) {
        const bool valid = l >= sw.first_valid_line && l <= sw.last_valid_line;
        fv += std::to_string(valid ? sw.first_valid_sample : -1);
        lv += std::to_string(valid ? sw.last_valid_sample : -1);
        if (l + 1 < sw.lines) {
            fv += ' ';
            lv += ' ';
        }
    }
    // Each burst is stamped with its own start time, and its time since the ascending node is
    // derived from date.anx_time_s. Its sensing time is stamped 1.1 s later.
    for (int b = 0; b < sw.bursts; ++b) {
        // The byte offset steps by 4 bytes per sample times samples times lines for each burst,
        // which fits two 16-bit integers per complex pixel. With 20000 samples and 1500 lines,
        // burst 1 starts at 120,109,000. The 4LL keeps the product in 64 bits.
        t.add("      <burst>\n        <azimuthTime>%s</azimuthTime>\n        <azimuthAnxTime>%.15e</azimuthAnxTime>\n"
              "        <sensingTime>%s</sensingTime>\n        <byteOffset>%lld</byteOffset>\n",
              utc_stamp(day, sw.burst_start_annot_s[b]).c_str(), sw.burst_start_annot_s[b] - date.anx_time_s,
              utc_stamp(day, sw.burst_start_annot_s[b] + 1.1).c_str(),
              109000LL + 4LL * sw.samples * sw.lines * b);
        // The prebuilt value lists go in through raw(), so they bypass the 1024-byte formatting
        // path and any printf interpretation.
        t.add("        <firstValidSample count=\"%d\">", sw.lines);
        t.raw(fv);
        t.add("</firstValidSample>\n        <lastValidSample count=\"%d\">", sw.lines);
        t.raw(lv);
        t.add("</lastValidSample>\n      </burst>\n");
    }
    t.add("    </burstList>\n  </swathTiming>\n");
    // Geolocation grid.
    t.add("  <geolocationGrid>\n    <geolocationGridPointList count=\"%d\">\n", grid.grid_rows * grid.grid_cols);
    // Grid points are written row by row. The arrays in grid are row-major with grid_cols entries
    // per row, and sw.grid_row_line needs one line number per row.
    for (int r = 0; r < grid.grid_rows; ++r) {
        const int line = sw.grid_row_line[r];
        for (int c = 0; c < grid.grid_cols; ++c) {
            // Row-major index: with 21 columns, row 2 and column 5 give i = 47.
            const size_t i = static_cast<size_t>(r) * grid.grid_cols + c;
            // Converts the point's one-way range time to a pixel index from the near-range time
            // and sample step, then rounds it to the nearest whole pixel. The slant range time
            // itself is written doubled, as a two-way time.
            const double pixel = (grid.grid_range_time_s[i] - sw.near_range_annot_s) / sw.range_step_s;
            t.add("      <geolocationGridPoint>\n        <azimuthTime>%s</azimuthTime>\n"
                  "        <slantRangeTime>%.15e</slantRangeTime>\n        <line>%d</line>\n"
                  "        <pixel>%d</pixel>\n        <latitude>%.15e</latitude>\n"
                  "        <longitude>%.15e</longitude>\n        <height>%.15e</height>\n"
                  "        <incidenceAngle>%.15e</incidenceAngle>\n        <elevationAngle>%.15e</elevationAngle>\n"
                  "      </geolocationGridPoint>\n",
                  utc_stamp(day, grid.grid_time_s[i]).c_str(), 2.0 * grid.grid_range_time_s[i], line,
                  static_cast<int>(std::lround(pixel)), grid.grid_lat_deg[i], grid.grid_lon_deg[i],
                  grid.grid_height_m[i], grid.grid_incidence_deg[i], grid.grid_elevation_deg[i]);
        }
    }
    t.add("    </geolocationGridPointList>\n  </geolocationGrid>\n");
    t.add("  <coordinateConversion>\n    <coordinateConversionList count=\"0\"/>\n  </coordinateConversion>\n"
          "  <swathMerging>\n    <swathMergeList count=\"0\"/>\n  </swathMerging>\n</product>\n");
    // Moves the buffer out of t, which is about to be destroyed, so the document is not copied.
    return std::move(t.str());
}

// Builds the SAFE manifest. Annotation and measurement entries are numbered from 1 in the order
// given, and the same numbers link the content units to the data objects that hold their file
// names.
std::string manifest_xml(const SimConfig& cfg, const DateLayout& date, const std::vector<std::string>& annotation_names,
                         const std::vector<std::string>& measurement_names, const std::vector<double>& footprint)
{
    // Start and stop begin at opposite extremes so the loop keeps the earliest first line and the
    // latest last line over all swaths.
    double start = 1e30, stop = -1e30;
    for (const SwathLayout& sw : date.swaths) {
        start = std::min(start, sw.burst_start_annot_s.front());
        stop = std::max(stop, sw.burst_start_annot_s.back() + (sw.lines - 1) * sw.ati_s);
    }
    // Wraps the absolute orbit into a relative orbit from 1 to 175, and the cycle number below
    // counts complete wraps. Absolute orbit 300 gives relative orbit 227 % 175 + 1 = 53 and cycle
    // 227 / 175 + 1 = 2.
    const int rel_orbit = (date.absolute_orbit - 73) % 175 + 1;
    Text t;
    t.add("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
          "<xfdu:XFDU xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:gml=\"http://www.opengis.net/gml\" "
          "xmlns:xfdu=\"urn:ccsds:schema:xfdu:1\" xmlns:safe=\"http://www.esa.int/safe/sentinel-1.0\" "
          "xmlns:s1=\"http://www.esa.int/safe/sentinel-1.0/sentinel-1\" "
          "xmlns:s1sar=\"http://www.esa.int/safe/sentinel-1.0/sentinel-1/sar\" "
          "xmlns:s1sarl1=\"http://www.esa.int/safe/sentinel-1.0/sentinel-1/sar/level-1\" "
          "version=\"esa/safe/sentinel-1.0/sentinel-1/sar/level-1/slc/standard/iwdp\">\n");
    t.add("  <informationPackageMap>\n    <xfdu:contentUnit unitType=\"SAFE Archive Information Package\" "
          "textInfo=\"Sentinel-1 IW Level-1 SLC Product\" dmdID=\"acquisitionPeriod platform "
          "generalProductInformation measurementOrbitReference measurementFrameSet\" pdiID=\"processing\">\n");
    // Each pointer ID, product1, product2 and so on, must match a dataObject ID written in the
    // loops near the end.
    for (size_t i = 0; i < annotation_names.size(); ++i)
        t.add("      <xfdu:contentUnit unitType=\"Metadata Unit\" repID=\"s1Level1ProductSchema\">\n"
              "        <dataObjectPointer dataObjectID=\"product%zu\"/>\n      </xfdu:contentUnit>\n",
              i + 1);
    for (size_t i = 0; i < measurement_names.size(); ++i)
        t.add("      <xfdu:contentUnit unitType=\"Measurement Data Unit\" repID=\"s1Level1MeasurementSchema\">\n"
              "        <dataObjectPointer dataObjectID=\"measurement%zu\"/>\n      </xfdu:contentUnit>\n",
              i + 1);
    t.add("    </xfdu:contentUnit>\n  </informationPackageMap>\n  <metadataSection>\n");
    // The processing run is stamped one hour after the last line, ending 300 s later.
    t.add("    <metadataObject ID=\"processing\" classification=\"PROVENANCE\" category=\"PDI\">\n"
          "      <metadataWrap mimeType=\"text/xml\" vocabularyName=\"SAFE\" textInfo=\"Processing\">\n"
          "        <xmlData>\n          <safe:processing name=\"SLC Processing\" start=\"%s\" stop=\"%s\">\n"
          "            <safe:facility name=\"Synthetic\" organisation=\"s1sim\" site=\"local\" country=\"-\"/>\n"
          "          </safe:processing>\n        </xmlData>\n      </metadataWrap>\n    </metadataObject>\n",
          utc_stamp(date.day, stop + 3600.0).c_str(), utc_stamp(date.day, stop + 3900.0).c_str());
    // The platform number is the third character of the mission name, so "S1B" gives 'B'. Names
    // shorter than three characters fall back to 'A'.
    t.add("    <metadataObject ID=\"platform\" classification=\"DESCRIPTION\" category=\"DMD\">\n"
          "      <metadataWrap mimeType=\"text/xml\" vocabularyName=\"SAFE\" textInfo=\"Platform Description\">\n"
          "        <xmlData>\n          <safe:platform>\n            <safe:nssdcIdentifier>%s</safe:nssdcIdentifier>\n"
          "            <safe:familyName>SENTINEL-1</safe:familyName>\n            <safe:number>%c</safe:number>\n"
          "            <safe:instrument>\n              <safe:familyName abbreviation=\"SAR\">Synthetic Aperture "
          "Radar</safe:familyName>\n              <safe:extension>\n                <s1sarl1:instrumentMode>\n"
          "                  <s1sarl1:mode>IW</s1sarl1:mode>\n                  <s1sarl1:swath>IW1</s1sarl1:swath>\n"
          "                  <s1sarl1:swath>IW2</s1sarl1:swath>\n                  <s1sarl1:swath>IW3</s1sarl1:swath>\n"
          "                </s1sarl1:instrumentMode>\n              </safe:extension>\n            </safe:instrument>\n"
          "          </safe:platform>\n        </xmlData>\n      </metadataWrap>\n    </metadataObject>\n",
          cfg.mission == "S1B" ? "2016-025A" : "2014-016A", cfg.mission.size() > 2 ? cfg.mission[2] : 'A');
    t.add("    <metadataObject ID=\"measurementOrbitReference\" classification=\"DESCRIPTION\" category=\"DMD\">\n"
          "      <metadataWrap mimeType=\"text/xml\" vocabularyName=\"SAFE\" textInfo=\"Orbit Reference\">\n"
          "        <xmlData>\n          <safe:orbitReference>\n"
          "            <safe:orbitNumber type=\"start\">%d</safe:orbitNumber>\n"
          "            <safe:orbitNumber type=\"stop\">%d</safe:orbitNumber>\n"
          "            <safe:relativeOrbitNumber type=\"start\">%d</safe:relativeOrbitNumber>\n"
          "            <safe:relativeOrbitNumber type=\"stop\">%d</safe:relativeOrbitNumber>\n"
          "            <safe:cycleNumber>%d</safe:cycleNumber>\n            <safe:phaseIdentifier>1</safe:phaseIdentifier>\n"
          "            <safe:extension>\n              <s1:orbitProperties>\n                <s1:pass>%s</s1:pass>\n"
          "                <s1:ascendingNodeTime>%s</s1:ascendingNodeTime>\n              </s1:orbitProperties>\n"
          "            </safe:extension>\n          </safe:orbitReference>\n        </xmlData>\n"
          "      </metadataWrap>\n    </metadataObject>\n",
          date.absolute_orbit, date.absolute_orbit, rel_orbit, rel_orbit, (date.absolute_orbit - 73) / 175 + 1,
          cfg.ascending ? "ASCENDING" : "DESCENDING", utc_stamp(date.day, date.anx_time_s).c_str());
    t.add("    <metadataObject ID=\"generalProductInformation\" classification=\"DESCRIPTION\" category=\"DMD\">\n"
          "      <metadataWrap mimeType=\"text/xml\" vocabularyName=\"SAFE\" textInfo=\"General Product Information\">\n"
          "        <xmlData>\n          <s1sarl1:standAloneProductInformation>\n"
          "            <s1sarl1:transmitterReceiverPolarisation>VV</s1sarl1:transmitterReceiverPolarisation>\n"
          "            <s1sarl1:transmitterReceiverPolarisation>VH</s1sarl1:transmitterReceiverPolarisation>\n"
          "            <s1sarl1:productClass>S</s1sarl1:productClass>\n"
          "            <s1sarl1:productComposition>Slice</s1sarl1:productComposition>\n"
          "            <s1sarl1:productType>SLC</s1sarl1:productType>\n"
          "          </s1sarl1:standAloneProductInformation>\n        </xmlData>\n      </metadataWrap>\n"
          "    </metadataObject>\n");
    t.add("    <metadataObject ID=\"acquisitionPeriod\" classification=\"DESCRIPTION\" category=\"DMD\">\n"
          "      <metadataWrap mimeType=\"text/xml\" vocabularyName=\"SAFE\" textInfo=\"Acquisition Period\">\n"
          "        <xmlData>\n          <safe:acquisitionPeriod>\n            <safe:startTime>%s</safe:startTime>\n"
          "            <safe:stopTime>%s</safe:stopTime>\n          </safe:acquisitionPeriod>\n        </xmlData>\n"
          "      </metadataWrap>\n    </metadataObject>\n",
          utc_stamp(date.day, start).c_str(), utc_stamp(date.day, stop).c_str());
    t.add("    <metadataObject ID=\"measurementFrameSet\" classification=\"DESCRIPTION\" category=\"DMD\">\n"
          "      <metadataWrap mimeType=\"text/xml\" vocabularyName=\"SAFE\" textInfo=\"Frame Set\">\n"
          "        <xmlData>\n          <safe:frameSet>\n            <safe:frame>\n"
          "              <safe:footPrint srsName=\"http://www.opengis.net/gml/srs/epsg.xml#4326\">\n"
          "                <gml:coordinates>");
    // Footprint values are taken in pairs and written in their stored order as "a,b". A space
    // separates pairs, and a trailing unpaired value is ignored.
    for (size_t i = 0; i + 1 < footprint.size(); i += 2)
        t.add("%s%.6f,%.6f", i ? " " : "", footprint[i], footprint[i + 1]);
    t.add("</gml:coordinates>\n              </safe:footPrint>\n            </safe:frame>\n"
          "          </safe:frameSet>\n        </xmlData>\n      </metadataWrap>\n    </metadataObject>\n"
          "  </metadataSection>\n  <dataObjectSection>\n");
    // The href paths are relative to the SAFE folder, so the files must sit in its annotation/ and
    // measurement/ subfolders under these names.
    for (size_t i = 0; i < annotation_names.size(); ++i)
        t.add("    <dataObject ID=\"product%zu\" repID=\"s1Level1ProductSchema\">\n"
              "      <byteStream mimeType=\"text/xml\">\n"
              "        <fileLocation locatorType=\"URL\" href=\"./annotation/%s\"/>\n      </byteStream>\n"
              "    </dataObject>\n",
              i + 1, annotation_names[i].c_str());
    for (size_t i = 0; i < measurement_names.size(); ++i)
        t.add("    <dataObject ID=\"measurement%zu\" repID=\"s1Level1MeasurementSchema\">\n"
              "      <byteStream mimeType=\"application/octet-stream\">\n"
              "        <fileLocation locatorType=\"URL\" href=\"./measurement/%s\"/>\n      </byteStream>\n"
              "    </dataObject>\n",
              i + 1, measurement_names[i].c_str());
    t.add("  </dataObjectSection>\n</xfdu:XFDU>\n");
    return std::move(t.str());
}

// Precise orbit files cover 26 hours: from 22:59:42 of the day before the acquisition
// to 00:59:42 of the day after, with a state vector every 10 s.
std::string orbit_file_name(const SimConfig& cfg, const DateLayout& date)
{
    // The validity start is 22:59:42 on the previous day and the stop is 00:59:42 on the next day,
    // both as compact stamps.
    const std::string start = compact_stamp(add_days(date.day, -1), 82782.0);
    const std::string stop = compact_stamp(add_days(date.day, 1), 3582.0);
    // The creation stamp is set 20 days after the acquisition. write_orbit_file uses the same
    // value for Creation_Date.
    const std::string made = compact_stamp(add_days(date.day, 20), 43969.0);
    return cfg.mission + "_OPER_AUX_POEORB_OPOD_" + made + "_V" + start + "_" + stop + ".EOF";
}

void write_orbit_file(const SimConfig& cfg, const DateLayout& date, const std::string& path)
{
    // The value is negative (82782 − 86400 = −3618 s), meaning before midnight of the acquisition
    // day. utc_stamp receives it together with date.day.
    const double t0 = 82782.0 - 86400.0;  // 22:59:42 of the day before, as a time of the date
    // 26 hours at one vector every 10 s is 9360 intervals, so 9361 vectors. The last one falls at
    // −3618 + 93600 = 89982 s, which is 00:59:42 on the next day and matches the name's stop
    // stamp.
    const int count = 26 * 360 + 1;
    std::string name = orbit_file_name(cfg, date);
    // Drops the four-character ".EOF" extension, since File_Name carries the name without it.
    name = name.substr(0, name.size() - 4);
    Text t;
    t.add("<?xml version=\"1.0\" ?>\n<Earth_Explorer_File>\n  <Earth_Explorer_Header>\n    <Fixed_Header>\n"
          "      <File_Name>%s</File_Name>\n"
          "      <File_Description>Precise Orbit Ephemerides (POE) Orbit File</File_Description>\n"
          "      <Notes></Notes>\n      <Mission>Sentinel-1%c</Mission>\n      <File_Class>OPER</File_Class>\n"
          "      <File_Type>AUX_POEORB</File_Type>\n      <Validity_Period>\n"
          "        <Validity_Start>UTC=%s</Validity_Start>\n        <Validity_Stop>UTC=%s</Validity_Stop>\n"
          "      </Validity_Period>\n      <File_Version>0001</File_Version>\n      <Source>\n"
          "        <System>OPOD</System>\n        <Creator>OPOD</Creator>\n"
          "        <Creator_Version>0.0</Creator_Version>\n        <Creation_Date>UTC=%s</Creation_Date>\n"
          "      </Source>\n    </Fixed_Header>\n    <Variable_Header>\n      <Ref_Frame>EARTH_FIXED</Ref_Frame>\n"
          "      <Time_Reference>UTC</Time_Reference>\n    </Variable_Header>\n  </Earth_Explorer_Header>\n"
          "  <Data_Block type=\"xml\">\n    <List_of_OSVs count=\"%d\">\n",
          name.c_str(), cfg.mission.size() > 2 ? cfg.mission[2] : 'A', utc_stamp(date.day, t0, 0).c_str(),
          utc_stamp(date.day, t0 + 10.0 * (count - 1), 0).c_str(), utc_stamp(add_days(date.day, 20), 43969.0, 0).c_str(),
          count);
    // Reserves about 560 bytes per vector, roughly 5.2 MB for 9361 vectors, so the long loop does
    // not keep reallocating the string.
    t.str().reserve(t.str().size() + static_cast<size_t>(count) * 560);
    for (int i = 0; i < count; ++i) {
        const double ts = t0 + 10.0 * i;
        Vec3 p, v;
        date.orbit.state(ts, p, v);
        // The TAI stamp is the UTC time plus 37 s and the UT1 stamp is 0.2 s before UTC. Positions
        // and velocities are the true orbit, rounded to 6 decimals.
        t.add("      <OSV>\n        <TAI>TAI=%s</TAI>\n        <UTC>UTC=%s</UTC>\n        <UT1>UT1=%s</UT1>\n"
              "        <Absolute_Orbit>+%d</Absolute_Orbit>\n        <X unit=\"m\">%.6f</X>\n"
              "        <Y unit=\"m\">%.6f</Y>\n        <Z unit=\"m\">%.6f</Z>\n        <VX unit=\"m/s\">%.6f</VX>\n"
              "        <VY unit=\"m/s\">%.6f</VY>\n        <VZ unit=\"m/s\">%.6f</VZ>\n"
              "        <Quality>NOMINAL</Quality>\n      </OSV>\n",
              utc_stamp(date.day, ts + 37.0).c_str(), utc_stamp(date.day, ts).c_str(),
              utc_stamp(date.day, ts - 0.2).c_str(), date.absolute_orbit, p.x, p.y, p.z, v.x, v.y, v.z);
    }
    t.add("    </List_of_OSVs>\n  </Data_Block>\n</Earth_Explorer_File>\n");
    write_text_file(path, t.str());
}

// Builds a KML ground overlay for the footprint and refers to the image file quick-look.png.
std::string map_overlay_kml(const std::vector<double>& footprint)
{
    std::string coords;
    char buf[64];
    for (size_t i = 0; i + 1 < footprint.size(); i += 2) {
        // Each pair is written reversed compared with the manifest, as footprint[i+1] then
        // footprint[i], because KML coordinates are longitude,latitude.
        std::snprintf(buf, sizeof buf, "%s%.6f,%.6f", i ? " " : "", footprint[i + 1], footprint[i]);
        coords += buf;
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<kml xmlns=\"http://www.opengis.net/kml/2.2\" xmlns:gx=\"http://www.google.com/kml/ext/2.2\">\n"
           "  <Document>\n    <forceDisplay>true</forceDisplay>\n    <Folder>\n"
           "      <name>Sentinel-1 Map Overlay</name>\n      <GroundOverlay>\n"
           "        <name>Sentinel-1 Image Overlay</name>\n        <Icon>\n          <href>quick-look.png</href>\n"
           "        </Icon>\n        <gx:LatLonQuad>\n          <coordinates>" +
           coords +
           "</coordinates>\n        </gx:LatLonQuad>\n      </GroundOverlay>\n    </Folder>\n  </Document>\n"
           "</kml>\n";
}

// Zips every regular file under the folder. With folder_at_root, entries are prefixed with the
// folder's own name: folder /tmp/x/A.SAFE holding manifest.safe gives entry
// "A.SAFE/manifest.safe".
void write_zip_of_folder(const std::string& folder, const std::string& zip_path, bool folder_at_root)
{
    namespace fs = std::filesystem;
    const fs::path root(folder);
    const std::string top = root.filename().string();
    // APPEND_STATUS_CREATE starts a new archive at zip_path and does not append to an existing
    // one.
    zipFile zf = zipOpen64(zip_path.c_str(), APPEND_STATUS_CREATE);
    if (!zf) throw ProcError("synthetic stack: can not create " + zip_path);
    std::vector<fs::path> files;
    // Only regular files are added. Directories get no entries of their own and appear only as
    // parts of the file paths.
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) files.push_back(e.path());
    // Sorting fixes the entry order, so the archive does not depend on the order of directory
    // iteration.
    std::sort(files.begin(), files.end());
    std::string error;
    std::vector<char> buf(1 << 20);
    for (const fs::path& f : files) {
        // generic_string uses forward slashes, which zip entry names require on every platform.
        const std::string name = (folder_at_root ? top + "/" : std::string()) + fs::relative(f, root).generic_string();
        zip_fileinfo info{};
        // Each file is stored with deflate at level 1, the fastest setting, and the final 1
        // enables zip64 records for large entries.
        if (zipOpenNewFileInZip64(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 1, 1) != ZIP_OK) {
            error = "can not add " + name;
            break;
        }
        std::ifstream in(f, std::ios::binary);
        // Reads in 1 MiB chunks. The last short read sets eof and fail, but gcount still reports
        // the bytes read, so they are written before the loop ends.
        while (in && error.empty()) {
            in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
            const std::streamsize n = in.gcount();
            if (n > 0 && zipWriteInFileInZip(zf, buf.data(), static_cast<unsigned>(n)) != ZIP_OK)
                error = "writing " + name + " failed";
        }
        // The loop can end without reaching eof only through a read failure or a write error. This
        // separates a read error from normal completion.
        if (!in.eof() && error.empty()) error = "reading " + f.string() + " failed";
        // The entry is closed even after an error, so the archive is finalized before the function
        // throws. The first error found is the one reported.
        if (zipCloseFileInZip(zf) != ZIP_OK && error.empty()) error = "closing " + name + " failed";
        if (!error.empty()) break;
    }
    // The archive is always closed, and the single exception is raised only afterwards, naming the
    // archive and the first failure.
    if (zipClose(zf, nullptr) != ZIP_OK && error.empty()) error = "closing the archive failed";
    if (!error.empty()) throw ProcError("synthetic stack: " + zip_path + ": " + error);
}

} // namespace s1sim
