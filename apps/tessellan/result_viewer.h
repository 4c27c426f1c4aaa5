#pragma once
// The result viewer's choices that need no widget: which pair-table row a click of
// "Show Image" or "<- Show" (unwrapped phase) shows, and which table cells make a pair
// folder name.
//
// With "Carousel" checked every successful click moves on to the next row; a row chosen
// by the user in between restarts the stepping from there.
#include <QString>

struct CarouselChoice {
    int row = 0;          // the row to show
    int carouselRow = -1; // the carousel row after the choice (before a successful click adds 1)
};

// carouselRow: the window's carousel row (-1 at start); currentRow: the table's current
// row (-1 when none). The carousel row stays when it is currentRow + 1 (the previous
// click moved on from there), else it becomes currentRow. The row shown is the carousel
// row, or 0 when that is -1 or not below rowCount.
CarouselChoice choose_carousel_row(int carouselRow, int currentRow, int rowCount);

// True for a text of exactly 8 digits that is a calendar date yyyyMMdd: the only cell
// texts from which the viewer builds a path.
bool is_date_cell(const QString& text);
