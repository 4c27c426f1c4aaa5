#include <QCheckBox>
#include <QImage>
#include <QStyleOptionButton>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>

#include "desktop/dark_style.h"

// The check boxes of the dark style show their indicator in both states: its pixels
// stand out from the window's background, and a ticked box looks unlike an unticked one.

namespace {

const QColor kBackground(30, 30, 30);

int contrast(QColor a, QColor b)
{
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

// The indicator's pixels of a box drawn in the dark style.
QImage indicator_of(QCheckBox& box)
{
    QStyleOptionButton opt;
    opt.initFrom(&box);
    const QRect r = box.style()->subElementRect(QStyle::SE_CheckBoxIndicator, &opt, &box);
    return box.grab().toImage().copy(r);
}

TEST(DarkStyle, CheckBoxIndicatorVisibleInBothStates)
{
    QWidget window;
    window.setStyleSheet(dark_style_sheet());
    auto* layout = new QVBoxLayout(&window);
    auto* unticked = new QCheckBox("Use AOI File", &window);
    auto* ticked = new QCheckBox("meanAMP", &window);
    ticked->setChecked(true);
    layout->addWidget(unticked);
    layout->addWidget(ticked);
    window.resize(200, 80);
    window.show();

    const QImage off = indicator_of(*unticked), on = indicator_of(*ticked);
    ASSERT_FALSE(off.isNull());
    ASSERT_EQ(off.size(), on.size());
    int offMax = 0, stateDiff = 0;
    for (int y = 0; y < off.height(); ++y) {
        for (int x = 0; x < off.width(); ++x) {
            offMax = std::max(offMax, contrast(off.pixelColor(x, y), kBackground));
            stateDiff = std::max(stateDiff, contrast(off.pixelColor(x, y), on.pixelColor(x, y)));
        }
    }
    EXPECT_GE(offMax, 80) << "an unticked box hardly shows on the background";
    EXPECT_GE(stateDiff, 80) << "ticked and unticked look alike";
}

} // namespace
