/*
 * Picks the pair-table row that a result click shows, checks that the row's first two cells are
 * dates before they become part of a path, and draws a raster with its map overlay.
 * select_carousel_pair calls choose_carousel_row with the table's current row and writes the
 * choice back into the caller's carouselRow. show_result_raster shows the raster the caller names,
 * or a message box when the file is absent.
 */
#include "desktop/result_view.h"

#include <QDate>
#include <QFileInfo>
#include <QTableWidget>
#include <qcustomplot.h>

#include "desktop/app_settings.h"
#include "desktop/image_plot.h"
#include "desktop/map_bridge.h"
#include "desktop/prompter.h"
#include "foundation/gdal_image.h"

CarouselChoice choose_carousel_row(int carouselRow, int currentRow, int rowCount)
{
    CarouselChoice c;
    // With carousel 3 and current row 2, the carousel stays at 3; if the user has clicked row 5 in
    // between, 3 is not 6, so it becomes 5.
    c.carouselRow = carouselRow == currentRow + 1 ? carouselRow : currentRow;
    // Past the end wraps to row 0, as does -1 at the start with no current row: with 4 rows,
    // carousel 4 shows row 0.
    c.row = (c.carouselRow == -1 || c.carouselRow >= rowCount) ? 0 : c.carouselRow;
    return c;
}

bool is_date_cell(const QString& text)
{
    // The length and digit checks run first, so QDate parses only 8-digit strings, and "20210230"
    // still fails as a date.
    if (text.size() != 8) return false;
    for (const QChar c : text)
        if (c < '0' || c > '9') return false;
    return QDate::fromString(text, "yyyyMMdd").isValid();
}

std::optional<PairRow> select_carousel_pair(QTableWidget& table, int& carouselRow, Prompter& prompter,
                                            QWidget* parent)
{
    const CarouselChoice choice = choose_carousel_row(carouselRow, table.currentRow(), table.rowCount());
    carouselRow = choice.carouselRow;
    table.setCurrentCell(choice.row, 0);
    table.selectRow(choice.row);
    const QTableWidgetItem* first = table.item(choice.row, 0);
    const QTableWidgetItem* second = table.item(choice.row, 1);
    // The cells become part of a path: only dates are taken.
    if (!first || !second || !is_date_cell(first->text()) || !is_date_cell(second->text())) {
        prompter.message(parent, QMessageBox::Information, "Prompt", "Check the status of the selected form!");
        return std::nullopt;
    }
    // The third value is the row's 1-based number.
    return PairRow{first->text(), second->text(), choice.row + 1};
}

bool show_result_raster(QCustomPlot* plot, QCPColorMap* map, MapBridge& mapBridge, const QString& raster,
                        const QString& overlay, const QString& missingMessage, Prompter& prompter, QWidget* parent)
{
    if (!QFileInfo::exists(raster)) {
        prompter.message(parent, QMessageBox::Information, "Prompt", missingMessage);
        return false;
    }
    showImage(plot, map, read_float_band(to_store_text(raster)), QCPColorGradient::gpJet, true, false);
    // The overlay is handed to the map only after the raster has been drawn.
    mapBridge.addOverlayFromFile(to_store_text(overlay));
    return true;
}
