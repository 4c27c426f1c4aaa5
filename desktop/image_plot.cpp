/*
 * Sets up an image plot with one colour map and its colour scale, fills that map from a raster,
 * and resets the view. setupImagePlot must run first: showImage takes the map it returned, while
 * resetImageView finds the first colour map among the plot's plottables. Both rescale the colour
 * range to the data and can fit the axes so that one raster cell looks square on screen.
 */
#include "desktop/image_plot.h"

#include <cmath>
#include <cstdint>

#include <qcustomplot.h>

QCPColorMap* setupImagePlot(QCustomPlot* plot)
{
    QLinearGradient background;
    background.setColorAt(0, QColor(80, 80, 80));
    plot->setBackground(QBrush(background));

    const QPen white(QBrush(Qt::white), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    for (QCPAxis* axis : {plot->xAxis, plot->yAxis}) {
        axis->setTicks(true);
        axis->setLabelColor(Qt::white);
        axis->setTickLabelColor(Qt::white);
        axis->setBasePen(white);
        axis->setTickPen(white);
        axis->setSubTickPen(white);
    }
    // Reversed so that raster row 0, at value 0, appears at the top, as in an image.
    plot->yAxis->setRangeReversed(true);
    plot->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom | QCP::iSelectAxes | QCP::iSelectLegend);

    auto* map = new QCPColorMap(plot->xAxis, plot->yAxis);
    auto* scale = new QCPColorScale(plot);
    // Layout cell (0, 1) puts the scale in the column to the right of the axis rectangle in cell
    // (0, 0).
    plot->plotLayout()->addElement(0, 1, scale);
    scale->setType(QCPAxis::atRight);
    map->setColorScale(scale);
    map->setGradient(QCPColorGradient::gpJet);

    // The shared margin group keeps the scale's top and bottom level with those of the axis
    // rectangle.
    auto* margins = new QCPMarginGroup(plot);
    plot->axisRect()->setMarginGroup(QCP::msBottom | QCP::msTop, margins);
    scale->setMarginGroup(QCP::msBottom | QCP::msTop, margins);
    return map;
}

namespace {

QCPColorMap* first_color_map(QCustomPlot* plot)
{
    for (int i = 0; i < plot->plottableCount(); ++i)
        if (auto* map = qobject_cast<QCPColorMap*>(plot->plottable(i))) return map;
    return nullptr;
}

void rescale_view(QCustomPlot* plot, QCPColorMap* map)
{
    plot->rescaleAxes();
    // The axes are rescaled first, so an absent or empty map still leaves them fitted to the other
    // plottables.
    if (!map || map->data()->keySize() <= 0) return;
    const double rows = map->data()->valueSize(), cols = map->data()->keySize();
    const double height = plot->axisRect()->height(), width = plot->axisRect()->width();
    // The axis that would stretch cells is pinned to the other axis's scale. Example: 100 rows by
    // 50 columns (ratio 2) in a 400 by 400 rectangle (ratio 1) pins x to y, so the rows fill the
    // height and the x range widens.
    if (rows / cols > height / width)
        plot->xAxis->setScaleRatio(plot->yAxis, 1.0);
    else
        plot->yAxis->setScaleRatio(plot->xAxis, 1.0);
}

} // namespace

void showImage(QCustomPlot* plot, QCPColorMap* map, const matrix<real4>& raster, const QCPColorGradient& gradient,
               bool resetView, bool scaleFromZero)
{
    map->setGradient(gradient);
    const int rows = int(raster.lines()), cols = int(raster.pixels());
    QCPColorMapData* data = map->data();
    data->clear();
    // setSize takes the key count (columns) first, then the value count (rows).
    data->setSize(cols, rows);
    data->setRange(QCPRange(0, cols), QCPRange(0, rows));
    // The cells without data (0) are transparent and stay out of the colour scale: every
    // cell starts at a value of the raster, so that the data bounds span the cells set
    // (a cleared map's cells start at 0).
    for (std::uint32_t k = 0; k < raster.size() && !scaleFromZero; ++k)
        if (raster.data()[k] != 0.0f && std::isfinite(raster.data()[k])) {
            data->fill(raster.data()[k]);
            break;
        }
    for (int i = 0; i < cols; ++i) {
        for (int j = 0; j < rows; ++j) {
            // raster[j][i] is row j, column i; in the map that is key i, value j.
            const float v = raster[j][i];
            if (v == 0.0f) {
                data->setAlpha(i, j, 0);
            } else {
                data->setAlpha(i, j, 255);
                data->setCell(i, j, v);
            }
        }
    }
    // The colour range follows the data bounds of the values just written.
    map->rescaleDataRange(false);
    if (resetView) rescale_view(plot, map);
    plot->replot();
}

void resetImageView(QCustomPlot* plot)
{
    QCPColorMap* map = first_color_map(plot);
    // Without a colour map, rescale_view still rescales the axes over whatever the plot holds.
    if (map) map->rescaleDataRange(false);
    rescale_view(plot, map);
    plot->replot();
}
