#include "desktop/baseline_plot.h"

#include <QDateTime>
#include <QPointer>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <algorithm>
#include <cmath>
#include <qcustomplot.h>
#include <vector>

#include "desktop/app_settings.h"
#include "desktop/prompter.h"
#include "desktop/report_slots.h"
#include "desktop/text_fit.h"
#include "foundation/baseline_file.h"
#include "foundation/external_ui.h"
#include "foundation/param_store.h"
#include "foundation/proc_error.h"

namespace {

// A date ticker whose labels never run into each other: when the ticks it would choose
// lie closer than their widest label (and a digit between), it asks for fewer ticks,
// and keeps every k-th of what it gets if they still crowd (counted from a fixed
// origin, so the labels stay put while the chart is dragged).
class FittingDateTicker : public QCPAxisTickerDateTime {
public:
    explicit FittingDateTicker(QCPAxis* axis) : axis_(axis), usualCount_(tickCount()) {}

protected:
    void generate(const QCPRange& range, const QLocale& locale, QChar formatChar, int precision,
                  QVector<double>& ticks, QVector<double>* subTicks, QVector<QString>* tickLabels) override
    {
        setTickCount(usualCount_);
        QCPAxisTickerDateTime::generate(range, locale, formatChar, precision, ticks, subTicks, tickLabels);
        if (!axis_ || !tickLabels || ticks.size() < 2 || range.size() <= 0) return;
        const double length = axis_->orientation() == Qt::Horizontal ? axis_->axisRect()->width()
                                                                     : axis_->axisRect()->height();
        if (length <= 0) return;
        const QFontMetrics fm(axis_->tickLabelFont());
        const double need = widestLabel(fm, *tickLabels) + fm.horizontalAdvance(QLatin1Char('0'));
        const double pixelsPerKey = length / range.size();
        if (minimumGap(ticks) * pixelsPerKey >= need) return;

        // Fewer ticks: as many as the labels leave room for.
        setTickCount(std::max(1, static_cast<int>(length / need)));
        QCPAxisTickerDateTime::generate(range, locale, formatChar, precision, ticks, subTicks, tickLabels);
        setTickCount(usualCount_);
        if (ticks.size() < 2) return;
        const double gap = minimumGap(ticks);
        const int every = static_cast<int>(std::ceil(need / (gap * pixelsPerKey)));
        if (every <= 1) return;
        QVector<double> kept;
        QVector<QString> keptLabels;
        for (int i = 0; i < ticks.size(); ++i) {
            const auto n = static_cast<long long>(std::llround(ticks[i] / gap));
            if (n % every == 0) {
                kept.push_back(ticks[i]);
                keptLabels.push_back((*tickLabels)[i]);
            } else if (subTicks) {
                subTicks->push_back(ticks[i]);
            }
        }
        if (subTicks) std::sort(subTicks->begin(), subTicks->end());
        ticks = kept;
        *tickLabels = keptLabels;
    }

    // The library moves ticks a day or more apart to the time of day of its tick origin,
    // and ticks a month or more apart to its day of month too, but takes both in local
    // time whatever zone the labels are shown in. From its default origin (1970-01-01
    // 00:00 UTC, 31 December 1969 in the zones then west of UTC) it puts ticks on days
    // most months lack (labelled 01 01 1970) and on the 31st at some hour elsewhere, and
    // a chart labelled in UTC gets them at an hour of local time. Here they lie at
    // midnight, and on the nearer first of a month, in the zone of the labels.
    QVector<double> createTickVector(double tickStep, const QCPRange& range) override
    {
        QVector<double> ticks = QCPAxisTicker::createTickVector(tickStep, range);
        if (mDateStrategy == dsNone) return ticks;
        for (double& tick : ticks) {
            QDate day = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(tick * 1000.0), dateTimeSpec()).date();
            if (mDateStrategy == dsUniformDayInMonth) {
                const QDate first(day.year(), day.month(), 1);
                day = day.day() > day.daysInMonth() / 2 ? first.addMonths(1) : first;
            }
            tick = static_cast<double>(QDateTime(day, QTime(0, 0), dateTimeSpec()).toMSecsSinceEpoch()) / 1000.0;
        }
        return ticks;
    }

private:
    static double widestLabel(const QFontMetrics& fm, const QVector<QString>& labels)
    {
        int widest = 0;
        for (const QString& label : labels)
            for (const QString& line : label.split(QLatin1Char('\n'))) widest = std::max(widest, fm.horizontalAdvance(line));
        return widest;
    }

    static double minimumGap(const QVector<double>& ticks)
    {
        double gap = ticks[1] - ticks[0];
        for (int i = 2; i < ticks.size(); ++i) gap = std::min(gap, ticks[i] - ticks[i - 1]);
        return gap;
    }

    QPointer<QCPAxis> axis_;
    int usualCount_;  // the number of ticks the ticker aims at where they fit
};

// Keeps the chart's plot below the button over its top right corner: the plot's top
// margin follows the button's place whenever the chart or the button moves or resizes.
class CornerClearance : public QObject {
public:
    CornerClearance(QCustomPlot* chart, QWidget* button) : QObject(chart), chart_(chart), button_(button)
    {
        chart->installEventFilter(this);
        button->installEventFilter(this);
    }

    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Resize:
        case QEvent::Move:
        case QEvent::Show:
            update();
            break;
        default:
            break;
        }
        return false;
    }

private:
    void update()
    {
        if (!button_) return;
        const QPoint corner = chart_->mapFromGlobal(button_->mapToGlobal(QPoint(0, 0)));
        const int top = std::max(0, corner.y() + button_->height() + 2);
        QMargins margins = chart_->axisRect()->minimumMargins();
        if (margins.top() == top) return;
        margins.setTop(top);
        chart_->axisRect()->setMinimumMargins(margins);
        chart_->replot(QCustomPlot::rpQueuedReplot);
    }

    QCustomPlot* chart_;
    QPointer<QWidget> button_;
};

} // namespace

void setupBaselinePlot(QCustomPlot* chart, bool itemSelection, QWidget* cornerButton)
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
    QSharedPointer<QCPAxisTickerDateTime> ticker(new FittingDateTicker(chart->xAxis));
    ticker->setDateTimeFormat("dd MM\nyyyy");
    chart->xAxis->setTicker(ticker);
    chart->xAxis->setLabel("Date");
    chart->yAxis->setLabel("Baseline");
    // Until the first pairs arrive the axes span the Sentinel-1 years up to today and a
    // usual baseline span, not the plot's default 0..5 (seconds after 1970 on a date axis).
    const QDateTime firstAcquisitions(QDate(2014, 4, 3), QTime(0, 0), Qt::UTC);
    chart->xAxis->setRange(static_cast<double>(firstAcquisitions.toSecsSinceEpoch()),
                           static_cast<double>(QDateTime::currentDateTimeUtc().toSecsSinceEpoch()));
    chart->yAxis->setRange(-150.0, 150.0);

    QCP::Interactions interactions = QCP::iRangeDrag | QCP::iRangeZoom | QCP::iSelectPlottables |
                                     QCP::iSelectAxes | QCP::iSelectLegend;
    if (itemSelection) interactions |= QCP::iSelectItems;
    chart->setInteractions(interactions);
    if (cornerButton) new CornerClearance(chart, cornerButton);
}

void rescaleToNodes(QCustomPlot* chart)
{
    chart->rescaleAxes();
    chart->replot();  // lays the plot out at the chart's size
    double nodeRadius = 0;
    for (int g = 0; g < chart->graphCount(); ++g) {
        const QCPGraph* graph = chart->graph(g);
        nodeRadius = std::max(nodeRadius, graph->scatterStyle().size() / 2 + graph->pen().widthF());
    }
    const double room = nodeRadius + 2;
    for (QCPAxis* axis : {chart->xAxis, chart->yAxis}) {
        const double length =
            axis->orientation() == Qt::Horizontal ? chart->axisRect()->width() : chart->axisRect()->height();
        if (length <= 4 * room) continue;
        // Widened about its centre so the extreme nodes lie `room` pixels inside.
        const QCPRange r = axis->range();
        const double half = r.size() / 2 * length / (length - 2 * room);
        axis->setRange(r.center() - half, r.center() + half);
    }
    chart->replot();
}

namespace {

QPen line_pen(const QColor& color)
{
    return QPen(QBrush(color), 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
}

// Seconds since 1970 of a yyyyMMdd date at local midnight.
double date_key(const QString& date)
{
    return static_cast<double>(QDateTime::fromString(date, "yyyyMMdd").toSecsSinceEpoch());
}

} // namespace

BaselineView::BaselineView(BaselineViewParts parts, Prompter* prompter, std::shared_ptr<ExternalUI> hub,
                           std::function<void(std::function<void()>)> commit, BaselineProject project)
    : w_(parts), prompter_(prompter), hub_(std::move(hub)), commit_(std::move(commit)), project_(std::move(project))
{
}

void BaselineView::setupPairTable()
{
    QTableWidget* table = w_.table;
    table->setRowCount(0);
    table->setColumnCount(4);
    table->setHorizontalHeaderLabels({"Primary", "Secondary", "Baseline", "Time Diff"});
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->show();
    const int widths[] = {70, 70, 75, 70};
    for (int c = 0; c < 4; ++c) table->setColumnWidth(c, widths[c]);
    fit_columns_to_texts(*table);
}

void BaselineView::showBaseline()
{
    try {
        w_.tabs->setCurrentIndex(2);
        const QString path = from_store_text(get_param("masterdata_dir")) + "/" + baseline_file_name();
        baselineByDate_.clear();
        std::vector<BaselineEntry> entries;
        if (read_baseline_file(to_store_text(path), entries, BaselineDuplicates::LastWins)) {
            // A line without a baseline gives no point: its date counts as missing.
            for (const BaselineEntry& e : entries)
                if (!e.baseline.empty())
                    baselineByDate_.insert(QString::fromStdString(e.date), QString::fromStdString(e.baseline));
            readBaselineFile();
            return;
        }
        const auto answer =
            prompter_->question(w_.window, "Prompt",
                                path + "--Open failed, you can try to update the baseline file. \nUpdate?",
                                QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer == QMessageBox::Yes) commitRebuild(true);
    } catch (...) {
        emit hub_->setMessageBoxInfo(
            "Prompt",
            report_failure_text(std::current_exception(), "on_btn_ShowBaseline_clicked\nPlease check the log file."));
    }
}

void BaselineView::readBaselineFile()
{
    QCustomPlot* chart = w_.chart;
    chart->clearGraphs();
    chart->replot();
    const QTableWidget* table = w_.table;
    for (int i = 0; i < table->rowCount(); ++i) {
        const int k = i + 1;
        const QTableWidgetItem* first = table->item(i, 0);
        const QTableWidgetItem* second = table->item(i, 1);
        if (!first || !second) {
            emit hub_->appendShowText(QString("The value in the %1 line is invalid! Please check!").arg(k));
            throw ProcError(strfmt("The value in the %d line is invalid!\nPlease check!", k));
        }
        const QString a = first->text(), b = second->text();
        if (!baselineByDate_.contains(a) || !baselineByDate_.contains(b)) {
            const auto answer = prompter_->question(
                w_.window, "Prompt",
                QString("The time value in the %1 line doesn't exist! Please check!\nIf the input is correct, you can "
                        "try to update the baseline file. \nUpdate?")
                    .arg(k),
                QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
            if (answer == QMessageBox::Yes) commitRebuild(false);
            return;
        }
        QCPGraph* graph = chart->addGraph();
        graph->setName(QString("Graph %1").arg(chart->graphCount()));
        graph->setData({date_key(a), date_key(b)}, {baselineByDate_[a].toDouble(), baselineByDate_[b].toDouble()},
                       true);
        graph->setPen(line_pen(Qt::green));
        graph->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, 4));
        graph->selectionDecorator()->setPen(line_pen(Qt::magenta));
    }
    rescaleToNodes(chart);
}

void BaselineView::commitRebuild(bool checkWritable)
{
    if (checkWritable && !project_.writable()) {
        emit hub_->setMessageBoxInfo("Prompt", "Please open a project or \n build a new project by Wayfold!");
        return;
    }
    const BaselineFolders folders{to_store_text(project_.value("masterdata_dir")),
                                  to_store_text(project_.value("processing_dir")),
                                  to_store_text(project_.value("processed_dir"))};
    commit_([hub = hub_, folders] {
        try {
            updateBaselineFile(folders, hub.get());
        } catch (...) {
            emit hub->setMessageBoxInfo(
                "Prompt", report_failure_text(std::current_exception(),
                                              "updateBaselineFile\nError entering the thread!\nPlease check the log file."));
        }
    });
}

void BaselineView::sortByColumn(int column)
{
    Qt::SortOrder order = Qt::AscendingOrder;
    QString mark = QString::fromUtf8("\U0001F53C");
    if (sortState_ == 0) {
        sortState_ = 1;
    } else {
        sortState_ = 0;
        order = Qt::DescendingOrder;
        mark = QString::fromUtf8("\U0001F53D");
    }
    w_.table->sortItems(column, order);
    QStringList labels{"Primary", "Secondary", "Baseline", "Time Diff"};
    if (column >= 0 && column < labels.size()) labels[column] += mark;
    w_.table->setHorizontalHeaderLabels(labels);
    fit_columns_to_texts(*w_.table);
    showBaseline();
}

void BaselineView::graphClicked(QCPAbstractPlottable* plottable)
{
    QCustomPlot* chart = w_.chart;
    if (baselineRow_ != -1) {
        if (QCPGraph* graph = chart->graph(baselineRow_)) graph->setPen(line_pen(Qt::green));
        baselineRow_ = -1;
    }
    if (!plottable) return;
    const int n = plottable->name().mid(5).trimmed().toInt();
    w_.table->selectRow(n - 1);
    w_.statusBar->showMessage(QString("Row %1 in the table is selected").arg(n), 2500);
}

void BaselineView::home()
{
    rescaleToNodes(w_.chart);
}

void BaselineView::showSelectedRows()
{
    QCustomPlot* chart = w_.chart;
    const QTableWidget* table = w_.table;
    if (chart->graphCount() != table->rowCount()) {
        showBaseline();
        return;
    }
    baselineRow_ = std::max(table->currentRow(), 0);
    chart->deselectAll();
    std::vector<int> rows;
    for (const QTableWidgetSelectionRange& range : table->selectedRanges())
        for (int r = range.topRow(); r <= range.bottomRow(); ++r) rows.push_back(r);
    std::sort(rows.begin(), rows.end());
    // The whole line of every selected pair (both of its points) takes the selection pen.
    for (auto r = rows.rbegin(); r != rows.rend(); ++r)
        if (QCPGraph* graph = chart->graph(*r)) graph->setSelection(QCPDataSelection(QCPDataRange(0, graph->dataCount())));
    chart->replot();
}
