/*
 * Carries out a main window's report slots on the widgets handed in through ReportWidgets:
 * progress, log text, pair-table rows and their colours, button states, the date and baseline
 * columns, message boxes that are also logged to the output folder, and the status-bar clock.
 * CaptionProgressBar keeps its own caption instead of QProgressBar's format and sizes itself to
 * that caption. add_status_widgets builds the progress bar and the clock, which a window then
 * passes back in through ReportWidgets. report_failure_text turns an exception pointer into the
 * text a window shows.
 */
#include "desktop/report_slots.h"

#include <QLabel>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "desktop/app_settings.h"
#include "desktop/prompter.h"
#include "desktop/text_fit.h"
#include "foundation/files.h"
#include "foundation/param_store.h"
#include "foundation/proc_error.h"

CaptionProgressBar::CaptionProgressBar(QWidget* parent) : QProgressBar(parent)
{
    // A Preferred horizontal policy lets the status bar shrink or grow the bar around its size
    // hint; the vertical policy is kept as the base class set it.
    setSizePolicy(QSizePolicy::Preferred, sizePolicy().verticalPolicy());
}

void CaptionProgressBar::setCaption(const QString& caption)
{
    caption_ = caption;
    setToolTip(caption);
    // updateGeometry makes the layout ask sizeHint again, because the caption's width changed;
    // update repaints the text.
    updateGeometry();
    update();
}

QSize CaptionProgressBar::sizeHint() const
{
    QSize hint = QProgressBar::sizeHint();
    // The caption with the room of a few digits on each side.
    const int captionWidth = fontMetrics().horizontalAdvance(caption_ + QLatin1String("0000"));
    // The cap is a third of the top-level window, so a 1200-pixel window limits a long caption to
    // 400 pixels, but the base hint still wins when it is wider.
    const int limit = window()->width() / 3;
    hint.setWidth(std::max(hint.width(), std::min(captionWidth, limit)));
    return hint;
}

ReportSlots::ReportSlots(ReportWidgets widgets, QString logPrefix, Prompter* prompter)
    : w_(std::move(widgets)), prefix_(std::move(logPrefix)), prompter_(prompter)
{
}

void ReportSlots::setProgressBar(int value, const QString& text, int min, int max)
{
    w_.progress->setRange(min, max);
    w_.progress->setValue(value);  // ignored outside min..max
    // The number is the bar's value after setValue, so value 150 on 0..100 keeps the previous
    // value in the caption; text "Unwrapping " with 42 shows "Unwrapping 42%".
    w_.progress->setCaption(text + QString::number(w_.progress->value()) + "%");
}

void ReportSlots::appendShowText(const QString& text)
{
    w_.log->appendPlainText(text);
    w_.log->update();
}

void ReportSlots::addTableWidget(int row, const std::vector<std::string>& cells)
{
    QTableWidget* table = w_.table;
    // A negative row, or one past the end, appends: with 5 rows, row 7 or -1 inserts at 5, while
    // row 2 inserts before the present third row.
    const int target = (row < 0 || row > table->rowCount()) ? table->rowCount() : row;
    table->insertRow(target);
    for (int i = 0; i < int(cells.size()); ++i) {
        const QString text = QString::fromUtf8(cells[i].c_str());
        auto* item = new QTableWidgetItem;
        // Column 2 holds baselines, where "-" stays text and anything else becomes its absolute
        // double, so "-35.7" shows 35.7; other columns are stored as ints, and text that is not an
        // integer becomes 0.
        if (w_.textCells || (i == 2 && text == "-"))
            item->setText(text);
        else if (i == 2)
            item->setData(Qt::DisplayRole, std::fabs(text.toDouble()));  // baselines shown without sign
        else
            item->setData(Qt::DisplayRole, text.toInt());  // numbers, so sorting is numeric
        table->setItem(target, i, item);
    }
    // Columns are widened after each row, so the new texts are not clipped.
    fit_columns_to_texts(*table);
}

void ReportSlots::clearTableWidget()
{
    // Removing row 0 once per row empties the table and keeps its columns and headers.
    for (int n = w_.table->rowCount(); n > 0; --n) w_.table->removeRow(0);
}

void ReportSlots::setTableWidgetRowColor(int row, const QColor& color)
{
    QTableWidget* table = w_.table;
    // An out-of-range row colours the last row; an empty table gives -1, and the next line
    // returns.
    if (row < 0 || row >= table->rowCount()) row = table->rowCount() - 1;
    if (row < 0) return;
    for (int col = 0; col < 4; ++col) {
        // Empty cells get an item first, so that the whole row in the first four columns takes the
        // colour.
        if (!table->item(row, col)) table->setItem(row, col, new QTableWidgetItem);
        table->item(row, col)->setBackground(QBrush(color));
    }
}

void ReportSlots::setButtonEnable(bool enabled)
{
    for (QWidget* button : w_.actionButtons) button->setEnabled(enabled);
}

void ReportSlots::setBaseline(const std::vector<std::string>& dates, const std::vector<std::string>& baselines)
{
    QTableWidget* table = w_.table;
    // Only existing rows are filled; columns 0 and 1 get fresh items, and a row without a baseline
    // keeps its old column 1.
    for (int i = 0; i < int(dates.size()) && i < table->rowCount(); ++i) {
        table->setItem(i, 0, new QTableWidgetItem(QString::fromUtf8(dates[i].c_str())));
        if (i < int(baselines.size())) table->setItem(i, 1, new QTableWidgetItem(QString::fromUtf8(baselines[i].c_str())));
    }
}

QString ReportSlots::messageLogPath()
{
    const QString output = from_store_text(get_param("output_dir"));
    return output.isEmpty() ? QString() : output + "/MessageBoxInfo.log";
}

void ReportSlots::setMessageBoxInfo(const QString& title, const QString& text)
{
    const QString path = messageLogPath();
    if (!path.isEmpty()) {
        // The entry's own line end plus the one append_log adds leave an empty line
        // between entries; lines inside the text end in CR LF like the rest of the file.
        QString entry = prefix_ + text + "\n";
        // CR LF is first made LF, so the second replace gives no CR CR LF: "a\r\nb\n" becomes
        // "a\r\nb\r\n".
        entry.replace("\r\n", "\n").replace("\n", "\r\n");
        append_log(to_store_text(path), entry.toUtf8().toStdString());
    }
    // The box is shown even when nothing was logged; the log entry is written before the modal box
    // waits.
    prompter_->message(w_.window, QMessageBox::Information, title, text);
}

QString ReportSlots::clockText(const QDateTime& time)
{
    // The time is drawn as a light grey, un-underlined link to the home page, which the label
    // opens in the browser.
    return QString("<style> a {text-decoration: none} </style><a style='color: rgb(220,220,220);' href=\"%1\">%2</a>")
        .arg(QString::fromLatin1(kHomePageUrl), time.toString("yyyy-MM-dd hh:mm:ss"));
}

void ReportSlots::timeUpdate() { w_.clock->setText(clockText(QDateTime::currentDateTime())); }

QString report_failure_text(std::exception_ptr error, const QString& otherText)
{
    try {
        // The catch clauses are tried in order, so a ProcError is matched before the general
        // std::exception clause.
        std::rethrow_exception(error);
    } catch (const ProcError& e) {
        return QString::fromUtf8(e.what());
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what()) + "\n\nPlease check if the input parameters are incorrect.";
    } catch (...) {
        return otherText;
    }
}

StatusWidgets add_status_widgets(QMainWindow* window, QTimer* clockTimer)
{
    StatusWidgets w;
    w.progress = new CaptionProgressBar(window);
    w.progress->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    window->statusBar()->addPermanentWidget(w.progress);
    w.clock = new QLabel(window);
    w.clock->setTextFormat(Qt::RichText);
    w.clock->setOpenExternalLinks(true);
    window->statusBar()->addPermanentWidget(w.clock);
    w.clock->setText(ReportSlots::clockText(QDateTime::currentDateTime()));
    // The clock text is set before the timer starts, so it is not blank during the first second.
    clockTimer->start(1000);
    return w;
}
