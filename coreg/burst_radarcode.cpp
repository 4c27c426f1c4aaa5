#include "coreg/burst_radarcode.h"

#include <cmath>
#include <cstdio>

#include "coreg/burst_pair.h"
#include "coreg/triangle_interp.h"
#include "foundation/external_ui.h"
#include "foundation/files.h"
#include "foundation/gdal_image.h"
#include "foundation/matrix.h"
#include "foundation/pending_files.h"
#include "foundation/proc_error.h"
#include "foundation/range_doppler.h"
#include "s1/burst_geometry.h"
#include "s1/meta_writer.h"
#include "s1/records.h"

namespace {

constexpr double kPi = 3.141592653589793;
// 0.16 degrees: the first footprint's margin, wide enough for any terrain height.
constexpr double kFirstFootprintMargin_rad = 0.0027925268031909274;

RadarWindow burst_window(const BurstParams& bp)
{
    RadarWindow w;
    w.firstLine = 0;
    w.lastLine = bp.lines - 1;
    w.firstPixel = 0;
    w.lastPixel = bp.samples - 1;
    return w;
}

// Writes the three grids under temporary names and renames them when all are
// complete; on any failure none of the three files is left behind.
void write_llh_files(const std::string& outlatPath, const std::string& outlonPath, const std::string& outdemPath,
                     const matrix<real4>& latOut, const matrix<real4>& lonOut, const matrix<real4>& hgtOut)
{
    PendingFiles files;
    const std::string tmp[3] = {files.add(outlatPath), files.add(outlonPath), files.add(outdemPath)};
    const matrix<real4>* grids[3] = {&latOut, &lonOut, &hgtOut};
    BinaryFileWriter writers[3];
    for (int i = 0; i < 3; ++i)
        if (!writers[i].open(tmp[i]))
            throw_proc_error("binary file %s  %s  %s open  error !\n", outlatPath.c_str(), outlonPath.c_str(),
                             outdemPath.c_str());
    for (int i = 0; i < 3; ++i) {
        writers[i].write(*grids[i]);
        writers[i].close();
    }
    files.commit();
}

} // namespace

void radarcode_burst(const SubswathRecord& subswath, const Orbit& orbit, int burst, int mlAz, int mlRg,
                     const std::string& demPath, const std::string& outdemPath, const std::string& outlatPath,
                     const std::string& outlonPath)
{
    if (burst < 0 || burst >= subswath.burstCount)
        throw_proc_error("burst index %d outside 0..%d \n", burst, subswath.burstCount - 1);
    if (mlAz < 1 || mlRg < 1) throw_proc_error("look factors must be at least 1: %d %d \n", mlAz, mlRg);
    BurstParams bp;
    get_burst_params(subswath, bp, burst);
    const Ellipsoid ell;

    const double scale = ground_pixel_ratio(bp, orbit);

    DemRaster dem;
    dem.open(demPath);

    // First footprint, generous and clamped to the DEM, only to find the height range.
    const RadarWindow window = burst_window(bp);
    double latMin, latMax, lonMin, lonMax;
    window.latLonExtent(ell, orbit, bp, kFirstFootprintMargin_rad, kFirstFootprintMargin_rad, latMin, latMax,
                        lonMin, lonMax);
    latMax = std::min(latMax, dem.north);
    latMin = std::max(latMin, dem.south);
    lonMin = std::max(lonMin, dem.west);
    lonMax = std::min(lonMax, dem.east);
    double hMin = 0.0, hMax = 0.0;
    if (latMax >= latMin && lonMax >= lonMin) {
        const int r0 = static_cast<int>(std::floor((dem.north - latMax) / dem.latStep));
        const int c0 = static_cast<int>(std::floor((lonMin - dem.west) / dem.lonStep));
        const int r1 = std::min(dem.height - 1, static_cast<int>(std::ceil((dem.north - latMin) / dem.latStep)));
        const int c1 = std::min(dem.width - 1, static_cast<int>(std::ceil((lonMax - dem.west) / dem.lonStep)));
        dem.heightRange(std::max(c0, 0), std::max(r0, 0), c1 - std::max(c0, 0) + 1, r1 - std::max(r0, 0) + 1, hMin,
                        hMax);
    }

    // Height margins: how far the burst centre moves between the lowest and 1.5 times
    // the highest terrain of the area.
    double mLat = 0.0, mLon = 0.0;
    if (hMin != 0.0 || hMax != 0.0) {
        double lat0, lon0, lat1, lon1;
        lp2ell(bp.lines / 2, bp.samples / 2, ell, bp, orbit, lat0, lon0, hMin);
        lp2ell(bp.lines / 2, bp.samples / 2, ell, bp, orbit, lat1, lon1, 1.5 * hMax);
        mLat = std::fabs(lat1 - lat0);
        mLon = std::fabs(lon1 - lon0);
    }
    window.latLonExtent(ell, orbit, bp, mLat, mLon, latMin, latMax, lonMin, lonMax);
    if (latMax > dem.north || dem.south > latMin || dem.west > lonMin || lonMax > dem.east)
        throw ProcError("the size of dem is small than it is needed");

    const int R0 = static_cast<int>(std::floor((dem.north - latMax) / dem.latStep));
    const int R1 = static_cast<int>(std::ceil((dem.north - latMin) / dem.latStep));
    const int C0 = static_cast<int>(std::floor((lonMin - dem.west) / dem.lonStep));
    const int C1 = static_cast<int>(std::ceil((lonMax - dem.west) / dem.lonStep));
    const int nRows = R1 - R0 + 1, nCols = C1 - C0 + 1;
    const matrix<int16> heights = dem.readBlock(C0, R0, nCols, nRows);

    const auto rows = static_cast<std::uint32_t>(nRows), cols = static_cast<std::uint32_t>(nCols);
    matrix<real4> hgt(rows, cols), lat(rows, cols), lon(rows, cols), line(rows, cols), pixel(rows, cols);
    const double north = dem.north, west = dem.west, latStep = dem.latStep, lonStep = dem.lonStep;
    OmpExceptionCapture capture;
#pragma omp parallel for schedule(static)
    for (int i = 0; i < nRows; ++i) {
        if (capture.failed()) continue;
        capture.run([&] {
            const double lat_deg = north - (R0 + i) * latStep;
            for (int j = 0; j < nCols; ++j) {
                const double lon_deg = west + (C0 + j) * lonStep;
                const double h = heights[i][j] == -32768 ? 0.0 : heights[i][j];
                double l, p;
                ell2lp(l, p, ell, bp, orbit, lat_deg * kPi / 180.0, lon_deg * kPi / 180.0, h);
                line[i][j] = static_cast<float>(l / mlAz);
                pixel[i][j] = static_cast<float>(p / mlRg);
                lon[i][j] = static_cast<float>(lon_deg);
                lat[i][j] = static_cast<float>(lat_deg);
                hgt[i][j] = static_cast<float>(h);
            }
        });
    }
    capture.rethrow();

    const int rowsMl = bp.lines / mlAz, colsMl = bp.samples / mlRg;
    if (rowsMl < 1 || colsMl < 1) throw_proc_error("look factors %d %d leave no output \n", mlAz, mlRg);
    matrix<real4> lonOut(rowsMl, colsMl), latOut(rowsMl, colsMl), hgtOut(rowsMl, colsMl);
    triangle_interp_llh(lonOut, latOut, hgtOut, lon, lat, hgt, line, pixel, 0, rowsMl - 1, 0, colsMl - 1, scale);

    write_llh_files(outlatPath, outlonPath, outdemPath, latOut, lonOut, hgtOut);
}

void radarcode_bursts(const std::vector<SceneRecord>& scenes, const std::vector<Orbit>& orbits,
                      const std::vector<OrbitStateVectors>& orbitStateVectors, const BurstSelection& selection,
                      int firstSw, int lastSw, std::string demPath, std::string outRoot, int mlAz, int mlRg,
                      ExternalUI* ui)
{
    if (orbits.size() < scenes.size() || orbitStateVectors.size() < scenes.size())
        throw ProcError("radar coding needs one orbit per primary product \n");
    if (firstSw < 0 || lastSw > 2) throw_proc_error("subswath range %d..%d outside 0..2 \n", firstSw, lastSw);
    if (ui) emit ui->appendShowText(QString("Start Burst Radarcode compution "));
    for (int sw = firstSw; sw <= lastSw; ++sw) {
        const std::vector<bool>& flags = selection.subswath(sw);
        int k = 0;
        for (size_t s = 0; s < scenes.size(); ++s) {
            const SubswathRecord subswath = scenes[s].subswaths[sw];
            for (int b = 0; b < subswath.burstCount; ++b, ++k) {
                if (static_cast<size_t>(k) >= flags.size() || !flags[k]) continue;
                if (ui)
                    emit ui->appendShowText(
                        QString::fromStdString(strfmt("    Process subswath= %d of %d, burst= %d", sw + 1, lastSw + 1,
                                                      k + 1)));
                const double midTime =
                    subswath.burstStartTime.at(b) + subswath.linesPerBurst * subswath.azimuthTimeInterval * 0.5;
                const std::string folder = outRoot + "/" + burst_folder_name(sw + 1, k + 1, midTime);
                make_dirs(folder);
                radarcode_burst(subswath, orbits[s], b, mlAz, mlRg, demPath, folder + "/outdem.dat",
                                folder + "/outlat.dat", folder + "/outlon.dat");
                write_burst_meta(scenes[s], sw, b, orbitStateVectors[s], folder);
            }
        }
    }
}
