#include "desktop/text_fit.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QRadioButton>
#include <QAbstractItemDelegate>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionViewItem>
#include <QTableWidget>
#include <QTextDocument>
#include <algorithm>

namespace {

// The text as drawn: a single '&' marks a shortcut and is not shown.
QString shown_text(QString text)
{
    text.replace(QLatin1String("&&"), QLatin1String("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return text;
}

int widest_line(const QFontMetrics& fm, const QString& text)
{
    int widest = 0;
    for (const QString& line : text.split(QLatin1Char('\n'))) widest = std::max(widest, fm.horizontalAdvance(line));
    return widest;
}

} // namespace

int text_width_needed(const QWidget& w)
{
    const QFontMetrics fm = w.fontMetrics();
    if (const auto* b = qobject_cast<const QAbstractButton*>(&w)) {
        const QString text = shown_text(b->text());
        if (text.isEmpty()) return 0;
        QStyleOptionButton opt;
        opt.initFrom(b);
        opt.text = text;
        QStyle::SubElement contents = QStyle::SE_PushButtonContents;
        if (qobject_cast<const QCheckBox*>(b)) contents = QStyle::SE_CheckBoxContents;
        if (qobject_cast<const QRadioButton*>(b)) contents = QStyle::SE_RadioButtonContents;
        // What the style takes around the text: frame and padding, or indicator and spacing.
        const int around = opt.rect.width() - b->style()->subElementRect(contents, &opt, b).width();
        return widest_line(fm, text) + around;
    }
    if (const auto* l = qobject_cast<const QLabel*>(&w)) {
        QString text = l->text();
        if (text.isEmpty() || l->wordWrap()) return 0;
        if (l->textFormat() == Qt::RichText || (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(text))) {
            QTextDocument doc;
            doc.setHtml(text);
            text = doc.toPlainText();
        }
        const int around = l->width() - l->contentsRect().width() + 2 * l->margin() + std::max(l->indent(), 0);
        return widest_line(fm, text) + around;
    }
    if (const auto* box = qobject_cast<const QComboBox*>(&w)) {
        int widest = 0;
        for (int i = 0; i < box->count(); ++i) widest = std::max(widest, fm.horizontalAdvance(box->itemText(i)));
        if (widest == 0) return 0;
        QStyleOptionComboBox opt;
        opt.initFrom(box);
        opt.editable = box->isEditable();
        // What the style takes around the chosen item: frame, padding and the arrow.
        const QRect field = box->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, box);
        return widest + opt.rect.width() - field.width();
    }
    return 0;
}

namespace {

// The width the combo box's drop-down list needs to draw its widest item whole: what
// its delegate asks, the list's frame and, when not every item fits its height, the
// scroll bar.
int list_width_needed(QComboBox& box)
{
    QAbstractItemView* view = box.view();
    view->ensurePolished();
    int need = view->sizeHintForColumn(box.modelColumn()) + 2 * view->style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
    if (box.count() > box.maxVisibleItems()) need += view->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    return need;
}

void raise_limits(QWidget& w, int need)
{
    if (w.maximumWidth() < need) w.setMaximumWidth(need);
    if (w.minimumWidth() > 0 && w.minimumWidth() < need) w.setMinimumWidth(need);
}

} // namespace

void fit_widths_to_texts(QWidget& root)
{
    for (QWidget* w : root.findChildren<QWidget*>()) {
        w->ensurePolished();  // the style sheet's font and padding
        const int need = text_width_needed(*w);
        if (need <= 0) continue;
        raise_limits(*w, need);
        if (auto* box = qobject_cast<QComboBox*>(w)) {
            // A combo box shows whichever item is chosen: as wide as the widest.
            if (box->minimumWidth() < need) box->setMinimumWidth(need);
            const int listNeed = std::max(list_width_needed(*box), need);
            raise_limits(*box->view(), listNeed);
            if (box->view()->minimumWidth() < listNeed) box->view()->setMinimumWidth(listNeed);
        }
    }
}

void fit_columns_to_texts(QTableWidget& table)
{
    QHeaderView* header = table.horizontalHeader();
    // The width the item delegate asks for a cell (text, margins, focus frame), as a
    // resize to the contents would give it; the view draws a cell one grid line
    // narrower than its column.
    QStyleOptionViewItem option;
    option.initFrom(table.viewport());
    option.widget = &table;
    const int grid = table.showGrid() ? 1 : 0;
    for (int c = 0; c < table.columnCount(); ++c) {
        // A stretched last column takes the rest of the view instead.
        if (header->stretchLastSection() && c == table.columnCount() - 1) continue;
        int need = header->sectionSizeHint(c);
        for (int r = 0; r < table.rowCount(); ++r) {
            if (!table.item(r, c)) continue;
            const QModelIndex index = table.model()->index(r, c);
            need = std::max(need, table.itemDelegate(index)->sizeHint(option, index).width() + grid);
        }
        if (table.columnWidth(c) < need) table.setColumnWidth(c, need);
    }
}
