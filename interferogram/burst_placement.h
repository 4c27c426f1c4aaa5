#pragma once
// Where one burst's block lands in the multilooked mosaic (Ma lines x Mr samples per
// cell). Consecutive bursts of a subswath overlap in azimuth and consecutive
// subswaths in range; each seam is cut half-way through the overlap, and the outer
// edges of the mosaic (first burst's top, last burst's bottom, first subswath's near
// edge, last subswath's far edge) drop two cells' worth of data. The block covers
// output rows row0..row1 and columns col0..col1, fed by burst lines line0..line1-1
// and samples samp0..samp1-1. Where blocks on both sides of a seam share a row or
// column, the one written later provides it.
//
// Bursts are placed on whole lines and samples, not resampled: a burst whose first line
// lies x lines after the mosaic's first line (x = (burst start - azimuthStart) /
// azimuthTimeInterval) feeds mosaic line m with its line m - round(x), so its content
// stands round(x) - x lines later along track than the mosaic's line times say. Bursts of
// a subswath follow each other a whole number of lines apart on the regular burst cycle,
// but real products' burst starts lie up to a tenth of a line or more off it, and the
// subswaths' cycles are staggered by fractions of a line.
#include "foundation/burst_params.h"
#include "interferogram/mosaic_geometry.h"

struct BurstPlacement {
    int row0 = 0, row1 = -1, line0 = 0, line1 = 0;
    int col0 = 0, col1 = -1, samp0 = 0, samp1 = 0;
    int rows() const { return row1 - row0 + 1; }
    int cols() const { return col1 - col0 + 1; }
    // True when the block holds exactly Ma x Mr burst samples per cell.
    bool fits(int multiAz, int multiRg) const
    {
        return multiRg * cols() == samp1 - samp0 && multiAz * rows() == line1 - line0;
    }
};

// Places entry i of subswath s (entries[s][i]); lastIndex is the subswath's last
// selected flag index minus its first (the index of the burst without a lower
// neighbour), first/last the mosaic's subswaths. A range neighbour's values come
// from its entry i, or its last entry when it has fewer. Throws ProcError for an
// entry outside the lists or look factors below 1. The caller checks fits().
BurstPlacement place_burst(const BurstParams& mosaic, const MosaicEntries& entries, int s, int i, int lastIndex,
                           int first, int last, int multiAz, int multiRg);
