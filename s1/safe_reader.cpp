/*
 * Reads one Sentinel-1 IW SLC product into a SceneRecord. read_safe_product checks the folder name
 * for mission and polarisation mode, then picks one measurement raster and one annotation per
 * subswath for the polarisation. It reads the relative orbit from manifest.safe and parses each
 * annotation once, filling its record in this order: scalar values, burst list, geolocation grid,
 * orbit list, then the FM-rate, Doppler-centroid and terrain-height lists cached in
 * annotationLists. The per-part readers also come in forms that load the annotation themselves.
 * Failures are ProcErrors that, where the helpers allow, name the element and the file.
 */
#include "s1/safe_reader.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>

#include "foundation/dates.h"
#include "foundation/files.h"
#include "foundation/gdal_image.h"
#include "foundation/platform.h"
#include "foundation/proc_error.h"
#include "foundation/range_doppler.h"
#include "s1/detail/xml_path.h"

using namespace s1detail;

namespace {

// Bounds of the sizes an annotation may declare: some times the largest Sentinel-1 products
// (about 26 000 samples a line, 1 600 lines a burst, tens of thousands of lines a slice).
constexpr int kMaxSamples = 100000;
constexpr int kMaxLinesPerBurst = 20000;
constexpr int kMaxLines = 2000000;

// Seconds of day of the time stamp reached by `element`; a malformed stamp names the element
// and the file.
double stamp_at(pugi::xml_node from, const char* element, const std::string& file, int referenceDay)
{
    const std::string text = xml_text_at(from, element, file);
    // Seconds are counted against referenceDay, so a stamp on the next day of month comes out
    // above 86400 s.
    try {
        return utc_seconds_of_day(text, referenceDay);
    } catch (const ProcError& e) {
        // Only ProcError is caught: the helper's message is kept and extended with the element and
        // the file, and other exceptions pass unchanged.
        throw ProcError(strfmt("%s (element \"%s\" in %s) \n", e.what(), element, file.c_str()));
    }
}

// The name of a product folder: its last path component, trailing separators ignored.
std::string folder_name(std::string folder)
{
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    // Stripping stops at one character so a bare "/" survives; "a/b.SAFE/" gives "b.SAFE".
    return path_filename(folder);
}

// The code is characters 14-15 of the folder name. SH and SV are single, DH and DV are dual, and a
// channel pair such as VV is partial dual; any other code throws.
std::string polarisation_mode(const std::string& code)
{
    if (code == "SH" || code == "SV") return "SINGLE";
    if (code == "DH" || code == "DV") return "DUAL";
    if (code == "HH" || code == "HV" || code == "VH" || code == "VV") return "Partial Dual";
    throw ProcError("unkown polarisation mode!\n");
}

bool name_matches(const std::string& path, const std::string& polarisation, int subswathNumber)
{
    // Both tests are case-sensitive substring searches on the file name only. For example
    // "s1a-iw2-slc-vv-...tiff" matches polarisation "vv" and subswath 2.
    const std::string name = path_filename(path);
    return name.find("-slc-" + polarisation) != std::string::npos &&
           name.find("iw" + std::to_string(subswathNumber)) != std::string::npos;
}

// For each subswath 1..3 the first listing entry whose name matches; `window` limits the
// entries examined per subswath (0: the whole listing).
std::vector<std::string> pick_subswath_files(const std::vector<std::string>& listing, const std::string& polarisation,
                                             std::size_t window)
{
    std::vector<std::string> picked;
    // With window 6 only the first six listing entries are examined (a listing of ten gives limit
    // 6); window 0 examines them all.
    const std::size_t limit = window == 0 ? listing.size() : std::min(window, listing.size());
    // Subswaths are searched in order 1..3 and each contributes at most one file, so a missing
    // subswath shortens the result instead of leaving a gap; callers require exactly three.
    for (int k = 1; k <= 3; ++k)
        for (std::size_t i = 0; i < limit; ++i)
            if (name_matches(listing[i], polarisation, k)) {
                picked.push_back(listing[i]);
                break;
            }
    return picked;
}

std::unique_ptr<XmlDocument> load_annotation(const std::string& path)
{
    auto doc = std::make_unique<XmlDocument>();
    // Load failures throw with the annotation path put into the format.
    load_xml_file(*doc, path, "can read xml file %s \n");
    return doc;
}

int read_relative_orbit(const XmlDocument& manifest, const std::string& path)
{
    const pugi::xml_node section = xml_child(xml_root(manifest, path), "metadataSection", path);
    // Scans the direct children of metadataSection for a metadataObject whose first attribute
    // contains measurementOrbitReference. The first such object wins, and the relative orbit
    // number is read under it.
    for (const pugi::xml_node object : xml_elements(section)) {
        if (std::string(object.name()) != "metadataObject") continue;
        const pugi::xml_attribute id = object.first_attribute();
        if (id && std::string(id.value()).find("measurementOrbitReference") != std::string::npos)
            return xml_int_at(object, "metadataWrap/xmlData/safe:orbitReference/safe:relativeOrbitNumber", path);
    }
    // Reached when no object matches, including when the section has no children.
    throw ProcError(strfmt("element \"metadataObject\" of measurementOrbitReference not found in %s \n", path.c_str()));
}

// Day of month in characters 21-22 of the IW1 annotation file name; must be 1..31.
int reference_day_from_name(const std::string& annotationPath)
{
    const std::string name = path_filename(annotationPath);
    // The length check keeps substr(21, 2) inside the name.
    if (name.size() < 23) throw ProcError("check annotation file name\n");
    // Characters 21-22 "07" give 7; non-digits make atoi return 0, which the range check rejects.
    const int day = std::atoi(name.substr(21, 2).c_str());
    if (day < 1 || day > 31) throw ProcError("check annotation file name\n");
    return day;
}

void read_subswath_values(SubswathRecord& r, const XmlDocument& doc, const std::string& path)
{
    // r.referenceDay must already be set, since every stamp read here is converted against it;
    // read_safe_product sets it just before the call.
    const pugi::xml_node root = xml_root(doc, path);
    const std::string swathProc = "imageAnnotation/processingInformation/swathProcParamsList/swathProcParams/";
    const std::string info = "imageAnnotation/imageInformation/";
    const std::string product = "generalAnnotation/productInformation/";
    r.rangeWindowType = xml_text_at(root, swathProc + "rangeProcessing/windowType", path);
    r.azimuthWindowType = xml_text_at(root, swathProc + "azimuthProcessing/windowType", path);
    r.rangeWindowCoefficient = xml_real_at(root, swathProc + "rangeProcessing/windowCoefficient", path);
    r.azimuthWindowCoefficient = xml_real_at(root, swathProc + "azimuthProcessing/windowCoefficient", path);
    r.polarisation = xml_text_at(root, "adsHeader/polarisation", path);
    r.numberOfLines = xml_int_in(root, info + "numberOfLines", 1, kMaxLines, path);
    r.numberOfSamples = xml_int_in(root, info + "numberOfSamples", 1, kMaxSamples, path);
    const pugi::xml_node imageInformation = xml_path(root, info, path);
    // Both line stamps are read twice: once as text for the UTC fields and once as seconds of day.
    r.firstLineUtc = xml_text_at(imageInformation, "productFirstLineUtcTime", path);
    r.firstLineTime = stamp_at(imageInformation, "productFirstLineUtcTime", path, r.referenceDay);
    r.lastLineUtc = xml_text_at(imageInformation, "productLastLineUtcTime", path);
    r.lastLineTime = stamp_at(imageInformation, "productLastLineUtcTime", path, r.referenceDay);
    // Compared in seconds of day, so a slice crossing midnight still orders correctly because the
    // later day carries +86400 s.
    if (r.lastLineTime < r.firstLineTime)
        throw ProcError(strfmt("the last line (%s) lies before the first (%s) in %s \n", r.lastLineUtc.c_str(),
                               r.firstLineUtc.c_str(), path.c_str()));
    r.azimuthTimeInterval = xml_real_at(root, info + "azimuthTimeInterval", path);
    r.rangePixelSpacing = xml_real_at(root, info + "rangePixelSpacing", path);
    r.azimuthPixelSpacing = xml_real_at(root, info + "azimuthPixelSpacing", path);
    r.radarFrequency = xml_real_at(root, product + "radarFrequency", path);
    // Wavelength is c / f; at 5.405e9 Hz this gives about 0.0555 m.
    r.wavelength = kSpeedOfLight / r.radarFrequency;
    r.rangeSamplingRate = xml_real_at(root, product + "rangeSamplingRate", path);
    r.azimuthSteeringRate = xml_real_at(root, product + "azimuthSteeringRate", path);
    r.platformHeading = xml_real_at(root, product + "platformHeading", path);
    r.ascendingNodeTime = stamp_at(imageInformation, "ascendingNodeTime", path, r.referenceDay);
    r.prf = xml_real_at(root, "generalAnnotation/downlinkInformationList/downlinkInformation/prf", path);
    // The inverse of the line interval: 0.002055 s gives about 486.6 lines per second.
    r.azimuthLineFrequency = 1.0 / r.azimuthTimeInterval;
    r.rangeBandwidth = xml_real_at(root, swathProc + "rangeProcessing/processingBandwidth", path);
    r.azimuthBandwidth = xml_real_at(root, swathProc + "azimuthProcessing/processingBandwidth", path);
    // The annotated slant-range time is two-way; halving gives the one-way time that every range
    // field of the record uses.
    r.nearRangeTime = xml_real_at(root, info + "slantRangeTime", path) * 0.5;
    // The far edge is numberOfSamples-1 pixel steps away, each step spacing / c seconds one-way.
    // For example, 20000 samples at 2.33 m add 19999 × 2.33 / c ≈ 1.55e-4 s.
    r.farRangeTime = r.nearRangeTime + (r.numberOfSamples - 1) * r.rangePixelSpacing / kSpeedOfLight;
    r.burstCount = xml_count(xml_path(root, "swathTiming/burstList", path), path);
    // At least one burst is required; the burst readers take the first and last burst's values.
    if (r.burstCount < 1) throw ProcError(strfmt("element \"burstList\" holds no burst in %s \n", path.c_str()));
    r.linesPerBurst = xml_int_at(root, "swathTiming/linesPerBurst", path);
    r.samplesPerBurst = xml_int_at(root, "swathTiming/samplesPerBurst", path);
    // Every per-burst array is sized by these two.
    if (r.linesPerBurst < 1 || r.samplesPerBurst < 1 || r.linesPerBurst > kMaxLinesPerBurst ||
        r.samplesPerBurst > kMaxSamples)
        throw ProcError(strfmt("a burst of %d lines of %d samples in %s \n", r.linesPerBurst, r.samplesPerBurst,
                               path.c_str()));
}

// The entries of a counted annotation list (its first attribute is the count; a count below 1
// gives none).
std::vector<pugi::xml_node> counted_entries(const pugi::xml_node from, const std::string& listPath,
                                                 const std::string& path)
{
    const pugi::xml_node list = xml_path(from, listPath, path);
    return xml_entries(list, xml_count(list, path), path);
}

// An FM-rate or Doppler-centroid entry with its time of day and range-time origin set.
TimePolynomial timed_entry(const pugi::xml_node entry, const std::string& path, int referenceDay)
{
    TimePolynomial p;
    p.azimuthTime = stamp_at(entry, "azimuthTime", path, referenceDay);
    p.t0 = xml_real_at(entry, "t0", path);
    return p;
}

// The three coefficients of a polynomial text ("c0 c1 c2 ...").
void take_coefficients(TimePolynomial& p, const std::string& text, const char* element, const std::string& path)
{
    // Coefficients past the third are ignored; fewer than three throw and name the element.
    const std::vector<double> c = split_to_doubles(text, ' ');
    if (c.size() < 3)
        throw ProcError(strfmt("element \"%s\" holds fewer than 3 coefficients in %s \n", element, path.c_str()));
    p.c0 = c[0];
    p.c1 = c[1];
    p.c2 = c[2];
}

// Mean of the terrain-height list of one annotation; count 0 when the list is empty.
void read_terrain_heights(const XmlDocument& doc, const std::string& path, AnnotationLists& lists)
{
    const auto entries = counted_entries(xml_root(doc, path), "generalAnnotation/terrainHeightList", path);
    lists.terrainHeightCount = static_cast<int>(entries.size());
    // Reset before the early return, so an empty list leaves a mean of 0 even in a reused
    // AnnotationLists.
    lists.terrainHeightMean = 0;
    if (entries.empty()) return;
    double sum = 0;
    for (const pugi::xml_node entry : entries) sum += xml_real_at(entry, "value", path);
    lists.terrainHeightMean = sum / static_cast<double>(entries.size());
}

// The lists the Doppler model and the metadata writers need, taken while the annotation is
// parsed. A list that cannot be read is recorded by its message and reported when used.
AnnotationLists extract_lists(const XmlDocument& doc, const std::string& path, const SubswathRecord& rec)
{
    AnnotationLists lists;
    // Each list is read in its own try so a failing list does not lose the other two.
    // read_terrain_height rethrows terrainError when the heights are asked for; the other messages
    // stay with the lists for their users.
    try {
        lists.fmRates = read_fm_rate_list(doc, path, rec);
    } catch (const ProcError& e) {
        lists.fmError = e.what();
    }
    try {
        lists.dcEstimates = read_dc_estimate_list(doc, path, rec);
    } catch (const ProcError& e) {
        lists.dcError = e.what();
    }
    try {
        read_terrain_heights(doc, path, lists);
    } catch (const ProcError& e) {
        lists.terrainError = e.what();
    }
    return lists;
}

} // namespace

void load_xml_file(XmlDocument& doc, const std::string& path, const char* messageFormat)
{
    // The file name is stored before loading, so it is set even when the load throws.
    doc.file = path;
    // Attribute values are kept as written (no white-space conversion).
    const unsigned options = pugi::parse_default & ~pugi::parse_wconv_attribute;
    // A failed parse and a document without a root element both throw messageFormat, whose one %s
    // receives the path.
    if (!doc.doc.load_file(path.c_str(), options) || !doc.doc.document_element())
        throw ProcError(strfmt(messageFormat, path.c_str()));
}

void read_xml_text(const XmlDocument& doc, const std::string& path, std::string& out)
{
    // Cleared first, so a path without '/' returns an empty text instead of throwing.
    out.clear();
    if (path.find('/') == std::string::npos) return;
    // Messages name the document's file, or a generic text when the document has none.
    const std::string file = doc.file.empty() ? "the XML document" : doc.file;
    out = xml_text_at(xml_root(doc, file), path, file);
}

std::string read_xml_attribute(const std::string& file, const std::string& path)
{
    // The file is loaded just for this lookup; the first attribute of the element at `path` is
    // returned.
    XmlDocument doc;
    load_xml_file(doc, file, "can read xml file %s \n");
    return xml_first_attribute(xml_path(xml_root(doc, file), path, file), file);
}

void read_safe_product(SceneRecord& scene, const std::string& folder, const std::string& polarisation,
                       ReaderFlavour flavour)
{
    // AnnotationFolder reads the annotations directly from `folder`, with no measurement rasters
    // or manifest. Coregan examines whole listings and demands exact file counts. Other flavours
    // examine only the first six entries of each listing.
    const bool annotationFolder = flavour == ReaderFlavour::AnnotationFolder;
    const bool strictListing = flavour == ReaderFlavour::Coregan;
    const std::string name = folder_name(folder);

    if (!annotationFolder) {
        // The folder name must begin with S1A or S1B, and its characters 14-15 give the
        // polarisation mode code.
        scene.mission = name.substr(0, 3);
        if (scene.mission != "S1A" && scene.mission != "S1B")
            throw ProcError(strfmt("wrong satellite name : %s \n", scene.mission.c_str()));
        if (name.size() < 16) throw ProcError(strfmt("product folder name too short: %s \n", name.c_str()));
        scene.polarisationMode = polarisation_mode(name.substr(14, 2));
    }

    // Locate the measurement rasters and the annotation files of the polarisation.
    const std::string measurementDir = path_join(folder, "measurement");
    const std::string annotationDir = annotationFolder ? folder : path_join(folder, "annotation");
    std::vector<std::string> measurementListing;
    std::vector<std::string> annotationListing;
    if (!annotationFolder) list_file_paths(measurementDir, measurementListing);
    list_file_paths(annotationDir, annotationListing);
    const std::size_t window = strictListing ? 0 : 6;
    // Coregan rejects a listing of fewer than three files before picking, with the folder-damaged
    // message.
    if (strictListing) {
        if (measurementListing.size() < 3)
            throw ProcError(strfmt("Folder damaged.\nLost files (*.tiff) in %s \n", measurementDir.c_str()));
        if (annotationListing.size() < 3)
            throw ProcError(strfmt("Folder damaged.\nLost files (*.xml) in %s \n", annotationDir.c_str()));
    }
    // Index i of both lists is subswath i+1 only when all three are found, which the count checks
    // below enforce.
    if (!annotationFolder) scene.measurementFiles = pick_subswath_files(measurementListing, polarisation, window);
    scene.annotationFiles = pick_subswath_files(annotationListing, polarisation, window);
    if (strictListing) {
        if (scene.measurementFiles.size() != 3)
            throw ProcError(strfmt("Folder damaged.\nLost files (*.tiff) in %s \n", measurementDir.c_str()));
        if (scene.annotationFiles.size() != 3)
            throw ProcError(strfmt("Folder damaged.\nLost files (*.xml) in %s \n", annotationDir.c_str()));
    } else {
        if (!annotationFolder && scene.measurementFiles.size() != 3)
            throw ProcError(strfmt("the number of selected polar images is %d ,not equal to normal value :3\n",
                                   static_cast<int>(scene.measurementFiles.size())));
        if (scene.annotationFiles.size() != 3)
            throw ProcError(strfmt("the number of selected polar annotations is %d ,not equal to normal value :3\n",
                                   static_cast<int>(scene.annotationFiles.size())));
    }

    if (!annotationFolder) {
        const std::string manifestPath = path_join(folder, "manifest.safe");
        XmlDocument manifest;
        load_xml_file(manifest, manifestPath,
                      strictListing ? "Folder damaged.\nCan read xml file %s \n" : "can read xml file %s \n");
        // The relative orbit is taken from manifest.safe; under Coregan a load failure is reported
        // as a damaged folder.
        scene.relativeOrbit = read_relative_orbit(manifest, manifestPath);
    }

    // The reference day comes from the IW1 annotation name and is shared by all three records, so
    // IW2 and IW3 stamps count from the same midnight.
    const int referenceDay = reference_day_from_name(scene.annotationFiles[0]);
    // Filled in place and handed to the scene only after all three annotations parse, so a failure
    // leaves scene.annotationLists as it was.
    auto lists = std::make_shared<std::array<AnnotationLists, 3>>();
    double rangeSpacingSum = 0;
    double azimuthSpacingSum = 0;
    for (int i = 0; i < 3; ++i) {
        const std::string& path = scene.annotationFiles[static_cast<std::size_t>(i)];
        SubswathRecord& rec = scene.subswaths[static_cast<std::size_t>(i)];
        // Each annotation is parsed once and freed at the end of its iteration; every reader below
        // uses this parsed document.
        const std::unique_ptr<XmlDocument> doc = load_annotation(path);
        rec.referenceDay = referenceDay;
        read_subswath_values(rec, *doc, path);
        rangeSpacingSum += rec.rangePixelSpacing;
        azimuthSpacingSum += rec.azimuthPixelSpacing;
        // The burst list is read first: it checks the burst count against the bursts present
        // before anything is sized by it.
        read_burst_list(rec, *doc, path);
        // The offset lists are sized only after read_burst_list has taken its bursts, one zero per
        // burst.
        rec.azimuthOffsetLines.assign(static_cast<std::size_t>(rec.burstCount), 0.0);
        rec.rangeOffsetSamples.assign(static_cast<std::size_t>(rec.burstCount), 0.0);
        const GeoExtent e = read_geolocation_grid(rec, *doc, path);
        rec.latMax = e.latMax;
        rec.latMin = e.latMin;
        rec.lonMax = e.lonMax;
        rec.lonMin = e.lonMin;
        // The scene extent starts from IW1 and grows to the union of the three subswath extents.
        if (i == 0) {
            scene.latMax = e.latMax;
            scene.latMin = e.latMin;
            scene.lonMax = e.lonMax;
            scene.lonMin = e.lonMin;
        } else {
            scene.latMax = std::max(scene.latMax, e.latMax);
            scene.lonMax = std::max(scene.lonMax, e.lonMax);
            scene.latMin = std::min(scene.latMin, e.latMin);
            scene.lonMin = std::min(scene.lonMin, e.lonMin);
        }
        read_orbit_list(rec, *doc, path);
        (*lists)[static_cast<std::size_t>(i)] = extract_lists(*doc, path, rec);
    }
    scene.annotationLists = lists;
    // Plain mean of the three subswath spacings.
    scene.rangePixelSpacing = rangeSpacingSum / 3;
    scene.azimuthPixelSpacing = azimuthSpacingSum / 3;

    const SubswathRecord& iw2 = scene.subswaths[1];
    // IW2's sample count is halved in integer arithmetic, so 25000 and 25001 samples both give
    // pixel 12500. The time is one-way, like nearRangeTime, and every record gets the same value.
    const double midSwath = iw2.nearRangeTime + (iw2.numberOfSamples / 2) * iw2.rangePixelSpacing / kSpeedOfLight;
    for (int i = 0; i < 3; ++i) {
        SubswathRecord& rec = scene.subswaths[static_cast<std::size_t>(i)];
        // Zero-filled here. Under Coregan they stay zero until compute_burst_centres places them
        // with the fitted orbit, as load_s1_product does; other flavours fill them below from the
        // grid.
        rec.burstCentreLat.assign(static_cast<std::size_t>(rec.burstCount), 0.0);
        rec.burstCentreLon.assign(static_cast<std::size_t>(rec.burstCount), 0.0);
        rec.midSwathRangeTime = midSwath;
    }
    if (!strictListing) {
        // Without an orbit at hand the burst centres come from the geolocation grid.
        for (int i = 0; i < 3; ++i) {
            SubswathRecord& rec = scene.subswaths[static_cast<std::size_t>(i)];
            // The range time lies half a burst's samples past near range, one-way. For example,
            // 21000 samples at 2.33 m give 24465 / c ≈ 8.16e-5 s after nearRangeTime.
            const double tau = rec.samplesPerBurst * rec.rangePixelSpacing * 0.5 / kSpeedOfLight + rec.nearRangeTime;
            for (int b = 0; b < rec.burstCount; ++b) {
                // The burst middle lies half of linesPerBurst intervals after the burst start:
                // 1500 lines at 0.002055 s give 1.54125 s.
                const double t = rec.linesPerBurst * rec.azimuthTimeInterval * 0.5 +
                                 rec.burstStartTime[static_cast<std::size_t>(b)];
                // The subswath number passed here is 1-based; a grid with no bracketing row gives
                // NaN centres.
                rec.burstCentreLat[static_cast<std::size_t>(b)] = scene.latitudeAt(t, tau, i + 1);
                rec.burstCentreLon[static_cast<std::size_t>(b)] = scene.longitudeAt(t, tau, i + 1);
            }
        }
    }
}

void read_burst_list(SubswathRecord& rec, const std::string& annotationPath)
{
    // Loads and parses the annotation for this one reader; read_safe_product uses the document
    // form instead.
    read_burst_list(rec, *load_annotation(annotationPath), annotationPath);
}

void read_burst_list(SubswathRecord& rec, const XmlDocument& doc, const std::string& path)
{
    const pugi::xml_node list = xml_path(xml_root(doc, path), "swathTiming/burstList", path);
    // The wanted count is rec.burstCount, set by read_subswath_values; every array below is sized
    // by the entries actually returned.
    const std::vector<pugi::xml_node> bursts = xml_entries(list, rec.burstCount, path);
    const std::size_t count = bursts.size();
    rec.burstStartTime.assign(count, 0.0);
    rec.burstEndTime.assign(count, 0.0);
    rec.firstValidLineTime.assign(count, 0.0);
    rec.lastValidLineTime.assign(count, 0.0);
    // -1 until a valid line is found; a burst with none throws below.
    rec.firstValidLine.assign(count, -1);
    rec.lastValidLine.assign(count, -1);
    rec.burstSensingTime.assign(count, 0.0);
    // New handles: any copies keep the previous lists, while this record gets fresh ones.
    rec.firstValidSampleLists = ListArray<int>::create(count);
    rec.lastValidSampleLists = ListArray<int>::create(count);
    // Seeds for the extremes over all bursts: minFirst can only fall from numberOfSamples, and
    // maxLast can only rise from 0.
    int minFirst = rec.numberOfSamples;
    int maxLast = 0;
    for (std::size_t b = 0; b < count; ++b) {
        const pugi::xml_node burst = bursts[b];
        rec.burstStartTime[b] = stamp_at(burst, "azimuthTime", path, rec.referenceDay);
        // The end is the last line's time, linesPerBurst-1 intervals after the start: 1500 lines
        // at 0.002055 s end 3.080445 s later.
        rec.burstEndTime[b] = (rec.linesPerBurst - 1) * rec.azimuthTimeInterval + rec.burstStartTime[b];
        rec.burstSensingTime[b] = stamp_at(burst, "sensingTime", path, rec.referenceDay);

        const pugi::xml_node firstElement = xml_child(burst, "firstValidSample", path);
        const pugi::xml_node lastElement = xml_child(burst, "lastValidSample", path);
        std::vector<int>& first = rec.firstValidSampleLists[b];
        std::vector<int>& last = rec.lastValidSampleLists[b];
        first = split_to_ints(xml_text(firstElement, path), ' ');
        last = split_to_ints(xml_text(lastElement, path), ' ');
        // The count attribute must match the number of integers in the element's text.
        if (static_cast<int>(first.size()) != xml_count(firstElement, path))
            throw ProcError("do not get all the firstvalidSample \n");
        if (static_cast<int>(last.size()) != xml_count(lastElement, path))
            throw ProcError("do not get all the lastvalidSample \n");
        // One entry per line of the burst, each a sample of the burst or -1; the valid lines and
        // samples index the burst's rasters.
        if (first.size() != static_cast<std::size_t>(rec.linesPerBurst) || last.size() != first.size())
            throw ProcError(strfmt("burst %d lists %d first and %d last valid samples for %d lines in %s \n",
                                   static_cast<int>(b) + 1, static_cast<int>(first.size()),
                                   static_cast<int>(last.size()), rec.linesPerBurst, path.c_str()));
        // Every value must lie in -1..samplesPerBurst-1, so it can index the burst's samples or
        // mark an invalid line.
        for (const std::vector<int>* list : {&first, &last})
            for (int value : *list)
                xml_check_range(value, -1, rec.samplesPerBurst - 1, list == &first ? "firstValidSample" :
                                "lastValidSample", path);

        int validLines = 0;
        // Finds the first valid line and counts the valid ones. lastValidLine is then first +
        // count - 1, which is the last valid line when the valid lines form one run; for example,
        // first 30 with 1440 valid lines gives 1469.
        for (std::size_t line = 0; line < first.size(); ++line) {
            if (first[line] == -1) continue;
            minFirst = std::min(minFirst, first[line]);
            if (validLines == 0) rec.firstValidLine[b] = static_cast<int>(line);
            ++validLines;
        }
        if (validLines == 0)
            throw ProcError(strfmt("burst %d has no valid line in %s \n", static_cast<int>(b) + 1, path.c_str()));
        rec.lastValidLine[b] = rec.firstValidLine[b] + validLines - 1;
        // The largest last valid sample over every line of every burst, skipping -1.
        for (int value : last)
            if (value != -1) maxLast = std::max(maxLast, value);
        // A line index times the line interval, counted from the burst start.
        rec.firstValidLineTime[b] = rec.firstValidLine[b] * rec.azimuthTimeInterval + rec.burstStartTime[b];
        rec.lastValidLineTime[b] = rec.lastValidLine[b] * rec.azimuthTimeInterval + rec.burstStartTime[b];
    }
    rec.firstValidSample = minFirst;
    rec.lastValidSample = maxLast;
    // The subswath's valid span runs from the first burst's first valid line to the last burst's
    // last valid line.
    rec.firstValidTime = rec.firstValidLineTime.front();
    rec.lastValidTime = rec.lastValidLineTime.back();
    // Sample indices become one-way range times at spacing / c per sample, as for farRangeTime.
    rec.firstValidRangeTime = minFirst * rec.rangePixelSpacing / kSpeedOfLight + rec.nearRangeTime;
    rec.lastValidRangeTime = maxLast * rec.rangePixelSpacing / kSpeedOfLight + rec.nearRangeTime;
}

GeoExtent read_geolocation_grid(SubswathRecord& rec, const std::string& annotationPath)
{
    return read_geolocation_grid(rec, *load_annotation(annotationPath), annotationPath);
}

GeoExtent read_geolocation_grid(SubswathRecord& rec, const XmlDocument& doc, const std::string& path)
{
    const pugi::xml_node list =
        xml_path(xml_root(doc, path), "geolocationGrid/geolocationGridPointList", path);
    const int n = xml_count(list, path);
    // Checked before points[0] is read.
    if (n < 1) throw ProcError("numOfGeoLocationGridPoints < 0 \n");
    const std::vector<pugi::xml_node> points = xml_entries(list, n, path);

    const int firstLine = xml_int_at(points[0], "line", path);
    int cols = 0;
    while (cols < n && xml_int_at(points[static_cast<std::size_t>(cols)], "line", path) == firstLine) ++cols;
    // The lookups need a full grid of at least 2 x 2 points; any other count is reported
    // with the grid's own failure text.
    const int rows = n / cols;
    // For example, 210 points with 21 on the first line give 10 rows. With 205 points, 9 rows of
    // 21 make 189, which is not 205, so it throws.
    if (cols < 2 || rows < 2 || rows * cols != n) throw ProcError("numOfGeoLocationGridPoints < 0 \n");
    rec.gridRows = rows;
    rec.gridCols = cols;
    const std::size_t R = static_cast<std::size_t>(rows);
    const std::size_t C = static_cast<std::size_t>(cols);
    rec.gridAzimuthTime = ListArray<double>::create(R, C);
    rec.gridSlantRangeTime = ListArray<double>::create(R, C);
    rec.gridLatitude = ListArray<double>::create(R, C);
    rec.gridLongitude = ListArray<double>::create(R, C);
    rec.gridIncidenceAngle = ListArray<double>::create(R, C);

    GeoExtent e;
    for (std::size_t k = 0; k < points.size(); ++k) {
        const pugi::xml_node p = points[k];
        // Row and column follow from the list position: k = 25 with 21 columns gives row 1, column
        // 4.
        const std::size_t r = k / C;
        const std::size_t c = k % C;
        rec.gridAzimuthTime[r][c] = stamp_at(p, "azimuthTime", path, rec.referenceDay);
        // The grid's two-way time is halved to one-way, matching nearRangeTime.
        rec.gridSlantRangeTime[r][c] = xml_real_at(p, "slantRangeTime", path) * 0.5;
        const double lat = xml_real_at(p, "latitude", path);
        const double lon = xml_real_at(p, "longitude", path);
        rec.gridLatitude[r][c] = lat;
        rec.gridLongitude[r][c] = lon;
        rec.gridIncidenceAngle[r][c] = xml_real_at(p, "incidenceAngle", path);
        // The first point seeds the extent, so the result does not depend on GeoExtent's zero
        // defaults.
        if (k == 0) {
            e.latMax = e.latMin = lat;
            e.lonMax = e.lonMin = lon;
        }
        e.latMax = std::max(e.latMax, lat);
        e.latMin = std::min(e.latMin, lat);
        e.lonMax = std::max(e.lonMax, lon);
        e.lonMin = std::min(e.lonMin, lon);
    }
    return e;
}

void read_orbit_list(SubswathRecord& rec, const std::string& annotationPath)
{
    read_orbit_list(rec, *load_annotation(annotationPath), annotationPath);
}

void read_orbit_list(SubswathRecord& rec, const XmlDocument& doc, const std::string& path)
{
    const pugi::xml_node list = xml_path(xml_root(doc, path), "generalAnnotation/orbitList", path);
    rec.orbitCount = xml_count(list, path);
    // An empty list sets orbitCount to 0 and returns, leaving the seven orbit vectors untouched.
    if (rec.orbitCount < 1) return;
    const std::vector<pugi::xml_node> vectors = xml_entries(list, rec.orbitCount, path);
    const std::size_t n = vectors.size();
    // All seven vectors get the same length, so index k is one state vector across them.
    for (std::vector<double>* v : {&rec.orbitTime, &rec.orbitX, &rec.orbitY, &rec.orbitZ, &rec.orbitVx,
                                   &rec.orbitVy, &rec.orbitVz})
        v->assign(n, 0.0);
    for (std::size_t k = 0; k < n; ++k) {
        const pugi::xml_node sv = vectors[k];
        rec.orbitTime[k] = stamp_at(sv, "time", path, rec.referenceDay);
        rec.orbitX[k] = xml_real_at(sv, "position/x", path);
        rec.orbitY[k] = xml_real_at(sv, "position/y", path);
        rec.orbitZ[k] = xml_real_at(sv, "position/z", path);
        rec.orbitVx[k] = xml_real_at(sv, "velocity/x", path);
        rec.orbitVy[k] = xml_real_at(sv, "velocity/y", path);
        rec.orbitVz[k] = xml_real_at(sv, "velocity/z", path);
    }
}

std::vector<TimePolynomial> read_fm_rate_list(const std::string& annotationPath, const SubswathRecord& rec)
{
    return read_fm_rate_list(*load_annotation(annotationPath), annotationPath, rec);
}

std::vector<TimePolynomial> read_fm_rate_list(const XmlDocument& doc, const std::string& path,
                                              const SubswathRecord& rec)
{
    std::vector<TimePolynomial> out;
    const pugi::xml_node root = xml_root(doc, path);
    for (const pugi::xml_node entry : counted_entries(root, "generalAnnotation/azimuthFmRateList", path)) {
        TimePolynomial p = timed_entry(entry, path, rec.referenceDay);
        // Two annotation layouts are accepted: one azimuthFmRatePolynomial text, or separate c0,
        // c1 and c2 elements.
        if (const pugi::xml_node poly = xml_find(entry, "azimuthFmRatePolynomial")) {
            take_coefficients(p, xml_text(poly, path), "azimuthFmRatePolynomial", path);
        } else {
            p.c0 = xml_real_at(entry, "c0", path);
            p.c1 = xml_real_at(entry, "c1", path);
            p.c2 = xml_real_at(entry, "c2", path);
        }
        out.push_back(p);
    }
    return out;
}

std::vector<TimePolynomial> read_dc_estimate_list(const std::string& annotationPath, const SubswathRecord& rec)
{
    return read_dc_estimate_list(*load_annotation(annotationPath), annotationPath, rec);
}

std::vector<TimePolynomial> read_dc_estimate_list(const XmlDocument& doc, const std::string& path,
                                                  const SubswathRecord& rec)
{
    const pugi::xml_node root = xml_root(doc, path);
    const std::string method = xml_text_at(root, "imageAnnotation/processingInformation/dcMethod", path);
    // dcMethod chooses the polynomial: "Data Analysis" reads dataDcPolynomial, and any other text
    // reads geometryDcPolynomial.
    const char* polynomial = method == "Data Analysis" ? "dataDcPolynomial" : "geometryDcPolynomial";
    std::vector<TimePolynomial> out;
    for (const pugi::xml_node entry : counted_entries(root, "dopplerCentroid/dcEstimateList", path)) {
        TimePolynomial p = timed_entry(entry, path, rec.referenceDay);
        take_coefficients(p, xml_text_at(entry, polynomial, path), polynomial, path);
        out.push_back(p);
    }
    return out;
}

double read_terrain_height(const SceneRecord& scene)
{
    // Needs the three annotation files of a scene filled by read_safe_product.
    if (scene.annotationFiles.size() != 3)
        throw ProcError("the scene holds no annotation files to read the terrain height from \n");
    double sum = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        AnnotationLists lists;
        // Uses the lists cached by read_safe_product when present; otherwise each annotation is
        // parsed again.
        if (scene.annotationLists) {
            lists = (*scene.annotationLists)[i];
            if (!lists.terrainError.empty()) throw ProcError(lists.terrainError);
        } else {
            const std::unique_ptr<XmlDocument> doc = load_annotation(scene.annotationFiles[i]);
            read_terrain_heights(*doc, scene.annotationFiles[i], lists);
        }
        // Any subswath with an empty height list makes the whole result 0 instead of a mean of the
        // others.
        if (lists.terrainHeightCount < 1) return 0;
        sum += lists.terrainHeightMean;
    }
    // An unweighted mean of the three subswath means, whatever their entry counts: 100, 110 and
    // 120 give 110.
    return sum / 3;
}

void list_subfolders(const std::string& folder, std::vector<std::string>& paths)
{
    std::vector<std::string> found;
    list_folder_paths(folder, found);
    if (found.empty()) throw ProcError(strfmt("No folders found in: %s \n", folder.c_str()));
    // Appends to `paths` rather than replacing it; an empty folder throws.
    paths.insert(paths.end(), found.begin(), found.end());
}

std::vector<std::string> list_safe_folder_names(const std::string& folder)
{
    // regex_search accepts the pattern anywhere in the name, not just as the whole name.
    static const std::regex safePattern("(S1.?_IW_SLC__)(.{13})(T{1}).*.SAFE");
    const auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return s;
    };
    std::vector<std::string> names;
    std::error_code ec;
    std::filesystem::directory_iterator it(std::filesystem::u8path(folder), ec);
    // A folder that cannot be opened gives an empty list instead of throwing.
    if (ec) return names;
    // Names starting with '.' and names reported by hidden_names are skipped.
    const std::vector<std::string> hidden = hidden_names(folder);
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().u8string();
        if (name.empty() || name[0] == '.') continue;
        if (std::find(hidden.begin(), hidden.end(), name) != hidden.end()) continue;
        std::error_code ec2;
        if (entry.is_directory(ec2) && std::regex_search(name, safePattern)) names.push_back(name);
    }
    // Sorted case-insensitively; each name is lower-cased again at every comparison.
    std::sort(names.begin(), names.end(),
              [&](const std::string& a, const std::string& b) { return lower(a) < lower(b); });
    return names;
}

void list_s1_products(const std::string& folder, std::vector<std::string>& products, ReaderFlavour flavour)
{
    std::vector<std::string> found;
    // Coregan lists through list_subfolders, which throws "No folders found"; other flavours list
    // directly and throw their own message on an empty folder.
    if (flavour == ReaderFlavour::Coregan) {
        list_subfolders(folder, found);
    } else {
        list_folder_paths(folder, found);
        if (found.empty()) throw ProcError(strfmt("can not find S1 image in diractory : %s \n", folder.c_str()));
    }
    // Acquisition date and time of a SAFE name ("yyyymmddThhmmss" at characters 17..31).
    auto key = [](const std::string& path) {
        const std::string name = folder_name(path);
        // Names of 17 characters or fewer get an empty key and sort first.
        return name.size() > 17 ? name.substr(17, 15) : std::string();
    };
    // stable_sort keeps the listing order among products with equal keys.
    std::stable_sort(found.begin(), found.end(),
                     [&](const std::string& a, const std::string& b) { return key(a) < key(b); });
    // The output is replaced, not appended to.
    products = found;
}

void select_all_bursts(const std::string& folder, BurstSelection& selection, std::vector<std::string>& products,
                       ReaderFlavour flavour)
{
    list_s1_products(folder, products, flavour);
    for (const std::string& path : products) {
        SceneRecord scene;
        // Each product is read in full just to learn its burst counts. Each adds burstCount true
        // flags per subswath, so the flags follow product order.
        read_safe_product(scene, path, "vv", flavour);
        for (int i = 0; i < 3; ++i) {
            std::vector<bool>& bits = selection.subswath(i);
            bits.insert(bits.end(), static_cast<std::size_t>(scene.subswaths[static_cast<std::size_t>(i)].burstCount),
                        true);
        }
        // Drops this product's shared arrays before the next product is read.
        release_scene_arrays(scene);
    }
}

void release_scene_arrays(SceneRecord& scene)
{
    // Only the eleven shared handles are released; plain vectors such as burst times and orbit
    // lists stay in the record.
    for (SubswathRecord& rec : scene.subswaths) {
        rec.firstValidSampleLists.release();
        rec.lastValidSampleLists.release();
        rec.fmRate.release();
        rec.dopplerRate.release();
        rec.derampReference.release();
        rec.dopplerCentroid.release();
        rec.gridAzimuthTime.release();
        rec.gridSlantRangeTime.release();
        rec.gridLatitude.release();
        rec.gridLongitude.release();
        rec.gridIncidenceAngle.release();
    }
}

void open_measurement(GdalImage& image, const std::string& path, const SubswathRecord& subswath)
{
    image.openRead(path);
    // The raster must hold the annotation's line and sample counts. On a mismatch the sizes are
    // saved, the image is closed, and the error reports both sizes.
    if (image.width() != subswath.numberOfSamples || image.height() != subswath.numberOfLines) {
        const int width = image.width(), height = image.height();
        image.close();
        throw_proc_error("measurement raster %s holds %d lines of %d samples, its annotation declares %d lines of "
                         "%d samples \n",
                         path.c_str(), height, width, subswath.numberOfLines, subswath.numberOfSamples);
    }
}
