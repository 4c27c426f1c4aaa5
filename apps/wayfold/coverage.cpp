/*
 * Reads each product of a data folder, zipped or unpacked, into an AcquisitionList: its annotation
 * geometry, its sensing time and its map-overlay footprint. It then lets the caller pick a
 * primary, recomputes baselines against it and writes them out. getAreaScopes fills areaScopes,
 * acquisitionRecords and flagMaster in product order. setAsMaster needs acquisitionTimes, which
 * only showBperp fills, so showBperp must run first. Both writers skip excluded acquisitions and
 * stop at the shortest of the three parallel vectors.
 */
#include "apps/wayfold/coverage.h"

#include <QDateTime>
#include <QString>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "apps/wayfold/products.h"
#include "foundation/baseline_file.h"
#include "foundation/external_ui.h"
#include "foundation/platform.h"
#include "foundation/proc_error.h"
#include "foundation/zip_extract.h"
#include "interferogram/baselines.h"
#include "interferogram/meta_reader.h"
#include "s1/records.h"
#include "s1/safe_reader.h"

namespace fs = std::filesystem;

namespace {

void log(ExternalUI* hub, const std::string& text)
{
    if (hub) emit hub->appendShowText(QString::fromStdString(text));
}

// File names (not folders) of a folder, in name order ignoring case.
std::vector<std::string> file_names(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    // Errors opening or stepping through the folder end the listing quietly, so a missing folder
    // gives an empty list.
    for (fs::directory_iterator it(fs::u8path(folder), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code ec2;
        if (it->is_regular_file(ec2)) names.push_back(it->path().filename().u8string());
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        // Comparing through QString ignoring case sorts "B.xml" and "a.xml" as a.xml, then B.xml.
        return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) < 0;
    });
    return names;
}

} // namespace

bool clearTempFolder(const std::string& folder)
{
    // Only files are removed and deletion errors are ignored, so subfolders stay and the result is
    // true in every case.
    for (const std::string& name : file_names(folder)) {
        std::error_code ec;
        fs::remove(fs::u8path(path_join(folder, name)), ec);
    }
    return true;
}

std::vector<double> read_overlay_coordinates(const std::string& path)
{
    std::ifstream in(fs::u8path(path));
    if (!in) throw ProcError(strfmt("Cannot open file: %s \n", path.c_str()));
    std::vector<double> values;
    std::string line;
    const std::string open = "<coordinates>", close = "</coordinates>";
    // Only the first line holding <coordinates> is parsed; the break below ends the scan there.
    while (read_text_line(in, line)) {
        const size_t a = line.find(open);
        if (a == std::string::npos) continue;
        const size_t start = a + open.size();
        const size_t b = line.find(close, start);
        // Without a closing tag, the rest of the line is taken.
        const std::string text = line.substr(start, b == std::string::npos ? std::string::npos : b - start);
        size_t pos = 0;
        while (pos < text.size()) {
            const size_t blank = text.find(' ', pos);
            const std::string token = text.substr(pos, blank == std::string::npos ? std::string::npos : blank - pos);
            pos = blank == std::string::npos ? text.size() : blank + 1;
            if (token.empty()) continue;
            // A token without a comma holds one value only.
            const size_t comma = token.find(',');
            // Tokens split at their first comma: "12.5,45.1 13.0,45.2" gives 12.5, 45.1, 13.0,
            // 45.2. In "12.5,45.1,0", atof stops at the second comma and reads 45.1.
            values.push_back(std::atof(token.substr(0, comma).c_str()));
            if (comma != std::string::npos) values.push_back(std::atof(token.substr(comma + 1).c_str()));
        }
        break;
    }
    return values;
}

void getAreaScopes(const std::string& zipPath, const std::vector<std::string>& products, const std::string& tempDir,
                   ExternalUI* hub, AcquisitionList& out)
{
    out.areaScopes.clear();
    out.acquisitionRecords.clear();
    out.flagMaster.clear();
    if (products.empty()) return;
    const std::string xmlFolder = tempDir + "/AnnotationXmls";
    std::error_code ec;
    fs::create_directories(fs::u8path(xmlFolder), ec);
    if (ec) throw ProcError("Cannot create the folder " + xmlFolder + ": " + ec.message());

    const int count = static_cast<int>(products.size());
    for (int k = 0; k < count; ++k) {
        const std::string& name = products[k];
        out.flagMaster.push_back(kFlagSecondary);
        std::string annotationFolder, overlay;
        const bool zip = name.size() >= 4 && name.compare(name.size() - 4, 4, ".zip") == 0;
        if (zip) {
            // Both temp folders are emptied before each zip, so the previous product's files
            // cannot be taken as this one's annotation or overlay.
            clearTempFolder(xmlFolder);
            clearTempFolder(tempDir);
            unzip_annotation_xml(zipPath + "/" + name, xmlFolder);
            unzip_map_overlay(zipPath + "/" + name, tempDir);
            annotationFolder = xmlFolder;
            overlay = tempDir + "/map-overlay.kml";
        } else {
            annotationFolder = zipPath + "/" + name + "/annotation/";
            overlay = zipPath + "/" + name + "/preview/map-overlay.kml";
        }
        const std::vector<std::string> xmls = file_names(annotationFolder);
        if (xmls.empty() || !fs::exists(fs::u8path(overlay), ec))
            throw ProcError(strfmt("In Data path: Not enough xml files or missing map-overlay.kml %s:\n%s\n\nPlease "
                                   "check if the input parameters are incorrect.\n",
                                   zip ? "in zip file" : "in folder", name.c_str()));
        AcquisitionGeometry record;
        // The first annotation file in name order supplies the geometry and the state vectors.
        read_annotation_geometry(path_join(annotationFolder, xmls.front()), record.geometry, record.stateVectors);
        record.sensingTime = product_sensing_time(name);
        out.acquisitionRecords.push_back(std::move(record));

        // The product must hold one readable VV annotation per subswath.
        SceneRecord scene;
        read_safe_product(scene, annotationFolder, "vv", ReaderFlavour::AnnotationFolder);

        AreaScope scope;
        scope.index = k;
        scope.name = name;
        scope.polygons.push_back(read_overlay_coordinates(overlay));
        out.areaScopes.push_back(std::move(scope));
        // With integer division, 3 products report 33, 66 and 100.
        if (hub) emit hub->setProgressBar((k + 1) * 100 / count, "Calculating region... ", 0, 100);
    }
    // Only the first product becomes primary here; setAsMaster can move it later. With no
    // products, the early return above skips this line.
    out.flagMaster[0] = kFlagPrimary;
}

double sensing_time_seconds(const std::string& sensingTime)
{
    // A time such as 20200101T053000 is read as UTC and becomes whole seconds since the epoch; a
    // text in any other form throws below.
    QDateTime t = QDateTime::fromString(QString::fromStdString(sensingTime), "yyyyMMddThhmmss");
    t.setTimeSpec(Qt::UTC);
    if (!t.isValid()) throw ProcError("Not a start time of a product: " + sensingTime);
    return static_cast<double>(t.toSecsSinceEpoch());
}

std::string date_of_seconds(double seconds)
{
    // Fractions of a second are dropped, so every time within one UTC day gives the same date.
    return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(seconds), Qt::UTC).toString("yyyyMMdd").toStdString();
}

void showBperp(AcquisitionList& list, int index, ExternalUI* hub)
{
    log(hub, "Compute bperp...");
    std::vector<double> bperp = acquisition_baselines(list.acquisitionRecords, index, hub);
    std::vector<double> times;
    for (const AcquisitionGeometry& rec : list.acquisitionRecords) times.push_back(sensing_time_seconds(rec.sensingTime));
    // Both lists are replaced only after every sensing time has parsed, so a bad time leaves the
    // old baselines and times in place.
    list.Bperp = std::move(bperp);
    list.acquisitionTimes = std::move(times);
}

void setAsMaster(AcquisitionList& list, int idxMaster, ExternalUI* hub)
{
    const int n = static_cast<int>(std::min(list.flagMaster.size(), list.acquisitionTimes.size()));
    if (idxMaster < 0 || idxMaster >= n)
        throw ProcError("\"flagMaster[idxMaster] = 1\" in \"setAsMaster()\" is over bound, please try again!");
    const double t0 = list.acquisitionTimes[idxMaster];
    for (int i = 0; i < n; ++i) {
        if (list.flagMaster[i] == kFlagPrimary) list.flagMaster[i] = kFlagSecondary;
        // Previous primaries go back to secondary, and every acquisition within 43200 s of the
        // chosen one becomes primary, excluded ones included. For example, times 0, 30000 and
        // 86400 with index 0 give primary, primary and secondary.
        if (std::fabs(list.acquisitionTimes[i] - t0) < 43200.0) list.flagMaster[i] = kFlagPrimary;
    }
    showBperp(list, idxMaster, hub);
}

void write_project_baseline_file(const std::string& primaryFolder, const AcquisitionList& list)
{
    std::vector<std::string> dates;
    std::vector<double> baselines;
    const size_t n = std::min({list.acquisitionTimes.size(), list.flagMaster.size(), list.Bperp.size()});
    for (size_t i = 0; i < n; ++i) {
        // Excluded acquisitions are skipped in both lists, so dates and baselines stay paired.
        if (list.flagMaster[i] == kFlagExcluded) continue;
        dates.push_back(date_of_seconds(list.acquisitionTimes[i]));
        baselines.push_back(list.Bperp[i]);
    }
    write_baseline_file(primaryFolder + "/" + baseline_file_name(), dates, baselines, BaselineNotation::TwoDecimals);
}

void write_baseline_export(const std::string& path, const AcquisitionList& list)
{
    CrlfWriter out(path);
    out.line("Num\tTime\t\tBperp");
    const size_t n = std::min({list.acquisitionTimes.size(), list.flagMaster.size(), list.Bperp.size()});
    for (size_t i = 0; i < n; ++i) {
        if (list.flagMaster[i] == kFlagExcluded) continue;
        // Num is the position i + 1 in the full list, so the numbering has gaps where acquisitions
        // are excluded.
        out.line(strfmt("%zu\t%s\t\t%.2f", i + 1, date_of_seconds(list.acquisitionTimes[i]).c_str(), list.Bperp[i]));
    }
    out.close();
}
