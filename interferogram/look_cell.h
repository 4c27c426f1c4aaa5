#pragma once
// Where the cells of the multilooked mosaic lie in the full-resolution mosaic. Cell
// (r, c) averages lines r x Ma .. r x Ma + Ma - 1 and samples c x Mr .. c x Mr + Mr - 1,
// so it stands for the centre of that block: line r x Ma + (Ma - 1) / 2, sample
// c x Mr + (Mr - 1) / 2. Every mapping between ground points and cells (radar coding of
// the mosaic, geocoding) goes through this one function.

// Fractional cell row and column of a full-resolution mosaic position: cell centres
// fall on whole numbers.
struct LookCellPosition {
    double row = 0;
    double col = 0;
};

inline LookCellPosition look_cell_position(double line, double pixel, int multiAz, int multiRg)
{
    return {(line - 0.5 * (multiAz - 1)) / multiAz, (pixel - 0.5 * (multiRg - 1)) / multiRg};
}
