#pragma once
// Perpendicular baselines of interferogram pairs.
//
// The baseline of an acquisition against a reference is measured at the ground point
// (height 0 on WGS84) of the reference's middle line and sample: S1 is the reference
// position at that line's time, S2 the other orbit's position at its zero-Doppler time
// of the ground point G. With B = |S1 - S2| and r1, r2 the ranges to G, the
// perpendicular baseline is sqrt(B^2 - (r1 - r2)^2), positive when the other
// acquisition sees G under a smaller angle from the reference's vertical (it lies
// towards the scene), negative otherwise, and 0 when the geometry is inconsistent
// (B^2 < (r1 - r2)^2).
#include <string>
#include <vector>

#include "foundation/burst_params.h"
#include "foundation/intf_pair.h"
#include "foundation/orbit.h"
#include "interferogram/burst_folders.h"

class ExternalUI;

// Angle (radians) between two vectors.
double angle_between(const Vec3& a, const Vec3& b);

// Exact baseline geometry of the ground point X seen from the reference position M and the
// other position S (Earth-centred Cartesian, m): B = |M - S|, Bpar = |X - M| - |X - S|, the
// look angle between M and M - X (rad), and Bperp = sqrt(B^2 - Bpar^2), positive when the
// look angle is greater than the angle between M and S - X, negative otherwise, and 0 when
// B^2 < Bpar^2.
struct BaselineGeometry {
    double B = 0;
    double Bpar = 0;
    double Bperp = 0;
    double lookAngle = 0;
};
BaselineGeometry baseline_geometry(const Vec3& M, const Vec3& X, const Vec3& S);

// Signed perpendicular baseline (m) of the other acquisition against the reference.
// `sec` serves only as the start of the zero-Doppler search. Throws the range-Doppler
// routines' errors when they do not converge.
double compute_bperp(const BurstParams& ref, const BurstParams& sec, const Orbit& refOrbit, const Orbit& secOrbit);

// One baseline per pair, in pair order: the second date's baseline against the first,
// the sign that goes with the pair's phase date1 x conj(date2), whichever side the
// primary is on. The primary date takes `primaryParams` and `primaryOrbit`; another date
// of a pair with the primary takes the metadata file of its first burst folder (first
// subswath folder, first burst folder, by name) under burstFolder/<date>. A pair of two
// other dates is measured in the first burst folder name (subswaths in name order) that
// both dates hold.
// Orbits are fitted with the automatic polynomial degree. Throws ProcError naming the
// date when a date folder or its subswath folder holds no sub-folder, a burst folder
// holds no metadata file, two dates have no burst folder in common, or an orbit list
// cannot be fitted; the metadata readers' and range-Doppler errors pass through.
// The geometry and orbit of `date` from the metadata file of its first burst folder (first
// subswath folder, first burst folder, by name) under burstFolder/<date>. Throws ProcError
// naming the date when a folder holds no sub-folder or the burst folder no metadata file,
// and the metadata readers' errors. The burst folder read is settled first (find_meta_file),
// its lines to `log`; so are those compute_pair_baselines reads.
void read_date_geometry(const std::string& burstFolder, int date, BurstParams& params, OrbitStateVectors& orbit,
                        const SettledCommitLog& log = {});

std::vector<float> compute_pair_baselines(const BurstParams& primaryParams, const OrbitStateVectors& primaryOrbit,
                                          const std::string& burstFolder, int primaryDate,
                                          const std::vector<IntfPair>& pairs, const SettledCommitLog& log = {});

// One acquisition (product) as the project tools see it: the sensing start of its name
// ("yyyyMMddThhmmss") and the geometry and state vectors of its first annotation XML.
struct AcquisitionGeometry {
    std::string sensingTime;
    BurstParams geometry;
    OrbitStateVectors stateVectors;
};

// Baselines (m) of every acquisition against acquisition `index`, in list order; the
// reference against itself is exactly 0 (the solution would leave a rounding residue
// that prints as "-0.00"). Orbits are fitted with the automatic polynomial degree. Logs
// "<sensingTime> <baseline, 6 significant digits>" per acquisition through `hub` (may be
// null). Throws ProcError when `index` is not in the list or an orbit cannot be fitted;
// the range-Doppler errors pass through.
std::vector<double> acquisition_baselines(const std::vector<AcquisitionGeometry>& records, int index, ExternalUI* hub);
