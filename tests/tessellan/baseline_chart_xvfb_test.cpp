// The baseline chart drawn on an X server: a four-date project's pairs within 24 days
// as green lines between their acquisitions. The chart's pixels at each acquisition
// are checked for the line colour, and screenshots of the chart and the window are
// written to INSAR_SCREENSHOT_DIR when that is set.
#include <QDir>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QTest>
#include <fstream>
#include <gtest/gtest.h>
#include <qcustomplot.h>

#include "apps/tessellan/tessellan.h"
#include "desktop/scripted_prompter.h"
#include "foundation/external_ui.h"
#include "foundation/param_store.h"
#include "test_support.h"

TEST(BaselineChartOnX, PairsAsLinesBetweenTheirAcquisitions)
{
    testsupport::TempDir home;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(home.path()));
    set_param("masterdata_dir", home.path());
    {
        std::ofstream file(home / "SystemOutputBasep.txt", std::ios::binary);
        file << "Time Bperp\r\n20200511 0.00\r\n20200523 62.13\r\n20200604 -108.02\r\n20200616 147.40\r\n";
    }
    ScriptedPrompter prompter;
    TessellanOptions options;
    options.prompter = &prompter;
    options.loadMap = false;
    options.updateAddress = QStringLiteral("http://127.0.0.1:1/");
    Tessellan window(options);
    window.resize(1280, 800);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    const char* rows[][4] = {{"20200511", "20200523", "62.13", "12"},  {"20200511", "20200604", "-108.02", "24"},
                             {"20200523", "20200604", "-170.15", "12"}, {"20200523", "20200616", "85.27", "24"},
                             {"20200604", "20200616", "255.42", "12"}};
    for (const auto& r : rows) emit window.hub()->addTableWidget(-1, {r[0], r[1], r[2], r[3]});
    window.findChild<QPushButton*>("btn_ShowBaseline")->click();
    QCustomPlot* chart = window.findChild<QCustomPlot*>("widget_baseline");
    ASSERT_EQ(chart->graphCount(), 5);
    QTest::qWait(300);
    chart->replot();
    const QImage image = chart->grab().toImage();
    ASSERT_FALSE(image.isNull());

    // Every acquisition's point is drawn in the line colour (green), within 2 pixels.
    const double ratio = image.devicePixelRatio();
    for (int g = 0; g < chart->graphCount(); ++g)
        for (auto p = chart->graph(g)->data()->constBegin(); p != chart->graph(g)->data()->constEnd(); ++p) {
            const int x = static_cast<int>(chart->xAxis->coordToPixel(p->key) * ratio);
            const int y = static_cast<int>(chart->yAxis->coordToPixel(p->value) * ratio);
            bool green = false;
            for (int dy = -2; dy <= 2 && !green; ++dy)
                for (int dx = -2; dx <= 2 && !green; ++dx) {
                    const QColor c = image.pixelColor(x + dx, y + dy);
                    green = c.green() > 200 && c.red() < 80 && c.blue() < 80;
                }
            EXPECT_TRUE(green) << "graph " << g << " at " << x << "," << y;
        }
    // The grey background between the lines.
    EXPECT_EQ(image.pixelColor(5, 5), QColor(80, 80, 80));

    const QByteArray dir = qgetenv("INSAR_SCREENSHOT_DIR");
    if (!dir.isEmpty()) {
        QDir().mkpath(QString::fromUtf8(dir));
        EXPECT_TRUE(image.save(QString::fromUtf8(dir) + "/tessellan_baseline_chart.png"));
        EXPECT_TRUE(window.grab().save(QString::fromUtf8(dir) + "/tessellan_baseline_window.png"));
    }
    set_param("masterdata_dir", "");
}
