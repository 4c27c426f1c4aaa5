/*
 * Reads and edits the pair table. It collects the rows that have both date cells and inserts or
 * deletes rows, then sets the selection that follows. After a confirmation through the prompter,
 * it removes incomplete rows and rows whose baseline is "-".
 */
#include "desktop/pair_table.h"

#include <QTableWidget>
#include <algorithm>

#include "desktop/prompter.h"

std::vector<PairRow> pair_rows(const QTableWidget& table)
{
    std::vector<PairRow> rows;
    for (int r = 0; r < table.rowCount(); ++r) {
        const QTableWidgetItem* first = table.item(r, 0);
        const QTableWidgetItem* second = table.item(r, 1);
        // The row number is 1-based, so table row 0 is reported as 1.
        if (first && second) rows.push_back({first->text(), second->text(), r + 1});
    }
    return rows;
}

void add_pair_row(QTableWidget& table)
{
    // currentRow is -1 when no row is current; clamping it to 0 inserts at the top.
    const int row = std::max(table.currentRow(), 0);
    table.insertRow(row);
    table.selectRow(row);
}

void delete_selected_pair_rows(QTableWidget& table)
{
    std::vector<int> rows;
    for (const QTableWidgetSelectionRange& range : table.selectedRanges())
        for (int r = range.topRow(); r <= range.bottomRow(); ++r) rows.push_back(r);
    if (rows.empty()) return;
    std::sort(rows.begin(), rows.end());
    // Overlapping ranges can repeat a row, so duplicates are dropped before removal.
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    if (rows.size() == 1) {
        table.removeRow(rows[0]);
        // Removing row 4 of 5 leaves rows 0 to 3, so row 3, the new last row, is selected.
        if (table.rowCount() > 0) table.selectRow(std::min(rows[0], table.rowCount() - 1));
        return;
    }
    // Removing from the bottom up keeps the indices of the rows still to remove valid.
    for (auto r = rows.rbegin(); r != rows.rend(); ++r) table.removeRow(*r);
    table.clearSelection();
}

void remove_existing_pairs(QTableWidget& table, Prompter& prompter, QWidget* parent)
{
    const auto answer = prompter.question(parent, "Choose carefully", "Do not process existing image pairs?",
                                          QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel);
    if (answer != QMessageBox::Yes) return;
    // Walking from the last row up keeps the indices valid while rows are removed.
    for (int r = table.rowCount() - 1; r >= 0; --r) {
        const QTableWidgetItem* baseline = table.item(r, 2);
        if (!table.item(r, 0) || !table.item(r, 1) || (baseline && baseline->text() == "-")) table.removeRow(r);
    }
}
