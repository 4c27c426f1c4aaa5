#pragma once
// Phase unwrapping by minimum-cost flow (Costantini 1998, "A novel phase unwrapping
// method based on network programming", IEEE TGRS 36(3)).
//
// The wrapped phase (rad) lies on a grid of lines x pixels. Every pair of neighbouring
// pixels gives a wrapped phase difference; the unwrapped difference is that value plus
// 2 pi times an integer correction k. Every 2 x 2 loop of pixels whose wrapped
// differences do not sum to zero holds a residue of +-1, and the corrections must
// cancel it. Seen from the dual grid (one node per loop plus one ground node outside
// the image), the corrections are a flow between loops that balances the residues,
// and the unwrapping is the flow of least total cost, the cost of crossing a pixel
// pair rising with the two pixels' coherence.
//
// The flow is solved on the residue network (Costantini and Rosen 1999, "A generalized
// phase unwrapping approach for sparse data", IGARSS): its nodes are the residues and
// the ground, its arcs link the residues along the edges of their Delaunay
// triangulation and each residue to the ground, each arc costing the pixel pairs
// crossed on its straight path (the cheapest of the four straight ways out for the
// ground). The network is far smaller than the grid, since most loops hold no residue,
// and LEMON's network simplex solves it exactly; each arc's flow then becomes
// corrections along its path, and the unwrapped phase is the integral of the
// corrected differences.
#include <cstdint>

#include "foundation/matrix.h"

// Figures of one unwrapping run, for the log.
struct McfUnwrapStats {
    std::int64_t residues = 0;      // loops holding a residue of either sign
    std::int64_t nodes = 0;         // nodes of the flow network
    std::int64_t arcs = 0;          // arcs of the flow network
    std::int64_t flow_cost = 0;     // total cost of the optimal flow
};

struct McfUnwrapResult {
    matrix<real4> phase;   // unwrapped phase (rad), the input plus a multiple of 2 pi
    McfUnwrapStats stats;
};

// Cost of correcting the phase difference between two pixels of coherence c1 and c2:
// 1 + round(10 g^2 / (1 - g^2)) with g = min(c1, c2) clipped to [0, 0.99] (a value
// that is not a number counts as 0), so corrections go where the phase is least
// reliable (g^2 / (1 - g^2) is proportional to the phase's Cramer-Rao inverse
// variance).
int mcf_arc_cost(float c1, float c2);

// Unwraps `wrapped` (rad, any range) with `coherence` (same shape, 0..1) as weights.
// A pixel whose phase is not a number enters as phase 0 with coherence 0 and comes
// out as not a number. The first pixel keeps its phase. Deterministic. Throws
// ProcError when the shapes differ or the flow problem has no solution.
McfUnwrapResult mcf_unwrap(const matrix<real4>& wrapped, const matrix<real4>& coherence);
