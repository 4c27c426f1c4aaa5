#include "desktop/baseline_plot.h"

#include <qcustomplot.h>

void setupBaselinePlot(QCustomPlot* chart, bool itemSelection)
{
    QLinearGradient background;
    background.setColorAt(0, QColor(80, 80, 80));
    chart->setBackground(QBrush(background));

    const QPen white(QBrush(Qt::white), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    QFont tickFont(QFont().family(), 10);
    QFont labelFont = tickFont;
    labelFont.setBold(true);
    for (QCPAxis* axis : {chart->xAxis, chart->yAxis}) {
        axis->setLabelColor(Qt::white);
        axis->setTickLabelColor(Qt::white);
        axis->setBasePen(white);
        axis->setTickPen(white);
        axis->setSubTickPen(white);
        axis->setTickLabelFont(tickFont);
        axis->setLabelFont(labelFont);
    }
    chart->setLocale(QLocale(QLocale::Chinese, QLocale::China));
    QSharedPointer<QCPAxisTickerDateTime> ticker(new QCPAxisTickerDateTime);
    ticker->setDateTimeFormat("dd MM\nyyyy");
    chart->xAxis->setTicker(ticker);
    chart->xAxis->setLabel("Date");
    chart->yAxis->setLabel("Baseline");

    QCP::Interactions interactions = QCP::iRangeDrag | QCP::iRangeZoom | QCP::iSelectPlottables |
                                     QCP::iSelectAxes | QCP::iSelectLegend;
    if (itemSelection) interactions |= QCP::iSelectItems;
    chart->setInteractions(interactions);
}
