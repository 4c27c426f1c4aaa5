#pragma once
// The image plots of the main windows (Tessellan's result image, Vartrance's PS
// picture): one colour map on the plot's axes, keys = raster columns, values = raster
// rows with row 0 at the top, a colour scale at its right.
#include "foundation/matrix.h"

class QCPColorGradient;
class QCPColorMap;
class QCustomPlot;

// Grey background, white axes, the y axis reversed, range dragging and zooming, axis
// and legend selection; creates the colour map with a colour scale ("jet") lined up
// with the axis rectangle, and returns the map (owned by the plot).
QCPColorMap* setupImagePlot(QCustomPlot* plot);

// Replaces the map's data by the raster (R rows x C columns: C keys over 0..C, R values
// over 0..R) in the gradient. Cells exactly 0 are transparent and keep no value; every
// other cell (NaN too) is opaque. The data range is rescaled to the values set, and
// reaches down (or up) to 0 only with scaleFromZero (the PS picture's amplitudes are
// scaled from 0). With resetView the view is reset as resetImageView does; the plot is
// replotted.
void showImage(QCustomPlot* plot, QCPColorMap* map, const matrix<real4>& raster, const QCPColorGradient& gradient,
               bool resetView, bool scaleFromZero);

// The image view reset: the colour map's data range and the axes rescaled to the data,
// and one data cell as wide as high on the screen; replots.
void resetImageView(QCustomPlot* plot);
