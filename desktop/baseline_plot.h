#pragma once
// The look and interactions of the baseline charts (acquisition date against
// perpendicular baseline): grey background, white axes, a date ticker "dd MM\nyyyy",
// axis labels "Date" and "Baseline", dragging, zooming and selection.
class QCustomPlot;

// itemSelection: the chart's text items can be selected too (Wayfold's and Vartrance's
// charts, whose count labels are clicked).
void setupBaselinePlot(QCustomPlot* chart, bool itemSelection);
