#include "coreg/burst_radarcode.h"

#include <cmath>
#include <cstdio>

#include "coreg/burst_pair.h"
#include "coreg/triangle_interp.h"
#include "foundation/dem_window.h"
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

    // The triangulation plane (line / mlAz, pixel / mlRg * scale) is isotropic on the
    // ground only when the scale takes the look factors in: with the ground ratio of one
    // sample to one line alone, 2 x 8 looks would squeeze the range axis fourfold and the
    // Delaunay triangles of the DEM posts would join posts several cells apart (heights
    // off by metres on terrain curved at the posts' scale).
    const double scale = ground_pixel_ratio(bp, orbit) * mlRg / mlAz;

    DemRaster dem;
    dem.open(demPath);

    // Footprint widened by how far the burst centre moves between the lowest and 1.5
    // times the highest terrain under it (measured under a generous first footprint).
    const DemWindow win = burst_dem_window(dem, bp, orbit, DemWindowSpec::measuredHeights(true, 0, 0));
    if (!win.inside(dem)) throw ProcError("the size of dem is small than it is needed");
    const int R0 = win.firstRow, C0 = win.firstCol, nRows = win.rows(), nCols = win.cols();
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
    // The DEM lattice's own triangles where the projection keeps it unfolded (one
    // parallel pass), the Delaunay triangulation of the nodes where layover folds it.
    const std::vector<DelaunayTriangle> triangles = grid_triangles(line, pixel, scale);
    triangle_interp_llh(lonOut, latOut, hgtOut, lon, lat, hgt, line, pixel, 0, 0, triangles);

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
