#pragma once
// Widths from the texts shown: the forms give many buttons and labels fixed or
// maximum widths chosen for another platform's font, which clip their text here.

class QTableWidget;
class QWidget;

// The width a button (push button, check box, radio button), label or combo box (its
// widest item) needs to show its whole text in the widget's font and style; 0 for
// other widgets and empty texts.
int text_width_needed(const QWidget& w);

// Raises the width limits of every button, label and combo box under root that would
// clip its text: a maximum width below the need is raised to it, and so is a set
// minimum width; a combo box is made at least as wide as its widest item, and so is
// its drop-down list. Widths that hold the text stay as they are.
void fit_widths_to_texts(QWidget& root);

// Widens every column of the table whose header or cell texts it would clip; wider
// columns, and a stretched last column, keep their width.
void fit_columns_to_texts(QTableWidget& table);
