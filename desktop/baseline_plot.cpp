#include "desktop/baseline_plot.h"

#include <QDateTime>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <algorithm>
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
    chart->rescaleAxes();
    chart->replot();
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
    w_.chart->rescaleAxes();
    w_.chart->replot();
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
