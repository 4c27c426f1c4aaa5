#pragma once
// Phase unwrapping by minimum-cost flow (Costantini 1998, "A novel phase unwrapping
// method based on network programming", IEEE TGRS 36(3)).
//
// The wrapped phase (rad) lies on a grid of lines x pixels. Every pair of neighbouring
// pixels gives a wrapped phase difference d in [-pi, pi]; the unwrapped difference is
// d plus 2 pi times an integer correction k. Every 2 x 2 loop of pixels whose wrapped
// differences do not sum to zero holds a residue of +-1, and the corrections must
// cancel it. Seen from the dual grid (one node per loop plus one ground node outside
// the image), the corrections are a flow between loops that balances the residues,
// and the unwrapping is the flow of least total cost.
//
// The cost is statistical (Carballo and Fieguth 2000, "Probabilistic cost functions
// for network flow phase unwrapping", IEEE TGRS 38(5); Chen and Zebker 2001,
// "Two-dimensional phase unwrapping with use of statistical models for cost functions
// in nonlinear optimization", JOSA A 18(2)): the cost of a correction is the rise of
// the negative log-likelihood of the pair's unwrapped difference. That difference is
// taken as Gaussian around zero with variance s2 = v1 + v2 + s0, v1 and v2 the two
// pixels' phase-noise variances from their coherence and s0 the variance of the true
// difference between neighbours; then correcting by k = +-1 raises it by
//     ((d +- 2 pi)^2 - d^2) / (2 s2) = 2 pi^2 (1 +- d / pi) / s2,
// so a correction is cheap where the pixels are noisy and where it turns a difference
// near +-pi into one of the other sign, and dear in the opposite direction. A pixel's
// phase-noise variance is the Cramer-Rao bound of a multilook interferogram,
// (1 - g^2) / (2 L g^2) for coherence g and L = 4 looks (Rodriguez and Martin 1992,
// "Theory and design of interferometric synthetic aperture radars", IEE Proc. F 139(2)),
// capped at pi^2 / 3, the variance of a uniformly random phase; the coherence is
// resolved in steps of 1 / 65535.
//
// The flow is solved on the residue network (Costantini and Rosen 1999, "A generalized
// phase unwrapping approach for sparse data", IGARSS): its nodes are the residues and
// the ground, its arcs link the residues along the edges of their Delaunay
// triangulation (one arc each way, each costing the corrections of its direction on
// the pairs crossed on its path) and each residue to and from the ground
// (along the cheapest straight way out of the image for each direction). The network
// is far smaller than the grid, since most loops hold no residue, and LEMON's network
// simplex solves it exactly; each arc's flow then becomes corrections along its path,
// and the unwrapped phase is the integral of the corrected differences. A link's path
// is the cheapest staircase path between its residues for each direction of flow (the
// straight path when the box they span is large).
//
// Last, each pixel is moved by whole cycles to lie nearest the phase its neighbours
// predict (the median of the midpoints of its opposite neighbours): a lone pixel whose
// noise puts it near +-pi from the truth costs the flow the same on either cycle, and
// its neighbours tell the right one.
#include <cstdint>

#include "foundation/matrix.h"

// Figures of one unwrapping run, for the log.
struct McfUnwrapStats {
    std::int64_t residues = 0;            // loops holding a residue of either sign
    std::int64_t nodes = 0;               // nodes of the flow network
    std::int64_t arcs = 0;                // arcs of the flow network
    std::int64_t flow_cost = 0;           // total cost of the optimal flow
    std::int64_t wrapped_phases = 0;      // input phases beyond +-pi, wrapped before unwrapping
    std::int64_t clipped_coherence = 0;   // coherences outside [0, 1], clipped to it
    std::int64_t invalid_coherence = 0;   // coherences that are not a number, taken as 0
    std::int64_t invalid_phases = 0;      // phases that are not a number, left out and kept so
};

struct McfUnwrapResult {
    matrix<real4> phase;   // unwrapped phase (rad), the (wrapped) input plus a multiple of 2 pi
    McfUnwrapStats stats;
};

// Phase-noise variance (rad^2) of a pixel of coherence g: (1 - g^2) / (8 g^2), at
// most pi^2 / 3; g is clipped to [0, 1], not a number counts as 0.
double mcf_phase_variance(float coherence);

// Cost of correcting a pixel pair of wrapped difference `wrapped_diff` (rad, second
// pixel minus first, in [-pi, pi]) by one cycle in the direction `sign` (+1 raises
// the difference by 2 pi, -1 lowers it), the two pixels' phase-noise variances
// summing to `pair_variance`: 1 + the rounded, scaled 2 pi^2 (1 + sign d / pi) / s2.
std::int64_t mcf_correction_cost(double wrapped_diff, int sign, double pair_variance);

// Unwraps `wrapped` (rad) with `coherence` (same shape, 0..1); both are taken by value
// (the phase's memory holds the result, the coherence's is freed once it is read), so
// a caller that no longer needs them moves them in. A
// pixel whose phase is not a number is left out (its pairs cost the least) and comes
// out as not a number. A phase beyond +-pi is wrapped into [-pi, pi] first; a
// coherence outside [0, 1] is clipped and one that is not a number counts as 0; the
// stats count these and the phases that are not a number for the warnings. The first pixel keeps its (wrapped) phase.
// Deterministic. Throws ProcError when the shapes differ, a phase is infinite or the
// flow problem has no solution.
McfUnwrapResult mcf_unwrap(matrix<real4> wrapped, matrix<real4> coherence);
