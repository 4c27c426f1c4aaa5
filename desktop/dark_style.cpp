/*
 * Builds the single dark style sheet that windows and dialogs apply with setStyleSheet. The sheet
 * is one compile-time string literal, and each call returns it anew, so an edit here reaches every
 * window that applies it.
 */
#include "desktop/dark_style.h"

QString dark_style_sheet()
{
    // The QWidget rule gives every widget its dark base, and the more specific rules below
    // override it per type or state. QGroupBox's 8px top margin leaves room for the title, which
    // subcontrol-origin: margin draws inside that margin, 6px from the left. An indicator rule
    // with two pseudo-states, such as :checked:disabled, is more specific than the single-state
    // rules, so a ticked disabled box keeps its own dim blue. The dock title uses dark text on a
    // light blue bar, and QDockWidget > QWidget frames only the dock's direct child.
    return QStringLiteral(
        "QWidget { background-color: rgb(30, 30, 30); color: rgb(220, 220, 220); }\n"
        "QLabel, QCheckBox, QRadioButton { color: rgb(250, 250, 250); }\n"
        "QGroupBox { border: 1px solid rgb(80, 80, 80); margin-top: 8px; }\n"
        "QGroupBox::title { subcontrol-origin: margin; left: 6px; }\n"
        // The indicator drawn by the style takes the dark background and vanishes;
        // a framed box, filled when ticked, shows in both states.
        "QCheckBox::indicator { width: 12px; height: 12px; border: 1px solid rgb(170, 170, 170);"
        " background-color: rgb(72, 72, 73); }\n"
        "QCheckBox::indicator:checked { background-color: rgb(0, 160, 230); border: 1px solid rgb(230, 230, 230); }\n"
        "QCheckBox::indicator:disabled { border: 1px solid rgb(100, 100, 100); background-color: rgb(50, 50, 50); }\n"
        "QCheckBox::indicator:checked:disabled { background-color: rgb(40, 90, 120); }\n"
        "QLineEdit, QPlainTextEdit, QTextEdit { background-color: rgb(72, 72, 73); border: 1px solid rgb(80, 80, 80); }\n"
        "QLineEdit:disabled { color: rgb(130, 130, 130); }\n"
        "QTableWidget, QTableView { background-color: rgb(72, 72, 73); border: 1px solid rgb(128, 128, 128);"
        " gridline-color: rgb(90, 90, 90); }\n"
        "QHeaderView::section { background-color: rgb(57, 58, 60); color: rgb(220, 220, 220); border: none; padding: 2px; }\n"
        "QPushButton { border: none; background-color: rgb(50, 50, 50); padding: 3px 2px; }\n"
        "QPushButton:hover { background-color: rgb(70, 70, 70); }\n"
        "QPushButton:pressed { background-color: rgb(30, 30, 30); }\n"
        "QPushButton:disabled { background-color: rgb(10, 10, 10); color: rgb(110, 110, 110); }\n"
        "QComboBox { background-color: rgb(80, 80, 80); border: none; padding: 2px 6px; }\n"
        "QComboBox QAbstractItemView { background-color: rgb(80, 80, 80); }\n"
        "QComboBox QAbstractItemView::item { min-height: 30px; }\n"
        "QTabWidget::pane { background-color: rgb(57, 58, 60); border: none; }\n"
        "QTabBar::tab { background-color: rgb(57, 58, 60); padding: 4px 12px; }\n"
        "QTabBar::tab:selected { background-color: rgb(0, 160, 230); }\n"
        "QDockWidget { color: rgb(30, 30, 30); font-weight: bold; }\n"
        "QDockWidget::title { background-color: rgb(0, 191, 255); padding: 3px; }\n"
        "QDockWidget > QWidget { border: 1px solid rgba(0, 191, 255, 0.4); }\n"
        "QProgressBar { background-color: rgb(72, 72, 73); border: none; text-align: right; }\n"
        "QProgressBar::chunk { background-color: rgb(0, 160, 230); }\n"
        "QStatusBar { background-color: rgb(30, 30, 30); }\n");
}
