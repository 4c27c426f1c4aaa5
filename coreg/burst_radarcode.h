#pragma once
// Radar coding of primary bursts: terrain height, longitude and latitude of every
// burst pixel, as three raw little-endian float32 rasters (outdem.dat, outlon.dat,
// outlat.dat), rows = lines / mlAz, cols = samples / mlRg, row-major, near range
// first. Heights in metres (DEM voids read 0), angles in degrees. A pixel that no
// triangle of DEM nodes covers holds 0 in all three files.
//
// Works from the DEM towards the radar: every DEM node under the burst is placed at
// its radar line/pixel by the range-Doppler conversion and the node's longitude,
// latitude and height are interpolated onto the burst grid over triangles of the
// nodes: the DEM lattice's own two per cell where the projection keeps the lattice
// unfolded, else the Delaunay triangulation built in (line, pixel * scale), where
// scale makes one unit about one line's ground distance in both directions.
#include <string>
#include <vector>

struct SubswathRecord;
struct SceneRecord;
struct BurstSelection;
struct OrbitStateVectors;
class Orbit;
class ExternalUI;

// Radar-codes burst `burst` (0-based) of `subswath` with the DEM GeoTIFF `demPath`
// and writes the three files. Throws ProcError "the size of dem is small than it is
// needed" when the burst's footprint with its height margins is not inside the DEM,
// and "binary file %s  %s  %s open  error !\n" (outlat, outlon, outdem paths) when an
// output cannot be created. A failure leaves none of the three files behind.
void radarcode_burst(const SubswathRecord& subswath, const Orbit& orbit, int burst, int mlAz, int mlRg,
                     const std::string& demPath, const std::string& outdemPath, const std::string& outlatPath,
                     const std::string& outlonPath);

// Radar-codes every selected burst of subswaths firstSw..lastSw (0-based) of the
// primary scenes into outRoot + "/subswath%d/burst%03d_%02d_%02d" (burst number: the
// running number over the subswath's bursts of all scenes, selected or not, from 1;
// minute and second of the burst's uncorrected mid time), writing beside the three
// files the burst's metadata text file. `orbits` and `orbitStateVectors` hold one
// entry per scene. Progress lines go to ui->appendShowText (ui may be null).
// Throws ProcError on the first failure; bursts done before it keep their files.
void radarcode_bursts(const std::vector<SceneRecord>& scenes, const std::vector<Orbit>& orbits,
                      const std::vector<OrbitStateVectors>& orbitStateVectors, const BurstSelection& selection,
                      int firstSw, int lastSw, std::string demPath, std::string outRoot, int mlAz, int mlRg,
                      ExternalUI* ui);
