#pragma once
// The baseline charts (acquisition date against perpendicular baseline) and the pair
// table with its baseline chart.
//
// setupBaselinePlot gives every baseline chart its look and interactions: grey
// background, white axes, a date ticker "dd MM\nyyyy" that keeps only as many dates
// as fit side by side, axis labels "Date" and "Baseline", dragging, zooming and
// selection; a button over the chart's top right corner keeps the plot below it.
//
// BaselineView is the pair table and its chart in the windows that list interferogram
// pairs: every table row (primary date, secondary date, baseline, days) is drawn as a
// line between its two acquisitions, at their baselines in the project's baseline file
// SystemOutputBasep.txt (masterdata_dir). Graph k ("Graph k") belongs to row k - 1;
// clicking a line selects its row, a header click sorts the table and redraws. When the
// file is missing or lacks a date of the table, the user is offered a rebuild of the
// file, run as a task; its errors come back as a "Prompt" message. Everything but that
// task runs on the GUI thread.
#include <QMap>
#include <QString>
#include <functional>
#include <memory>

#include "desktop/baseline_rebuild.h"

class ExternalUI;
class Prompter;
class QCPAbstractPlottable;
class QCustomPlot;
class QStatusBar;
class QTabWidget;
class QTableWidget;
class QWidget;

// itemSelection: the chart's text items can be selected too (Wayfold's and Vartrance's
// charts, whose count labels are clicked). cornerButton: the button drawn over the
// chart's top right corner, if any.
void setupBaselinePlot(QCustomPlot* chart, bool itemSelection, QWidget* cornerButton = nullptr);

// Rescales the chart's axes to its graphs with room for their nodes (every node lies
// whole inside the plot) and redraws it.
void rescaleToNodes(QCustomPlot* chart);

struct BaselineViewParts {
    QWidget* window = nullptr;  // parent of the questions; its status bar shows the click
    QTableWidget* table = nullptr;
    QCustomPlot* chart = nullptr;
    QTabWidget* tabs = nullptr;  // its tab 2 shows the chart
    QStatusBar* statusBar = nullptr;
};

// Where the rebuild finds the project: its settings by key (masterdata_dir,
// processing_dir, processed_dir, as texts) and whether its file can be written. Both
// are asked on the GUI thread, before the task is committed.
struct BaselineProject {
    std::function<QString(const QString& key)> value;
    std::function<bool()> writable;
};

class BaselineView {
public:
    // commit: runs a task on the window's pool (may throw when the pool has stopped).
    BaselineView(BaselineViewParts parts, Prompter* prompter, std::shared_ptr<ExternalUI> hub,
                 std::function<void(std::function<void()>)> commit, BaselineProject project);

    // The table's columns "Primary", "Secondary", "Baseline", "Time Diff" (70, 70, 75
    // and 70 pixels wide), no rows, whole rows selected.
    void setupPairTable();
    // "Refresh Baseline": shows the chart's tab, reads the baseline file and redraws;
    // when the file cannot be opened, offers the rebuild. Failures become a "Prompt"
    // message through the hub.
    void showBaseline();
    // Header click: sorts the table by the column, ascending and descending in turn
    // (the turn is kept over all columns), marks the column's label and redraws.
    void sortByColumn(int column);
    // A click on line "Graph n": selects table row n - 1 and says so in the status bar
    // for 2.5 s.
    void graphClicked(QCPAbstractPlottable* plottable);
    // Rescales the chart to its lines.
    void home();
    // The table's selected rows highlighted on the chart (the chart is redrawn instead
    // when its lines do not match the table's rows).
    void showSelectedRows();

    // Date (yyyymmdd) to baseline text, as last read from the file.
    const QMap<QString, QString>& baselineByDate() const { return baselineByDate_; }

private:
    // Draws one line per table row; stops at the first row whose date the file lacks
    // (after offering the rebuild). Throws for a row without its two dates.
    void readBaselineFile();
    // Commits the rebuild of the project's file; with checkWritable, a project that
    // cannot be written gets a message instead.
    void commitRebuild(bool checkWritable);

    BaselineViewParts w_;
    Prompter* prompter_;
    std::shared_ptr<ExternalUI> hub_;
    std::function<void(std::function<void()>)> commit_;
    BaselineProject project_;
    QMap<QString, QString> baselineByDate_;
    int sortState_ = 0;     // 0: the next sort is ascending
    int baselineRow_ = -1;  // the graph whose pen the next click resets
};
