#pragma once
// Radar coding of the multilooked mosaic grid: the ground position (latitude,
// longitude, height) and the viewing geometry (look angle, flight direction) of every
// cell, from the cut DEM.
//
// Every DEM post around the scene is placed at its multilooked mosaic row and column by
// the range-Doppler conversion; the posts' heights, longitudes and latitudes are then
// interpolated onto the regular grid over one Delaunay triangulation of the posts per
// block of rows, built in (row, column x ratio) so that it is Delaunay in ground
// proportions.
//
// Output files: headerless little-endian float32, row-major, rows = lines / multiAz,
// cols = samples / multiRg. Cell (r, c) stands for the centre of the lines and samples it
// averages (look_cell.h).
//   outlat   geodetic latitude (WGS84), degrees
//   outlon   longitude, degrees
//   outdem   height, metres (DEM voids read 0)
//   incAngle angle at the satellite between the directions to the Earth's centre and to
//            the ground point (look angle), degrees
//   aziAngle minus the angle between the local north at the satellite and its
//            direction of flight, degrees (-180 .. 0)
// Cells that no triangle covers hold 0 in the position files, and 0 angles.
#include <string>

#include "foundation/burst_params.h"
#include "foundation/matrix.h"
#include "foundation/pending_files.h"

class ExternalUI;
class Orbit;
struct OrbitStateVectors;

// Rows of the multilooked grid radar-coded per block: about 13500 full-resolution lines
// for a 3 arc-second DEM, divided by the square of the DEM's oversampling against it,
// so that the posts triangulated per block stay about as many whatever the posting.
struct RadarLlhBlocks {
    int rows = 0;          // lines / multiAz
    int oversample = 1;    // max(1, round(8.333e-4 / lonStep))
    int rowsPerBlock = 1;  // ((13500 / multiAz) / oversample) / oversample, at least 1
    int blocks = 0;        // ((lines - 1) / multiAz) / rowsPerBlock + 1
    int firstRow(int block) const { return block * rowsPerBlock; }
    // The last block ends at rows - 1; it is empty (lastRow < firstRow) when rows is a
    // multiple of rowsPerBlock while lines is not one of multiAz.
    int lastRow(int block) const;
};

// The block layout of a mosaic of `lines` lines. Throws ProcError when multiAz < 1,
// lines < 1 or lonStep_deg is not positive.
RadarLlhBlocks radar_llh_blocks(int lines, int multiAz, double lonStep_deg);

// Radar-codes the mosaic: fits an orbit (automatic polynomial degree) to
// `orbitVectors`, writes the three position files and the two angle files (as
// compute_look_angles makes them from the positions) block by block, each block's
// angles from its positions in memory. With aziPath and incPath both null no angle file
// is made (the PS export's use). Progress goes to ui->appendShowText (ui may be null).
// Every file is written under a temporary name; all appear together once complete (or,
// with `commit`, the set of them is handed to it to be committed beside the next steps).
// Throws ProcError:
//  - "the size of dem is smaller than it is needed \n" when the scene's footprint,
//    widened by how far its centre moves between the lowest and 1.5 x the highest
//    terrain (measured under the footprint widened by 0.16 degree), leaves the DEM;
//  - "binary file %s  %s  %s create  error !\n" (lat, lon, dem paths) when a position
//    file cannot be created, "binary file %s  %s  creat  error !\n" (azimuth, incidence
//    paths) when an angle file cannot;
//  - when the mosaic has fewer than two lines or samples, a look factor is below 1 or
//    leaves no grid, and for failures of the DEM and the range-Doppler iterations.
void compute_radar_llh(std::string demPath, const BurstParams& mosaic, const OrbitStateVectors& orbitVectors,
                       int multiAz, int multiRg, const char* latPath, const char* lonPath, const char* demOutPath,
                       const char* aziPath, const char* incPath, ExternalUI* ui, const SetCommit& commit = {});

// Fills rows firstRow .. lastRow, columns firstCol .. lastCol of the multilooked grid
// (lon, lat, height: zeroed by the caller, (lastRow - firstRow + 1) x (lastCol - firstCol + 1))
// from the DEM posts under that radar window widened by the margins (radians), over
// one triangulation in (row, column x ratio). Throws ProcError "the size of dem is small
// than it is needed" when the widened window leaves the DEM, and when a matrix does
// not have the block's shape.
void grid_radar_llh(const BurstParams& mosaic, const Orbit& orbit, const char* demPath, int multiAz, int multiRg,
                    int firstCol, int lastCol, int firstRow, int lastRow, matrix<real4>& lon, matrix<real4>& lat,
                    matrix<real4>& height, double marginLat, double marginLon, double ratio);

// Reads the three position files (rows x cols each) and writes the two angle files.
// Throws ProcError "binary file %s  %s  %s open  error !\n" (lat, lon, dem paths) when a
// position file cannot be opened or holds fewer values, and "binary file %s  %s  creat
// error !\n" (azimuth, incidence paths) when an angle file cannot be created.
void compute_look_angles(const BurstParams& mosaic, const Orbit& orbit, const char* demOutPath, const char* latPath,
                         const char* lonPath, int multiAz, int multiRg, const char* aziPath, const char* incPath);
