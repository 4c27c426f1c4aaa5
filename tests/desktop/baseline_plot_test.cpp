#include <QDateTime>
#include <gtest/gtest.h>
#include <qcustomplot.h>

#include "desktop/baseline_plot.h"

// An empty baseline chart spans dates a user can have data for, from the first
// Sentinel-1 acquisitions (April 2014) to today, and baselines around 0 m.
TEST(BaselinePlot, EmptyChartShowsASensibleRange)
{
    for (bool itemSelection : {false, true}) {
        QCustomPlot chart;
        setupBaselinePlot(&chart, itemSelection);
        chart.resize(400, 300);
        chart.replot();
        const QCPRange x = chart.xAxis->range(), y = chart.yAxis->range();
        const double april2014 = QDateTime(QDate(2014, 4, 1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
        const double now = QDateTime::currentDateTimeUtc().toSecsSinceEpoch();
        EXPECT_GE(x.lower, april2014);
        EXPECT_LE(x.upper, now + 86400.0);
        EXPECT_GT(x.size(), 365.0 * 86400.0);
        for (const QString& label : chart.xAxis->tickVectorLabels()) EXPECT_FALSE(label.contains("1970")) << label.toStdString();
        EXPECT_LT(y.lower, -50.0);
        EXPECT_GT(y.upper, 50.0);
    }
}
