#include <QAbstractButton>
#include <QAbstractItemDelegate>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRawFont>
#include <QSizeGrip>
#include <QStatusBar>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionHeader>
#include <QStyleOptionViewItem>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTextDocument>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <qcustomplot.h>
#include <set>
#include <string>
#include <vector>

#include "foundation/external_ui.h"
#include "foundation/param_store.h"
#include "windows/program_windows.h"

// Every button, check box, label, combo box (closed and its opened list), table header
// and table cell of the four main windows (on an X server, with their map scenes) and
// their parameter dialogs shows its whole text at the default size: the text's width by
// the widget's font metrics fits the content rectangle the style gives the widget, and
// every table column lies inside its table's view. Every character shown has a glyph in
// an installed font. A status tip fits the room the status bar leaves its messages, or
// the widget's tool tip holds the whole text; the progress bar shows its caption whole.
// The baseline charts' date labels do not run into each other and their nodes lie whole
// inside the plot, clear of the chart's corner button. With INSAR_SCREENSHOT_DIR set,
// every tab state is saved there.

namespace {

QString plain(QString text)
{
    text.remove(QLatin1Char('&'));
    return text;
}

// Whether some installed font has a glyph for every character of the text (the toolkit
// falls back to any font that has one).
bool has_glyphs(const QString& text)
{
    static const QStringList families = QFontDatabase().families();
    const QVector<uint> codes = text.toUcs4();
    for (uint code : codes) {
        if (code < 0x80) continue;
        bool found = false;
        for (const QString& family : families) {
            if (QRawFont::fromFont(QFont(family)).supportsCharacter(code)) {
                found = true;
                break;
            }
        }
        if (!found) return false;
    }
    return true;
}

// Saves the top-level widget as <dir>/<name>.png when INSAR_SCREENSHOT_DIR is set.
void save_screenshot(QWidget* top, QString name)
{
    const QByteArray dir = qgetenv("INSAR_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    QDir().mkpath(QString::fromUtf8(dir));
    name.replace(QLatin1Char(' '), QLatin1Char('_'));
    EXPECT_TRUE(top->grab().save(QString::fromUtf8(dir) + "/" + name.toLower() + ".png"));
}

// The problems of one visible widget, each as "<what> '<text>' needs N, has M".
void check_widget(QWidget* w, const QString& where, std::vector<std::string>& problems)
{
    auto report = [&](const QString& text, int needs, int has) {
        problems.push_back(QString("%1: %2 '%3' needs %4 px, has %5")
                               .arg(where, w->objectName().isEmpty() ? w->metaObject()->className() : w->objectName(),
                                    text)
                               .arg(needs)
                               .arg(has)
                               .toStdString());
    };
    auto glyphs = [&](const QString& text) {
        if (!has_glyphs(text)) problems.push_back((where + ": no glyph for '" + text + "'").toStdString());
    };
    const QFontMetrics fm = w->fontMetrics();
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        const QString text = plain(b->text());
        if (text.isEmpty()) return;
        glyphs(text);
        QStyleOptionButton opt;
        opt.initFrom(b);
        opt.text = text;
        QStyle::SubElement contents = QStyle::SE_PushButtonContents;
        if (qobject_cast<QCheckBox*>(w)) contents = QStyle::SE_CheckBoxContents;
        if (qobject_cast<QRadioButton*>(w)) contents = QStyle::SE_RadioButtonContents;
        const QRect room = b->style()->subElementRect(contents, &opt, b);
        const int needs = fm.horizontalAdvance(text);
        if (needs > room.width()) report(text, needs, room.width());
        // A push button's text needs the height of its ink too, descenders included.
        const int inkHeight = fm.tightBoundingRect(text).height();
        if (qobject_cast<QPushButton*>(w) && inkHeight > room.height())
            report(text + " (height)", inkHeight, room.height());
    } else if (auto* l = qobject_cast<QLabel*>(w)) {
        QString text = l->text();
        if (text.isEmpty()) return;
        if (l->textFormat() == Qt::RichText || (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(text))) {
            QTextDocument doc;
            doc.setHtml(text);
            text = doc.toPlainText();
        }
        glyphs(text);
        if (l->wordWrap()) return;
        const int has = l->contentsRect().width() - 2 * l->margin() - std::max(l->indent(), 0);
        for (const QString& line : text.split(QLatin1Char('\n'))) {
            const int needs = fm.horizontalAdvance(line);
            if (needs > has) report(line, needs, has);
        }
    } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
        glyphs(e->placeholderText());
    } else if (auto* bar = qobject_cast<QProgressBar*>(w)) {
        const QString text = bar->text();
        if (bar->isTextVisible() && fm.horizontalAdvance(text) > bar->contentsRect().width())
            report("caption " + text, fm.horizontalAdvance(text), bar->contentsRect().width());
    } else if (auto* box = qobject_cast<QComboBox*>(w)) {
        // Closed, the box shows the chosen item in its edit field: each item in turn.
        QStyleOptionComboBox opt;
        opt.initFrom(box);
        opt.editable = box->isEditable();
        const int field =
            box->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, box).width();
        for (int i = 0; i < box->count(); ++i) {
            const QString text = box->itemText(i);
            glyphs(text);
            const int needs = fm.horizontalAdvance(text);
            if (needs > field) report("item " + text, needs, field);
        }
        // Opened, its list: each item drawn at the list's width as shown must look as it
        // does with all the room it could want (an item cut or elided draws otherwise).
        box->showPopup();
        QApplication::processEvents();
        QAbstractItemView* view = box->view();
        const int has = view->viewport()->width();
        for (int i = 0; i < box->count(); ++i) {
            const QModelIndex index = view->model()->index(i, box->modelColumn());
            const int height = view->visualRect(index).height();
            auto draw = [&](int width) {
                QImage image(width, height, QImage::Format_ARGB32);
                image.fill(Qt::black);
                QPainter painter(&image);
                QStyleOptionViewItem item;
                item.initFrom(view->viewport());
                item.widget = view;
                item.font = view->font();
                item.rect = QRect(0, 0, width, height);
                view->itemDelegate(index)->paint(&painter, item, index);
                return image;
            };
            if (draw(has) != draw(has + 600).copy(0, 0, has, height))
                report("list item " + box->itemText(i), view->fontMetrics().horizontalAdvance(box->itemText(i)), has);
        }
        save_screenshot(view->window(), where + " " + box->objectName() + " list");
        box->hidePopup();
        QApplication::processEvents();
    } else if (auto* chart = qobject_cast<QCustomPlot*>(w);
               chart != nullptr && chart->xAxis->ticker().dynamicCast<QCPAxisTickerDateTime>()) {
        // Neighbouring date labels apart, by the widest line of each: over the dates
        // shown and over spans a user zooms to, from a week to eight years.
        QCPAxis* axis = chart->xAxis;
        const QFontMetrics lfm(axis->tickLabelFont());
        auto half_width = [&](const QString& label) {
            int widest = 0;
            for (const QString& line : label.split(QLatin1Char('\n'))) widest = std::max(widest, lfm.horizontalAdvance(line));
            return widest / 2.0;
        };
        const QCPRange shown = axis->range();
        const double day = 86400.0;
        std::vector<double> spans{0.0};
        for (double span = 2 * day; span < 10 * 365 * day; span *= 1.25) spans.push_back(span);
        for (double span : spans) {
            if (span > 0) axis->setRange(shown.center() - span / 2, shown.center() + span / 2);
            chart->replot();
            const QVector<double> ticks = axis->tickVector();
            const QVector<QString> labels = axis->tickVectorLabels();
            for (int i = 1; i < ticks.size() && i < labels.size(); ++i) {
                const double gap = axis->coordToPixel(ticks[i]) - axis->coordToPixel(ticks[i - 1]);
                const double needs = half_width(labels[i - 1]) + half_width(labels[i]) + 2;
                if (gap < needs)
                    report("date labels " + QString(labels[i - 1]).replace('\n', ' ') + " | " +
                               QString(labels[i]).replace('\n', ' '),
                           int(std::ceil(needs)), int(gap));
            }
        }
        axis->setRange(shown);
        chart->replot();
        // Every node whole inside the plot and clear of the buttons over the chart.
        std::vector<QRect> buttons;
        for (QPushButton* b : chart->parentWidget()->findChildren<QPushButton*>())
            if (b->isVisible() && (b->parentWidget() == chart || b->parentWidget() == chart->parentWidget()))
                buttons.push_back(QRect(chart->mapFromGlobal(b->mapToGlobal(QPoint(0, 0))), b->size()));
        const QRect plot = chart->axisRect()->rect();
        for (int g = 0; g < chart->graphCount(); ++g) {
            QCPGraph* graph = chart->graph(g);
            const double r = graph->scatterStyle().size() / 2.0;
            for (auto p = graph->data()->constBegin(); p != graph->data()->constEnd(); ++p) {
                const QPointF c(axis->coordToPixel(p->key), chart->yAxis->coordToPixel(p->value));
                const QRectF node(c.x() - r, c.y() - r, 2 * r, 2 * r);
                auto node_problem = [&](const QString& what) {
                    problems.push_back(QString("%1: node %2 of %3 at %4,%5 %6")
                                           .arg(where)
                                           .arg(p - graph->data()->constBegin())
                                           .arg(graph->name())
                                           .arg(c.x())
                                           .arg(c.y())
                                           .arg(what)
                                           .toStdString());
                };
                if (!QRectF(plot).adjusted(-0.5, -0.5, 0.5, 0.5).contains(node))
                    node_problem(QString("not whole inside the plot %1,%2 %3x%4")
                                     .arg(plot.x())
                                     .arg(plot.y())
                                     .arg(plot.width())
                                     .arg(plot.height()));
                for (const QRect& b : buttons)
                    if (QRectF(b).intersects(node)) node_problem(QString("under the button at %1,%2").arg(b.x()).arg(b.y()));
            }
        }
    } else if (auto* t = qobject_cast<QTableWidget*>(w)) {
        QHeaderView* header = t->horizontalHeader();
        const QFontMetrics hfm = header->fontMetrics();
        for (int c = 0; c < t->columnCount(); ++c) {
            if (header->isSectionHidden(c)) continue;
            const QString text = t->model()->headerData(c, Qt::Horizontal).toString();
            glyphs(text);
            QStyleOptionHeader opt;
            opt.initFrom(header);
            opt.rect = QRect(0, 0, header->sectionSize(c), header->height());
            opt.text = text;
            opt.section = c;
            const int has = header->style()->subElementRect(QStyle::SE_HeaderLabel, &opt, header).width();
            const int needs = hfm.horizontalAdvance(text);
            if (needs > has) report("header " + text, needs, has);
            // The whole column inside the view, not behind its scroll bar.
            const int right = header->sectionPosition(c) + header->sectionSize(c);
            if (right > t->viewport()->width()) report("column " + text + " (right edge)", right, t->viewport()->width());
            for (int r = 0; r < t->rowCount(); ++r) {
                if (!t->item(r, c)) continue;
                // What the item delegate asks for the cell, against the column less the
                // grid line the view draws in it.
                const QModelIndex index = t->model()->index(r, c);
                QStyleOptionViewItem cell;
                cell.initFrom(t->viewport());
                cell.widget = t;
                const int cellNeeds = t->itemDelegate(index)->sizeHint(cell, index).width();
                const int cellHas = t->columnWidth(c) - (t->showGrid() ? 1 : 0);
                if (cellNeeds > cellHas) report("cell " + t->item(r, c)->text(), cellNeeds, cellHas);
            }
        }
    }
}

// The room the status bar gives its messages: from its left edge (6 px in) to 2 px
// before its first visible permanent widget, as the status bar draws them.
int status_message_room(QStatusBar* bar)
{
    int right = bar->width() - 12;
    for (QWidget* w : bar->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (w->isVisible() && qobject_cast<QSizeGrip*>(w) == nullptr && w->x() > 6) right = std::min(right, w->x() - 2);
    return right - 6;
}

// A visible widget's status tip, shown on the status bar while the mouse is over it:
// whole there, or whole in the widget's tool tip.
void check_status_tip(QWidget* w, QStatusBar* bar, const QString& where, std::vector<std::string>& problems)
{
    const QString tip = w->statusTip();
    if (tip.isEmpty()) return;
    const int needs = bar->fontMetrics().horizontalAdvance(tip);
    const int has = status_message_room(bar);
    if (needs > has && !w->toolTip().contains(tip))
        problems.push_back(QString("%1: status tip of %2 '%3' needs %4 px, has %5 (and no tool tip with it)")
                               .arg(where, w->objectName(), tip)
                               .arg(needs)
                               .arg(has)
                               .toStdString());
}

// Checks every visible widget under the top-level widget, with each page of every tab
// widget shown in turn; each problem once.
std::set<std::string> problems_of(QWidget* top, const QString& name)
{
    std::vector<std::string> problems;
    auto* main = qobject_cast<QMainWindow*>(top);
    auto check_visible = [&](const QString& where) {
        QApplication::processEvents();
        for (QWidget* w : top->findChildren<QWidget*>()) {
            if (!w->isVisible()) continue;
            check_widget(w, where, problems);
            if (main) check_status_tip(w, main->statusBar(), where, problems);
        }
    };
    check_visible(name);
    save_screenshot(top, name);
    for (QTabWidget* tabs : top->findChildren<QTabWidget*>()) {
        const int current = tabs->currentIndex();
        for (int i = 0; i < tabs->count(); ++i) {
            tabs->setCurrentIndex(i);
            check_visible(name);
            if (tabs->isVisible()) save_screenshot(top, name + " " + tabs->tabText(i));
        }
        tabs->setCurrentIndex(current);
    }
    return std::set<std::string>(problems.begin(), problems.end());
}

class TextsFit : public program_windows::ProgramWindowTest {};

TEST_P(TextsFit, EveryTextShowsWhole)
{
    const program_windows::Program& c = GetParam();
    // Rows as the runs fill the tables: Coregan's dates and baselines; the pair table's
    // full dates, a baseline and a day count, over three weeks of acquisitions six days
    // apart, the last one the farthest from the primary (the top right of its chart).
    ExternalUI* hub = c.hub(window.get());
    auto* table = window->findChild<QTableWidget*>("tableWidget_result");
    if (table != nullptr && table->columnCount() == 2) {
        emit hub->addTableWidget(-1, {"20200512", "0.00"});
        emit hub->addTableWidget(-1, {"20200524", "-108.02"});
    } else {
        emit hub->addTableWidget(-1, {"20200512", "20200518", "-123.45", "6"});
        emit hub->addTableWidget(-1, {"20200512", "20200524", "62.13", "12"});
        emit hub->addTableWidget(-1, {"20200524", "20200530", "8.90", "6"});
        emit hub->addTableWidget(-1, {"20200518", "20200530", "147.40", "12"});
    }
    {
        std::ofstream file(home / "SystemOutputBasep.txt", std::ios::binary);
        file << "Time Bperp\r\n20200512 0.00\r\n20200518 -123.45\r\n20200524 62.13\r\n20200530 147.40\r\n";
    }
    set_param("masterdata_dir", home.path());
    // The longest caption a run leaves on the progress bar.
    emit hub->setProgressBar(100, "Decompressing failed: 12 of 12 ", 0, 100);
    if (auto* show = window->findChild<QPushButton*>("btn_ShowBaseline")) show->click();
    for (const std::string& p : problems_of(window.get(), QString::fromLatin1(c.name))) ADD_FAILURE() << p;
    // A header click sorts the pair table, adds a sort mark to that header and redraws
    // the baseline chart.
    prompter.answers.assign(4, QMessageBox::No);
    for (int column : {1, 3}) {
        if (table == nullptr) break;
        emit table->horizontalHeader()->sectionClicked(column);
        for (const std::string& p : problems_of(window.get(), QString::fromLatin1(c.name) + " sorted"))
            ADD_FAILURE() << p;
    }

    QDialog* dialog = c.dialog(window.get());
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    for (const std::string& p : problems_of(dialog, QString::fromLatin1(c.name) + " Set Path")) ADD_FAILURE() << p;
    dialog->hide();
    set_param("masterdata_dir", "");
}

INSTANTIATE_TEST_SUITE_P(Programs, TextsFit, ::testing::ValuesIn(program_windows::all()), program_windows::name_of);

} // namespace
