#include <QAbstractButton>
#include <QAbstractItemDelegate>
#include <QCheckBox>
#include <QDialog>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRawFont>
#include <QStyleOptionButton>
#include <QStyleOptionHeader>
#include <QStyleOptionViewItem>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTextDocument>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

#include "foundation/external_ui.h"
#include "windows/program_windows.h"

// Every button, check box, label, table header and pair-table cell of the four main
// windows (on an X server, with their map scenes) and their parameter dialogs shows its
// whole text at the default size: the text's width by the widget's font metrics fits
// the content rectangle the style gives the widget. Every character shown has a glyph
// in an installed font.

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

// Checks every visible widget under the top-level widget, with each page of every tab
// widget shown in turn; each problem once.
std::set<std::string> problems_of(QWidget* top, const QString& name)
{
    std::vector<std::string> problems;
    auto check_visible = [&](const QString& where) {
        QApplication::processEvents();
        for (QWidget* w : top->findChildren<QWidget*>())
            if (w->isVisible()) check_widget(w, where, problems);
    };
    check_visible(name);
    for (QTabWidget* tabs : top->findChildren<QTabWidget*>()) {
        const int current = tabs->currentIndex();
        for (int i = 0; i < tabs->count(); ++i) {
            tabs->setCurrentIndex(i);
            check_visible(name);
        }
        tabs->setCurrentIndex(current);
    }
    return std::set<std::string>(problems.begin(), problems.end());
}

class TextsFit : public program_windows::ProgramWindowTest {};

TEST_P(TextsFit, EveryTextShowsWhole)
{
    const program_windows::Program& c = GetParam();
    // Rows as the runs fill the pair table: full dates, a baseline, a day count.
    ExternalUI* hub = c.hub(window.get());
    emit hub->addTableWidget(-1, {"20200512", "20200524", "-123.45", "12"});
    emit hub->addTableWidget(-1, {"20201230", "20210111", "8.90", "12"});
    for (const std::string& p : problems_of(window.get(), QString::fromLatin1(c.name))) ADD_FAILURE() << p;
    // A header click sorts the pair table and adds a sort mark to that header (the
    // baseline chart then asks about its missing file).
    prompter.answers.assign(4, QMessageBox::No);
    auto* pairs = window->findChild<QTableWidget*>("tableWidget_result");
    for (int column : {1, 3}) {
        if (pairs == nullptr) break;
        emit pairs->horizontalHeader()->sectionClicked(column);
        for (const std::string& p : problems_of(window.get(), QString::fromLatin1(c.name) + " sorted"))
            ADD_FAILURE() << p;
    }

    QDialog* dialog = c.dialog(window.get());
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    for (const std::string& p : problems_of(dialog, QString::fromLatin1(c.name) + " Set Path")) ADD_FAILURE() << p;
    dialog->hide();
}

INSTANTIATE_TEST_SUITE_P(Programs, TextsFit, ::testing::ValuesIn(program_windows::all()), program_windows::name_of);

} // namespace
