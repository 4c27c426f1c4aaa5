#pragma once
// What the radar would see of the terrain of an elevation model over one burst: a
// simulated amplitude from a simple backscatter model of the slopes and the viewing
// geometry, and the DEM heights radar-coded onto the same multilooked grid.
//
// The DEM block under the burst (footprint widened by the ground shift of the burst
// centre up to 1.5 x the highest terrain, one DEM step and ten DEM pixels) is oversampled;
// every node gets its Earth-fixed position, surface normal, radar line and pixel and its
// viewing geometry; the per-node height, squared cosine of the local incidence and
// cosine of the incidence are carried onto the radar grid by triangle interpolation in
// the plane (metres along track, ground range), and the backscatter is evaluated there:
//   |(dh + rho cos(inc)) / sin(inc)| * alpha * cos^2(local incidence)
// with rho, alpha the full-resolution range and azimuth pixel spacings and dh the height
// change along range per full-resolution sample (the central difference of the
// neighbouring multilooked pixels divided by 2 mlRg, one-sided at the first and last
// pixel), so that slopes facing the radar are bright and slopes facing away dark.
#include <string>

#include "foundation/burst_params.h"
#include "foundation/matrix.h"

class Orbit;
class InterpKernel;

// Fills sim_amp and radardem (both lines / mlAz x samples / mlRg, allocated by the
// caller; multilooked node (r, c) is full-resolution line r * mlAz, sample c * mlRg) for
// `burst` with the DEM GeoTIFF at demPath refined by `oversampling` (1: used as it is).
// Nodes no triangle covers are 0 in both. Returns false when the cubic kernel table
// cannot be built. Throws ProcError:
//   "problems about size of return sim_amp and radardem" (checked before the DEM is opened);
//   DemRaster's refusals of the DEM;
//   "input dem region is smaller than required in SAR imge amplitude simulation";
//   "dem ovsample factor <= 1" for an oversampling below 1;
//   a zero-Doppler iteration that does not converge;
//   "Error in triangle_interp_special".
bool simulate_radarcode_amp(matrix<real4>& sim_amp, matrix<real4>& radardem, const BurstParams& burst,
                            const Orbit& orbit, int mlAz, int mlRg, std::string demPath, int oversampling);

// Refines the DEM block `in` by `factor` (out: (lines - 1) * factor + 1 x
// (pixels - 1) * factor + 1, allocated by the caller; the block's nodes stay nodes) with
// the separable kernel table, bilinearly where the kernel would reach past the block,
// copying the last line and pixel. Throws "dem ovsample factor <= 1" for a factor below 2
// and "output oversample data size is wrong". Returns true.
bool oversample_dem(matrix<real4>& out, const matrix<int16>& in, int factor, const InterpKernel& kernel);
