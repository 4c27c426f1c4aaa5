#pragma once
// Adaptive phase filter of Goldstein and Werner (1998, Geophys. Res. Lett. 25(21)) for
// a multilooked complex interferogram: each square patch is transformed to the
// frequency domain and weighted by its own smoothed amplitude spectrum raised to the
// exponent alpha, so strong fringes survive and diffuse noise is damped.
//
// Blocks of B cells overlap by ov = B / 4 on each side (step B - 2 ov). Every output
// cell comes from exactly one block, the one in whose central part it lies; near the
// raster's edges the outer block parts are used. The same rule cuts the raster into
// strips of B rows and each strip into patches of B columns.
#include <string>
#include <vector>

#include "foundation/matrix.h"
#include "foundation/pending_files.h"

// One block along an axis of `size` cells: it starts at cell `start` and provides its
// cells first..last (block-relative) to the output cells start + first ..
// start + last.
struct GoldsteinBlock {
    int start = 0;
    int first = 0;
    int last = 0;
    friend bool operator==(const GoldsteinBlock& a, const GoldsteinBlock& b)
    {
        return a.start == b.start && a.first == b.first && a.last == b.last;
    }
};

// The blocks of size `blockSize` covering cells 0 .. size - 1 in order, each output
// cell exactly once. Needs size >= blockSize >= 8 (ProcError otherwise).
std::vector<GoldsteinBlock> goldstein_blocks(int size, int blockSize);

// Filters one strip (B rows, W >= B columns) patch by patch along the columns and
// returns the filtered complex strip (also left in `out`, which is resized to the
// strip's shape). `kernel` is the 1 x 5 row of smoothing weights; `overlap` is B / 4.
// Cells whose input is 0 (no data) are 0 in the result.
matrix<complr4> goldstein_patch(matrix<complr4>& out, const matrix<complr4>& strip, float alpha, int overlap,
                                const matrix<real4>& kernel);

// Filters the one-band complex raster inPath and writes the phase of the result,
// atan2(Im, Re) in radians (to 3.1e-7 rad) with NaN and 0 written as 0 (and 0 where
// the input sample is 0: no data), to a new
// float32 raster outPath of the same size (written under a temporary name and renamed
// when complete; with `commit`, its set is handed to it instead).
// blockSize below 8 is refused (ProcError). A raster with fewer rows or columns than
// blockSize is not filtered: its phase is written as it is. Alpha 0 weights every
// frequency by 1, so the input phase comes back unchanged.
void goldstein_filter(const char* inPath, const char* outPath, int blockSize, float alpha,
                      const SetCommit& commit = {});
