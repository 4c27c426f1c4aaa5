// The StaMPS input set of the PS candidates, as StaMPS's loaders read it (all files in
// the StaMPS folder; raw files headerless little-endian float32, text files with "\n"):
//   pscands.1.ij      "<n> <row> <col> \n" per candidate, n from 1
//   pscands.1.da      "0.1000 \n" per candidate
//   pscands.1.ll      longitude, latitude (degrees) per candidate
//   pscands.1.hgt     height (m) per candidate
//   pscands.1.ph      per phase block, per candidate: cos, sin of the filtered phase (see below)
//   mean_amp.flt      the mean amplitude of the whole grid, width.txt values per row, len.txt rows
//   bperp_<date>.1.in per secondary date: the 50 x 50 x 2 Bperp grid of the baseline model
//   look_angle.1.in   the 50 x 50 x 2 look-angle grid (degrees), rewritten by every export
//   bperp.1.in        per secondary date: Bperp at the image centre, "%.2f"
//   day.1.in          per secondary date: yyyymmdd
//   ifgday.1.in       per phase block: "<date1> <date2>"
//   master_day.1.in, heading.1.in ("%.4f \n", degrees), lambda.1.in ("%.8f \n", m),
//   len.txt ("%d \n" rows), width.txt ("%d \n" columns), slc_osfactor.1.in ("1 \n")
// StaMPS reads pscands.1.ph in one of two ways. Its single-master (PS) loader takes one
// block per date of day.1.in, in that order, as primary x conj(that date), and never looks
// at ifgday.1.in or the file size. Its small-baseline loader takes one block per line of
// ifgday.1.in, as date1 x conj(date2). A pair list that holds every secondary date once,
// each with the primary, is therefore written as a single-master set: the secondary dates
// in date order, one block each, conjugated where the table lists the primary second,
// ifgday.1.in "<primary> <secondary>" per block (so the small-baseline loader reads it
// right too). Any other list is written per pair, in table order, and the log says that
// only the small-baseline processing can read it.
// The candidates are the pixels of the multilooked grid, rows outer, columns inner, that
// pass one test in both passes over the grid, so the k-th entry of every per-candidate
// file is the same pixel. The files are written under temporary names and replace the
// earlier set as one (PendingFiles) once all are complete and checked: a failed export
// leaves the earlier set as it was, and an export cut short by a kill or a power cut is
// rolled back to it before the next one reads anything in the folder. So is a commit of
// the other programs cut short in a folder the export reads (the result folder, the pair
// folders, the secondary dates' burst folders): the export reads whole files only.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <QString>

#include "foundation/external_ui.h"
#include "foundation/files.h"
#include "foundation/gdal_image.h"
#include "foundation/orbit.h"
#include "foundation/pending_files.h"
#include "foundation/platform.h"
#include "foundation/polygon.h"
#include "foundation/proc_error.h"
#include "interferogram/baselines.h"
#include "vartrance/baseline_model.h"
#include "vartrance/export_state.h"
#include "vartrance/product_scan.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the raw StaMPS files are written in machine order");

namespace {

// One output file written through a checked stream; the size written is counted so the
// file can be checked after it is closed.
class OutFile {
public:
    OutFile(PendingFiles& files, const std::string& path) : path_(path), temp_(files.add(path)) {}
    ~OutFile()
    {
        if (file_) std::fclose(file_);
    }
    OutFile(const OutFile&) = delete;
    OutFile& operator=(const OutFile&) = delete;
    bool open()
    {
        file_ = std::fopen(temp_.c_str(), "wb");
        return file_ != nullptr;
    }
    void write(const void* data, std::size_t bytes)
    {
        if (bytes && std::fwrite(data, 1, bytes, file_) != bytes)
            throw ProcError(strfmt("can not write file %s \n", path_.c_str()));
        written_ += bytes;
    }
    void write(const std::string& text) { write(text.data(), text.size()); }
    void write(const std::vector<float>& values) { write(values.data(), values.size() * sizeof(float)); }
    // Closes the file and checks that it holds what was written.
    void close()
    {
        std::FILE* f = file_;
        file_ = nullptr;
        if (std::fclose(f) != 0) throw ProcError(strfmt("can not write file %s \n", path_.c_str()));
        std::error_code ec;
        const auto size = std::filesystem::file_size(temp_, ec);
        if (ec || size != written_)
            throw ProcError(strfmt("file %s holds %llu bytes instead of %llu \n", path_.c_str(),
                                   static_cast<unsigned long long>(ec ? 0 : size),
                                   static_cast<unsigned long long>(written_)));
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::string temp_;
    std::FILE* file_ = nullptr;
    std::uint64_t written_ = 0;
};

// A small text file of the set, written whole.
void write_text_file(PendingFiles& files, const std::string& path, const std::string& text)
{
    OutFile f(files, path);
    if (!f.open()) throw ProcError(strfmt("file creat error, %s \n", path.c_str()));
    f.write(text);
    f.close();
}

// The candidate test of both passes.
struct CandidateTest {
    const matrix<real4>& coherence;
    const matrix<real4>& lon;
    const matrix<real4>& lat;
    float threshold;
    const std::vector<GeoPoint>& polygon;

    bool operator()(std::uint32_t r, std::uint32_t c) const
    {
        if (!(coherence[r][c] > threshold)) return false; // NaN fails
        const float x = lon[r][c], y = lat[r][c];
        if (x == 0.0f && y == 0.0f) return false; // no DEM triangle covers the pixel: position unknown
        return polygon.size() <= 2 || point_in_polygon(polygon, x, y);
    }
};

// One block of pscands.1.ph: the pair folder it is read from, its dates as ifgday.1.in
// states them, and whether its phase is negated (the pair lists the primary second).
struct PhaseBlock {
    std::string pair;
    std::string date1, date2;
    bool conjugate = false;
};

// The blocks of a single-master set, one per secondary date in date order, or nothing
// when the pairs are not every secondary date once with the primary. `datesOut` gets the
// secondary dates in block order.
std::vector<PhaseBlock> single_primary_blocks(const std::vector<std::string>& pairNames, const std::string& primary,
                                              std::vector<std::string>& datesOut)
{
    std::vector<PhaseBlock> blocks;
    for (const std::string& name : pairNames) {
        const std::string d1 = name.substr(0, 8), d2 = name.substr(9, 8);
        if ((d1 == primary) == (d2 == primary)) return {}; // a pair of two secondaries, or of the primary alone
        const bool conjugate = d2 == primary;
        const std::string secondary = conjugate ? d1 : d2;
        for (const PhaseBlock& b : blocks)
            if (b.date2 == secondary) return {}; // a date paired twice
        blocks.push_back({name, primary, secondary, conjugate});
    }
    std::sort(blocks.begin(), blocks.end(), [](const PhaseBlock& a, const PhaseBlock& b) { return a.date2 < b.date2; });
    datesOut.clear();
    for (const PhaseBlock& b : blocks) datesOut.push_back(b.date2);
    return blocks;
}

void report(ExternalUI* ui, const std::string& text)
{
    if (ui) emit ui->appendShowText(QString::fromStdString(text));
}

void progress(ExternalUI* ui, int value, const char* text)
{
    if (ui) emit ui->setProgressBar(value, QString(text), 0, 100);
}

} // namespace

void PsExportState::export_stamps(const std::string& outputStampsDir, float cohThreshold,
                                  const std::vector<GeoPoint>& psPolygonGeo, ExternalUI* ui) const
{
    if (multiAz < 1 || multiRg < 1) throw ProcError("wrong multilook parameter \n");
    const int rows = primaryParams.lines / multiAz, cols = primaryParams.samples / multiRg;
    if (rows < 1 || cols < 1)
        throw ProcError(strfmt("the primary image of %d x %d samples holds no cell of %d x %d looks \n",
                               primaryParams.lines, primaryParams.samples, multiAz, multiRg));
    const auto out = [&](const std::string& name) { return path_join(outputStampsDir, name); };
    // A set that a kill or a power cut left part old, part new is put back whole before
    // anything is read, and said: one of this folder (this export's StaMPS files, the
    // radar-coded DEM read below) or of the other programs' folders read below.
    settle_folder(outputStampsDir, settled_log_to(ui));
    settle_input_folders(ui);

    // 1-3. The grids.
    const matrix<real4> coherence = read_float_band(path_join(outputIntfListDir, "meanCOH_multi.tif"), cols, rows);
    const std::string ampPath = path_join(outputIntfListDir, "meanAMP_multi.tif");
    if (!file_exists(ampPath))
        throw ProcError(strfmt("file don't exist: %s\nUse \"Tessellan.exe\" to generate meanAMP first.",
                               ampPath.c_str()));
    matrix<real4> amplitude = read_float_band(ampPath, cols, rows);
    report(ui, "  Compute lat lon height in radar coordinate \n");
    matrix<real4> height(static_cast<std::uint32_t>(rows), static_cast<std::uint32_t>(cols));
    matrix<real4> lat(height.lines(), height.pixels()), lon(height.lines(), height.pixels());
    read_binary_float(out("outdem.dat"), height);
    read_binary_float(out("outlat.dat"), lat);
    read_binary_float(out("outlon.dat"), lon);
    const CandidateTest candidate{coherence, lon, lat, cohThreshold, psPolygonGeo};

    PendingFiles files;
    // 4-5. Positions, heights and the mean amplitude.
    OutFile ij(files, out("pscands.1.ij")), da(files, out("pscands.1.da"));
    if (!ij.open() || !da.open())
        throw ProcError(strfmt("file creat error, %s, %s", ij.path().c_str(), da.path().c_str()));
    OutFile ll(files, out("pscands.1.ll")), hgt(files, out("pscands.1.hgt")), flt(files, out("mean_amp.flt"));
    if (!ll.open() || !hgt.open() || !flt.open())
        throw ProcError(strfmt("file creat error, %s, %s, %s", ll.path().c_str(), hgt.path().c_str(),
                               flt.path().c_str()));
    // StaMPS reads mean_amp.flt as an image of width.txt columns, not per candidate.
    flt.write(amplitude.data(), amplitude.size() * sizeof(real4));
    flt.close();
    amplitude = matrix<real4>();
    int n = 0;
    const std::string daLine = strfmt("%.4f \n", 0.1); // StaMPS's amplitude dispersion stand-in
    std::string ijText, daText;
    std::vector<float> llRow, hgtRow;
    for (int r = 0; r < rows; ++r) {
        progress(ui, 100 * (r + 1) / rows, "Output ps info ");
        ijText.clear(), daText.clear(), llRow.clear(), hgtRow.clear();
        const auto R = static_cast<std::uint32_t>(r);
        for (std::uint32_t c = 0; c < static_cast<std::uint32_t>(cols); ++c) {
            if (!candidate(R, c)) continue;
            ++n;
            ijText += strfmt("%d %d %u \n", n, r, c);
            daText += daLine;
            llRow.push_back(lon[R][c]);
            llRow.push_back(lat[R][c]);
            hgtRow.push_back(height[R][c]);
        }
        ij.write(ijText);
        da.write(daText);
        ll.write(llRow);
        hgt.write(hgtRow);
    }
    for (OutFile* f : {&ij, &da, &ll, &hgt}) f->close();

    // 6-7. The unit phasors of every block's filtered phase.
    std::vector<std::string> dates = secondaryDates;
    std::vector<PhaseBlock> blocks = single_primary_blocks(pairNames, primaryDate, dates);
    if (!pairNames.empty() && blocks.empty()) {
        dates = secondaryDates;
        for (const std::string& name : pairNames) blocks.push_back({name, name.substr(0, 8), name.substr(9, 8), false});
        report(ui, "The pairs are a small-baseline set (not every secondary date once with the primary): "
                   "pscands.1.ph holds one block per pair of ifgday.1.in, for StaMPS's small-baseline processing; "
                   "its single-master (PS) processing cannot read this set.");
    } else if (!pairNames.empty()) {
        report(ui, "The pairs are a single-master set: pscands.1.ph holds one block per date of day.1.in "
                   "(primary x conj(secondary)), for StaMPS's PS processing.");
    }
    OutFile ph(files, out("pscands.1.ph"));
    if (!ph.open()) throw ProcError(strfmt("file creat error, %s \n", ph.path().c_str()));
    const int blockCount = static_cast<int>(blocks.size());
    int i = 0;
    for (const PhaseBlock& block : blocks) {
        report(ui, strfmt(" Output ps phase on slave intf : %d of %d", i + 1, blockCount));
        const matrix<real4> phase =
            read_float_band(path_join(path_join(outputIntfListDir, block.pair), "dint_filter.tif"), cols, rows);
        const float sign = block.conjugate ? -1.0f : 1.0f;
        std::vector<float> row;
        for (std::uint32_t r = 0; r < static_cast<std::uint32_t>(rows); ++r) {
            row.clear();
            for (std::uint32_t c = 0; c < static_cast<std::uint32_t>(cols); ++c) {
                if (!candidate(r, c)) continue;
                row.push_back(std::cos(phase[r][c]));
                row.push_back(sign * std::sin(phase[r][c]));
            }
            ph.write(row);
        }
        ++i;
        progress(ui, 100 * i / blockCount, "Output ps phase on slave intf ");
    }
    ph.close();

    // 8-10. Baseline grids of every secondary date, against the primary.
    const Orbit primaryOrbit = fit_primary_orbit(primaryStateVectors);
    const Ellipsoid wgs84;
    const std::string burstDir = path_join(outputDir, "BurstInterferogram");
    const int dateCount = static_cast<int>(dates.size());
    std::string bperpText, dayText;
    for (int k = 0; k < dateCount; ++k) {
        const std::string& date = dates[k];
        report(ui, strfmt("  Output look_angle and bperp_slavedate  : %d of %d\r", k + 1, dateCount));
        BurstParams secondaryParams;
        OrbitStateVectors secondaryVectors;
        read_date_geometry(burstDir, std::atoi(date.c_str()), secondaryParams, secondaryVectors, settled_log_to(ui));
        Orbit secondaryOrbit;
        secondaryOrbit.initialize(secondaryVectors, kOrbitAutoPolynomial);
        if (secondaryOrbit.empty())
            throw ProcError(strfmt("the orbit of date %s cannot be fitted: %s \n", date.c_str(),
                                   secondaryOrbit.failureReason().c_str()));
        BaselineModel model;
        fit_baseline_model(model, primaryParams, secondaryParams, primaryOrbit, secondaryOrbit, wgs84);
        write_bperp_grid(model, primaryParams, 50, 50, files.add(out("bperp_" + date + ".1.in")));
        const float centre = static_cast<float>(
            bperp_at(model, primaryParams.lines / 2, primaryParams.samples / 2, 0.0));
        bperpText += strfmt("%.2f\n", centre);
        dayText += date + "\n";
        progress(ui, 100 * (k + 1) / dateCount, "Output look_angle and bperp_slavedate ");
    }
    // The look angle depends on the primary geometry alone (a model of the primary against
    // itself gives it); written with every export, also without a secondary date, so that
    // it follows a changed geometry.
    BaselineModel primaryModel;
    fit_baseline_model(primaryModel, primaryParams, primaryParams, primaryOrbit, primaryOrbit, wgs84);
    write_look_angle_grid(primaryModel, primaryParams, 50, 50, files.add(out("look_angle.1.in")));
    write_text_file(files, out("bperp.1.in"), bperpText);
    write_text_file(files, out("day.1.in"), dayText);

    // 11. Pair dates and the scalar files.
    std::string ifgText;
    for (const PhaseBlock& block : blocks) ifgText += block.date1 + " " + block.date2 + "\n";
    write_text_file(files, out("ifgday.1.in"), ifgText);
    write_text_file(files, out("heading.1.in"), strfmt("%.4f \n", primaryParams.heading));
    write_text_file(files, out("lambda.1.in"), strfmt("%.8f \n", primaryParams.wavelength));
    write_text_file(files, out("master_day.1.in"), primaryDate + "\n");
    write_text_file(files, out("len.txt"), strfmt("%d \n", rows));
    write_text_file(files, out("width.txt"), strfmt("%d \n", cols));
    write_text_file(files, out("slc_osfactor.1.in"), "1 \n");
    files.commit();

    // 12.
    report(ui, std::to_string(n) + strfmt(" points are output\tcoh_thres: %g", cohThreshold));
}
