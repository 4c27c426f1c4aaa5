/*
 * Builds a synthetic Sentinel-1 SAFE folder on disk from plain plan structs: a ProductPlan holds
 * three SwathPlans, and write_product turns them into a manifest plus, for each polarisation and
 * subswath, an empty measurement file, an annotation file and a placeholder calibration file.
 * annotation_xml derives every written value from the plan through small inline helpers, so a test
 * can recompute the expected values with the same helpers. stamp turns seconds of day into UTC
 * text for every time element. After write_product has run, replace_in_file edits one element of a
 * written file, and error_of captures the ProcError message a reader then throws.
 */
#pragma once
// Small synthetic Sentinel-1 products for the reader tests: a SAFE folder with a manifest,
// empty measurement files and three annotation files per polarisation, whose values are
// known to the test (the independent truth). Tests alter single elements of the written
// files to build failure cases.
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/proc_error.h"

namespace s1fixture {

// Speed of light in m/s; the grid converts range pixel spacing into two-way slant-range time with
// it.
constexpr double kC = 299792458.0;

// One subswath of the synthetic product. Times are seconds of day of `day`.
struct SwathPlan {
    int bursts = 3;
    int linesPerBurst = 4;
    int samplesPerBurst = 10;
    // 13*3600 + 51*60 + 17 = 49877 seconds of day.
    double firstLine = 13 * 3600 + 51 * 60 + 17.0; // 13:51:17
    double azimuthTimeInterval = 0.002;
    // With the defaults a burst lasts 4 * 0.002 = 0.008 s, so the 2 s spacing leaves large gaps
    // between bursts.
    double burstSpacing = 2.0;                     // s between burst starts
    // Two-way time; it is written unchanged as both the image slantRangeTime and every FM-rate and
    // DC-estimate t0.
    double slantRangeTimeTwoWay = 5.3e-3;
    double rangePixelSpacing = 2.329562;
    double azimuthPixelSpacing = 13.9;
    double radarFrequency = 5.405000454334350e9;
    double rangeSamplingRate = 6.434523812571428e7;
    // Written verbatim as azimuthSteeringRate; the fixture does no unit conversion.
    double steeringRate = 1.590368784;
    double heading = -166.7;
    int gridRows = 3;
    int gridCols = 4;
    // first-valid / last-valid sample per line of every burst
    std::vector<int> firstValid = {-1, 2, 1, -1};
    std::vector<int> lastValid = {-1, 8, 9, -1};
    // The k-th height is stamped at firstLine + 10 s * k.
    std::vector<double> terrainHeights = {100.0, 300.0};
    int fmRecords = 3;
    int dcEstimates = 3;
    // When true each FM record carries separate c0, c1 and c2 elements; when false it carries one
    // space-separated azimuthFmRatePolynomial.
    bool fmSeparateCoefficients = false;
    std::string dcMethod = "Data Analysis";
};

struct ProductPlan {
    // Used unchanged as the product folder name under the parent directory.
    std::string name = "S1A_IW_SLC__1SDV_20200511T135117_20200511T135144_032518_03C421_7768.SAFE";
    // The date stamp uses for every time element and file_stem puts into the file names.
    int year = 2020, month = 5, day = 11;
    int relativeOrbit = 71;
    // Each listed polarisation gets its own three annotation, measurement and calibration files.
    std::vector<std::string> polarisations = {"vh", "vv"};
    SwathPlan swath[3];
    // Staggers the subswaths: IW2 starts at 5.9e-3 s two-way and 0.5 s later than IW1, and IW3
    // starts at 6.5e-3 s and 1.0 s later.
    ProductPlan()
    {
        for (int i = 0; i < 3; ++i) {
            swath[i].slantRangeTimeTwoWay = 5.3e-3 + i * 0.6e-3;
            swath[i].firstLine += i * 0.5;
        }
    }
};

// "yyyy-mm-ddThh:mm:ss.ffffff" of a time of day of the given date; times before 0 or from
// 86400 on fall on the days before or after, with month and year carried.
inline std::string stamp(int year, int month, int day, double secondsOfDay)
{
    std::tm date{};
    date.tm_year = year - 1900;
    date.tm_mon = month - 1;
    date.tm_mday = day;
    // Only whole seconds go through timegm/gmtime_r, which carry day, month and year. The fraction
    // is added back to tm_sec, so -1.5 gives 23:59:58.500000 of the previous day.
    const double whole = std::floor(secondsOfDay);
    const std::time_t t = timegm(&date) + static_cast<std::time_t>(whole);
    std::tm at{};
    gmtime_r(&t, &at);
    char buf[64];
    // %09.6f pads seconds to two integer digits, so 49877.25 prints as 13:51:17.250000.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%09.6f", at.tm_year + 1900, at.tm_mon + 1, at.tm_mday,
                  at.tm_hour, at.tm_min, at.tm_sec + (secondsOfDay - whole));
    return buf;
}

// Known values of the synthetic product, as the tests compute them.
inline double burst_start(const SwathPlan& w, int b) { return w.firstLine + b * w.burstSpacing; }
// Start of the last line of the last burst; with the defaults 49877 + 2 * 2 + 3 * 0.002 =
// 49881.006.
inline double last_line(const SwathPlan& w)
{
    return burst_start(w, w.bursts - 1) + (w.linesPerBurst - 1) * w.azimuthTimeInterval;
}
// Linear in row, column and swath; swath 0, row 1, column 2 gives 39.92.
inline double grid_latitude(int swath, int r, int c) { return 40.0 - 0.1 * r + 0.01 * c + 0.3 * swath; }
// Same point as above gives -3.0 - 0.02 - 0.2 = -3.22.
inline double grid_longitude(int swath, int r, int c) { return -3.0 - 0.02 * r - 0.1 * c - 0.5 * swath; }
// Coefficient k of FM record j, offset by 10 per record: k=1, j=2 gives 450020.
inline double fm_coefficient(int k, int j) { return (k == 0 ? -2300.0 : (k == 1 ? 4.5e5 : -7.9e7)) + 10.0 * j; }
// Data and geometry polynomials differ only in sign, so a reader that picks the wrong list yields
// negated values; k=2, j=1 gives 33 for data and -33 for geometry.
inline double dc_coefficient(int k, int j, bool data) { return (data ? 1.0 : -1.0) * (k + 1) * (10.0 + j); }
// With 12 records the orbit spans 30 s before to 80 s after the first line.
inline double orbit_time(const SwathPlan& w, int k) { return w.firstLine - 30.0 + 10.0 * k; }

inline std::string annotation_xml(const ProductPlan& p, int swathIndex, const std::string& pol)
{
    const SwathPlan& w = p.swath[swathIndex];
    auto t = [&](double s) { return stamp(p.year, p.month, p.day, s); };
    std::ostringstream x;
    // Fifteen significant digits, so the written frequencies, spacings and times read back close
    // to the plan values.
    x.precision(15);
    x << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<product>\n";
    std::string polUpper = pol;
    // The adsHeader carries the polarisation in upper case, for example "VV", while file names
    // keep the lower-case form.
    for (char& ch : polUpper) ch = static_cast<char>(std::toupper(ch));
    x << "<adsHeader><polarisation>" << polUpper << "</polarisation></adsHeader>\n";
    x << "<generalAnnotation>\n<productInformation><radarFrequency>" << w.radarFrequency
      << "</radarFrequency><rangeSamplingRate>" << w.rangeSamplingRate << "</rangeSamplingRate><azimuthSteeringRate>"
      << w.steeringRate << "</azimuthSteeringRate><platformHeading>" << w.heading
      << "</platformHeading></productInformation>\n";
    x << "<downlinkInformationList count=\"1\"><downlinkInformation><prf>1717.128973878037"
         "</prf></downlinkInformation></downlinkInformationList>\n";
    // Twelve state vectors 10 s apart, the span orbit_time gives.
    const int nOrbit = 12;
    x << "<orbitList count=\"" << nOrbit << "\">\n";
    for (int k = 0; k < nOrbit; ++k) {
        // A straight track at 7600 m/s, 7.0e6 m from the Earth's centre (good enough for lists).
        const double tk = orbit_time(w, k);
        // Along-track position grows linearly from zero at firstLine, consistent with the constant
        // 7600 m/s y-velocity.
        const double along = 7600.0 * (tk - w.firstLine);
        x << "<orbit><time>" << t(tk) << "</time><frame>Earth Fixed</frame><position><x>" << 7.0e6
          << "</x><y>" << along << "</y><z>" << 1000.0 << "</z></position><velocity><x>0</x><y>7600</y><z>0</z>"
          << "</velocity></orbit>\n";
    }
    x << "</orbitList>\n";
    x << "<terrainHeightList count=\"" << w.terrainHeights.size() << "\">\n";
    for (std::size_t k = 0; k < w.terrainHeights.size(); ++k)
        x << "<terrainHeight><azimuthTime>" << t(w.firstLine + 10.0 * k) << "</azimuthTime><value>"
          << w.terrainHeights[k] << "</value></terrainHeight>\n";
    x << "</terrainHeightList>\n";
    x << "<azimuthFmRateList count=\"" << w.fmRecords << "\">\n";
    for (int j = 0; j < w.fmRecords; ++j) {
        // FM records start with the bursts and are spaced like them, so record j sits at burst j's
        // start.
        x << "<azimuthFmRate><azimuthTime>" << t(w.firstLine + j * w.burstSpacing) << "</azimuthTime><t0>"
          << w.slantRangeTimeTwoWay << "</t0>";
        if (w.fmSeparateCoefficients)
            x << "<c0>" << fm_coefficient(0, j) << "</c0><c1>" << fm_coefficient(1, j) << "</c1><c2>"
              << fm_coefficient(2, j) << "</c2>";
        else
            x << "<azimuthFmRatePolynomial count=\"3\">" << fm_coefficient(0, j) << " " << fm_coefficient(1, j)
              << " " << fm_coefficient(2, j) << "</azimuthFmRatePolynomial>";
        x << "</azimuthFmRate>\n";
    }
    x << "</azimuthFmRateList>\n</generalAnnotation>\n";

    // Total lines over all bursts, 3 * 4 = 12 by default; the grid's line numbers run up to
    // numberOfLines - 1.
    const int numberOfLines = w.bursts * w.linesPerBurst;
    // The ascending node is placed 3000 s before the first line.
    x << "<imageAnnotation>\n<imageInformation><productFirstLineUtcTime>" << t(w.firstLine)
      << "</productFirstLineUtcTime><productLastLineUtcTime>" << t(last_line(w))
      << "</productLastLineUtcTime><ascendingNodeTime>" << t(w.firstLine - 3000.0)
      << "</ascendingNodeTime><slantRangeTime>" << w.slantRangeTimeTwoWay << "</slantRangeTime><rangePixelSpacing>"
      << w.rangePixelSpacing << "</rangePixelSpacing><azimuthPixelSpacing>" << w.azimuthPixelSpacing
      << "</azimuthPixelSpacing><azimuthTimeInterval>" << w.azimuthTimeInterval
      << "</azimuthTimeInterval><numberOfSamples>" << w.samplesPerBurst << "</numberOfSamples><numberOfLines>"
      << numberOfLines << "</numberOfLines></imageInformation>\n";
    // dcMethod is written verbatim; the range and azimuth processing values below are fixed and do
    // not depend on the plan.
    x << "<processingInformation><dcMethod>" << w.dcMethod
      << "</dcMethod><swathProcParamsList count=\"1\"><swathProcParams>"
         "<rangeProcessing><windowType>Hamming</windowType><windowCoefficient>0.75</windowCoefficient>"
         "<processingBandwidth>4.229038e+07</processingBandwidth></rangeProcessing>"
         "<azimuthProcessing><windowType>Hamming</windowType><windowCoefficient>0.7</windowCoefficient>"
         "<processingBandwidth>327</processingBandwidth></azimuthProcessing>"
         "</swathProcParams></swathProcParamsList></processingInformation>\n</imageAnnotation>\n";

    x << "<dopplerCentroid><dcEstimateList count=\"" << w.dcEstimates << "\">\n";
    for (int j = 0; j < w.dcEstimates; ++j) {
        // Each estimate carries both polynomials, so a test can check which one the reader selects
        // through dcMethod.
        x << "<dcEstimate><azimuthTime>" << t(w.firstLine + j * w.burstSpacing) << "</azimuthTime><t0>"
          << w.slantRangeTimeTwoWay << "</t0><geometryDcPolynomial count=\"3\">" << dc_coefficient(0, j, false)
          << " " << dc_coefficient(1, j, false) << " " << dc_coefficient(2, j, false)
          << "</geometryDcPolynomial><dataDcPolynomial count=\"3\">" << dc_coefficient(0, j, true) << " "
          << dc_coefficient(1, j, true) << " " << dc_coefficient(2, j, true) << "</dataDcPolynomial></dcEstimate>\n";
    }
    x << "</dcEstimateList></dopplerCentroid>\n";

    x << "<swathTiming><linesPerBurst>" << w.linesPerBurst << "</linesPerBurst><samplesPerBurst>"
      << w.samplesPerBurst << "</samplesPerBurst><burstList count=\"" << w.bursts << "\">\n";
    for (int b = 0; b < w.bursts; ++b) {
        // sensingTime is always 0.25 s after the burst's azimuth time.
        x << "<burst><azimuthTime>" << t(burst_start(w, b)) << "</azimuthTime><sensingTime>"
          << t(burst_start(w, b) + 0.25) << "</sensingTime><firstValidSample count=\"" << w.firstValid.size() << "\">";
        // Space-separated list, with the count attribute taken from the vector size.
        for (std::size_t k = 0; k < w.firstValid.size(); ++k) x << (k ? " " : "") << w.firstValid[k];
        x << "</firstValidSample><lastValidSample count=\"" << w.lastValid.size() << "\">";
        for (std::size_t k = 0; k < w.lastValid.size(); ++k) x << (k ? " " : "") << w.lastValid[k];
        x << "</lastValidSample></burst>\n";
    }
    x << "</burstList></swathTiming>\n";

    x << "<geolocationGrid><geolocationGridPointList count=\"" << w.gridRows * w.gridCols << "\">\n";
    const double gridDuration = last_line(w) - w.firstLine;
    for (int r = 0; r < w.gridRows; ++r)
        for (int c = 0; c < w.gridCols; ++c) {
            // Rows are evenly spaced in time from firstLine to last_line; gridRows must be at
            // least 2 or this divides by zero.
            const double az = w.firstLine + gridDuration * r / (w.gridRows - 1);
            // Columns span the swath's two-way range time: 2 * 9 * 2.329562 / kC is about
            // 1.3987e-7 s at the last column.
            const double rg = w.slantRangeTimeTwoWay + 2.0 * (w.samplesPerBurst - 1) * w.rangePixelSpacing / kC * c /
                                                           (w.gridCols - 1);
            x << "<geolocationGridPoint><azimuthTime>" << t(az) << "</azimuthTime><slantRangeTime>" << rg
              << "</slantRangeTime><line>" << r * (numberOfLines - 1) / (w.gridRows - 1) << "</line><pixel>"
              << c * (w.samplesPerBurst - 1) / (w.gridCols - 1) << "</pixel><latitude>"
              << grid_latitude(swathIndex, r, c) << "</latitude><longitude>" << grid_longitude(swathIndex, r, c)
              << "</longitude><height>0</height><incidenceAngle>" << 30.0 + r + 0.5 * c
              << "</incidenceAngle></geolocationGridPoint>\n";
        }
    x << "</geolocationGridPointList></geolocationGrid>\n</product>\n";
    return x.str();
}

inline std::string manifest_xml(int relativeOrbit)
{
    std::ostringstream x;
    // The first metadataObject holds relative orbit 999 and the measurementOrbitReference object
    // holds the planned one, so a test can tell which one a reader picked.
    x << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xfdu:XFDU xmlns:xfdu=\"urn:x\" xmlns:safe=\"urn:s\">\n"
         "<metadataSection>\n"
         "<metadataObject ID=\"processing\"><metadataWrap><xmlData><safe:orbitReference>"
         "<safe:relativeOrbitNumber type=\"start\">999</safe:relativeOrbitNumber></safe:orbitReference>"
         "</xmlData></metadataWrap></metadataObject>\n"
         "<metadataObject ID=\"measurementOrbitReference\" classification=\"DESCRIPTION\"><metadataWrap>"
         "<xmlData><safe:orbitReference><safe:orbitNumber type=\"start\">32518</safe:orbitNumber>"
         "<safe:relativeOrbitNumber type=\"start\">"
      << relativeOrbit
      << "</safe:relativeOrbitNumber></safe:orbitReference></xmlData></metadataWrap></metadataObject>\n"
         "</metadataSection>\n</xfdu:XFDU>\n";
    return x.str();
}

// The message of the ProcError that f throws, or "<no error>".
inline std::string error_of(const std::function<void()>& f)
{
    // Only ProcError is caught; any other exception thrown by f propagates to the test.
    try {
        f();
    } catch (const ProcError& e) {
        return e.what();
    }
    return "<no error>";
}

inline void write_text(const std::string& path, const std::string& text)
{
    // Binary mode writes the text without newline translation; a failed open or write is reported
    // as runtime_error.
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path);
}

inline std::string read_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    // A file that cannot be opened yields empty text rather than an exception.
    s << in.rdbuf();
    return s.str();
}

// Replaces the first occurrence of `from` in the file; throws when it is not there.
inline void replace_in_file(const std::string& path, const std::string& from, const std::string& to)
{
    std::string text = read_text(path);
    // Only the first match is replaced, so `from` must be specific enough to hit the intended
    // element.
    const std::size_t at = text.find(from);
    if (at == std::string::npos) throw std::runtime_error("fixture text not found: " + from);
    text.replace(at, from.size(), to);
    write_text(path, text);
}

// File name stem of subswath i (1..3) and polarisation, as in real products; the date
// characters 15..22 give the reference day.
inline std::string file_stem(const ProductPlan& p, int i, const std::string& pol)
{
    char buf[128];
    // For example, i=2 and pol "vv" gives a stem starting "s1a-iw2-slc-vv-" and ending "-002".
    std::snprintf(buf, sizeof buf, "s1a-iw%d-slc-%s-%04d%02d%02dt135117-%04d%02d%02dt135144-032518-03c421-00%d", i,
                  pol.c_str(), p.year, p.month, p.day, p.year, p.month, p.day, i);
    return buf;
}

// Writes the product folder into `parent` and returns its path.
inline std::string write_product(const std::string& parent, const ProductPlan& p = ProductPlan())
{
    namespace fs = std::filesystem;
    const std::string dir = parent + "/" + p.name;
    // create_directories also creates the product folder itself.
    fs::create_directories(dir + "/measurement");
    fs::create_directories(dir + "/annotation/calibration");
    write_text(dir + "/manifest.safe", manifest_xml(p.relativeOrbit));
    for (const std::string& pol : p.polarisations)
        for (int i = 1; i <= 3; ++i) {
            // Measurement files are empty, so only code that reads metadata can run on this
            // product.
            write_text(dir + "/measurement/" + file_stem(p, i, pol) + ".tiff", "");
            write_text(dir + "/annotation/" + file_stem(p, i, pol) + ".xml", annotation_xml(p, i - 1, pol));
            // The calibration files are a minimal XML stub.
            write_text(dir + "/annotation/calibration/calibration-" + file_stem(p, i, pol) + ".xml", "<x/>");
        }
    return dir;
}

// Builds the path from the plan again; it must be the same plan that write_product used.
inline std::string annotation_path(const std::string& productDir, const ProductPlan& p, int i,
                                   const std::string& pol = "vv")
{
    return productDir + "/annotation/" + file_stem(p, i, pol) + ".xml";
}

} // namespace s1fixture
