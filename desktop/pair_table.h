#pragma once
// The pair table of the Tessellan and Vartrance windows as the user edits it on the
// "Edit" tab, and as the windows read it: column 0 the first date, column 1 the second,
// column 2 the perpendicular baseline (or "-" for a pair that exists only as a result
// folder), column 3 the time span.
#include <QString>
#include <vector>

class Prompter;
class QTableWidget;
class QWidget;

// One pair-table row: the texts of its first two cells, and its 1-based row number.
struct PairRow {
    QString first, second;
    int row = 0;
};

// The rows that have both date cells, in the table's order (cell texts as they are).
std::vector<PairRow> pair_rows(const QTableWidget& table);

// "Add": inserts an empty row before the current row (at the top when none is current)
// and selects it.
void add_pair_row(QTableWidget& table);

// "Del": removes the rows of every selected range. One row: the row now at its index is
// selected, or the new last row when it was the last. Several rows: none is selected
// afterwards. No selection: nothing.
void delete_selected_pair_rows(QTableWidget& table);

// "Remove Exist": asks "Choose carefully" / "Do not process existing image pairs?"
// (Yes, Cancel; Cancel the default). On Yes removes, from the last row up, every row
// lacking a date cell and every row whose baseline is exactly "-"; a row without a
// baseline cell stays (typed rows may lack it).
void remove_existing_pairs(QTableWidget& table, Prompter& prompter, QWidget* parent);
