#pragma once
// Statistics over lists and sliding windows: median, box multilooking, complex
// coherence over a sliding box, and the choice of the azimuth offsets that apply to
// one burst from those estimated in its overlaps with the neighbouring bursts.
//
// Sums are accumulated in double. The window routines run OpenMP loops over rows;
// their results do not depend on the number of threads.
#include <vector>

#include "foundation/matrix.h"

// Median of the non-NaN values (mean of the two middle ones for an even count).
// Throws "can not do median filter on empty array \n" when no such value exists.
double median(std::vector<double> values);

// Box average over winLines x winPixels: floor(lines / winLines) x
// floor(pixels / winPixels) elements; lines and pixels left over at the bottom and
// right are dropped. NaN inputs propagate. Throws ProcError when a window size is
// below 1. Complex images average the real and imaginary parts separately.
matrix<real4> multilook(const matrix<real4>& image, int winLines, int winPixels);
matrix<complr4> multilook(const matrix<complr4>& image, int winLines, int winPixels);

// result[r][c] = S / sqrt(P2 * P1) over the box of rows r .. r + winLines - 1 and
// columns c .. c + winPixels - 1, where S is the box sum of `products` (z1 conj z2)
// and P2, P1 the box sums of the real (|z2|^2) and imaginary (|z1|^2) parts of
// `powers`. A box in which P2 or P1 has no positive sample gives exactly 0; the
// modulus is clamped to 1. `result` must have (lines - winLines + 1) x
// (pixels - winPixels + 1) elements, otherwise "the size of coherence data matrix
// is not correct \n" is thrown (also for window sizes below 1). Returns true.
bool coherence_window(matrix<complr4>& result, const matrix<complr4>& products, const matrix<complr4>& powers,
                      int winLines, int winPixels);

// Complex coherence of a and b over a winLines x winPixels box around each sample:
// the box of (j, k) spans rows j - (winLines - 1) / 2 ... and columns
// k - (winPixels - 1) / 2 ..., samples outside the image counting as 0. `out` must
// have the size of a. Throws "to compute cohernce , the size of master or slave is
// wrong \n" unless a has more than one line and pixel and b has its size, and the
// coherence_window size message when `out` has another size. `out` may be a or b.
void compute_coherence(const matrix<complr4>& a, const matrix<complr4>& b, matrix<complr4>& out, int winLines,
                       int winPixels);

// min(1, |gamma|) of compute_coherence with a given as complex int16 samples, in one
// pass and without the complex result: out[j][k] equals the modulus of the complex
// value compute_coherence stores there (clamped to 1). Same size checks and messages.
void coherence_magnitude(const matrix<compli16>& a, const matrix<complr4>& b, matrix<real4>& out, int winLines,
                         int winPixels);

// Rows firstRow .. endRow - 1 of coherence_magnitude, into rows 0 .. endRow - firstRow
// - 1 of `out` (at least that many rows, a's width), with the same values as the whole
// image gives. firstRow must be a multiple of kCoherenceBandLines; only the rows of b
// within the boxes of those rows are read. Otherwise as coherence_magnitude.
constexpr int kCoherenceBandLines = 32;
void coherence_magnitude_rows(const matrix<compli16>& a, const matrix<complr4>& b, int firstRow, int endRow,
                              matrix<real4>& out, int winLines, int winPixels);

// Azimuth offsets for `burst` from the overlap estimates of one subswath.
// `selected` lists the selected burst numbers in ascending order; overlapValues and
// overlapCounts hold one value and valid-point count per pair of consecutive
// numbers in `selected`. `upper` is the value of the overlap with the preceding
// burst and `lower` that with the following one (the one available overlap for
// both when only one neighbour is selected). A count below minPoints, or an
// overlap index outside the lists, gives defaultValue.
void burst_overlap_offsets(const std::vector<int>& selected, const std::vector<double>& overlapValues,
                           const std::vector<int>& overlapCounts, double defaultValue, int minPoints, int burst,
                           double& upper, double& lower);
