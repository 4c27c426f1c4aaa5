#include <QDateTime>
#include <ctime>
#include <gtest/gtest.h>
#include <qcustomplot.h>
#include <string>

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

// The date axis, labelled in local time (Tessellan's and Vartrance's charts) or in UTC
// (Wayfold's): over years its ticks lie on the first of a month, over days at midnight,
// each labelled with its own date, in the zone of the labels. ctest runs this in a zone
// far from UTC, which was west of it in 1970, where the ticker counts from.
TEST(BaselinePlot, DateTicksLieOnMidnightsAndMonthStartsOfTheirLabelsZone)
{
    const double may2020 = QDateTime(QDate(2020, 5, 11), QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
    const struct {
        const char* name;
        double from, to;
        bool monthStarts;
    } spans[] = {{"seven years", may2020 - 4 * 365 * 86400.0, may2020 + 3 * 365 * 86400.0, true},
                 {"fourteen months", may2020, may2020 + 425 * 86400.0, true},
                 {"ten days", may2020, may2020 + 10 * 86400.0, false}};
    for (const Qt::TimeSpec spec : {Qt::LocalTime, Qt::UTC}) {
        for (const auto& span : spans) {
            SCOPED_TRACE(std::string(spec == Qt::UTC ? "UTC, " : "local, ") + span.name);
            QCustomPlot chart;
            setupBaselinePlot(&chart, false);
            chart.xAxis->ticker().dynamicCast<QCPAxisTickerDateTime>()->setDateTimeSpec(spec);
            chart.resize(800, 300);
            chart.xAxis->setRange(span.from, span.to);
            chart.replot();
            const QVector<double> ticks = chart.xAxis->tickVector();
            const QVector<QString> labels = chart.xAxis->tickVectorLabels();
            ASSERT_GE(ticks.size(), 2);
            ASSERT_EQ(labels.size(), ticks.size());
            for (int k = 0; k < ticks.size(); ++k) {
                // The tick's calendar time in the zone, by the C library.
                const std::time_t t = static_cast<std::time_t>(ticks[k]);
                ASSERT_EQ(static_cast<double>(t), ticks[k]);
                std::tm at{};
                if (spec == Qt::UTC)
                    gmtime_r(&t, &at);
                else
                    localtime_r(&t, &at);
                char date[16];
                std::strftime(date, sizeof date, "%d %m\n%Y", &at);
                EXPECT_EQ(labels[k].toStdString(), date);
                EXPECT_EQ(at.tm_hour * 3600 + at.tm_min * 60 + at.tm_sec, 0) << date;
                if (span.monthStarts) {
                    EXPECT_EQ(at.tm_mday, 1) << date;
                }
            }
        }
    }
}
