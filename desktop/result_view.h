#pragma once
// Showing a pair's result raster from the pair table ("Show Image" in Tessellan and
// Vartrance, "<- Show" of the unwrapped phase in Tessellan): which row a click shows,
// which cells may name a pair folder, and drawing the raster with its map overlay.
//
// The carousel: every successful click moves on to the next table row; a row chosen by
// the user in between restarts the stepping from there.
#include <QString>
#include <optional>

#include "desktop/pair_table.h"

class MapBridge;
class Prompter;
class QCPColorMap;
class QCustomPlot;
class QTableWidget;
class QWidget;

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
// texts from which a pair folder path is built.
bool is_date_cell(const QString& text);

// Chooses the row as choose_carousel_row does with the table's current row (carouselRow
// takes the choice), makes it current and selected, and returns its two date cells.
// A row lacking a cell, or with a cell that is no date, gets the message box "Prompt" /
// "Check the status of the selected form!" and returns nothing.
std::optional<PairRow> select_carousel_pair(QTableWidget& table, int& carouselRow, Prompter& prompter,
                                            QWidget* parent);

// Draws band 1 of `raster` in `map` on `plot` ("jet" scale over the cells with data, cells
// equal to 0 transparent, the view reset to the raster) and hands `overlay` (a geocoded
// GeoTIFF whose PNG and KML lie beside it) to the map. When `raster` does not exist: the message box "Prompt"
// / `missingMessage`, nothing drawn, false. Read errors are thrown before anything is
// drawn.
bool show_result_raster(QCustomPlot* plot, QCPColorMap* map, MapBridge& mapBridge, const QString& raster,
                        const QString& overlay, const QString& missingMessage, Prompter& prompter, QWidget* parent);
