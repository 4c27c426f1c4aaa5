// The result viewer's choices that need no window: the carousel row of the pair table
// and the cells that may name a pair folder.
#include <gtest/gtest.h>
#include <vector>

#include "desktop/result_view.h"

TEST(ResultViewer, CarouselStepsThroughTheRowsAndRestartsFromAChosenRow)
{
    // Three rows, carousel on, row 0 current: each click shows the row chosen, makes it
    // current, and (drawn) moves the carousel on. Row 3 is out of range: row 0 again,
    // and the click after it once more, as the current row 0 is not carousel row 4 - 1.
    int carousel = -1, current = 0;
    std::vector<int> shown;
    const auto click = [&] {
        const CarouselChoice c = choose_carousel_row(carousel, current, 3);
        shown.push_back(c.row);
        current = c.row;
        carousel = c.carouselRow + 1;
    };
    for (int k = 0; k < 7; ++k) click();
    EXPECT_EQ(shown, (std::vector<int>{0, 1, 2, 0, 0, 1, 2}));
    // The user picks row 1 between clicks: the next click shows row 1.
    current = 1;
    click();
    EXPECT_EQ(shown.back(), 1);
    // No current row and a fresh carousel: row 0.
    EXPECT_EQ(choose_carousel_row(-1, -1, 3).row, 0);
}

TEST(ResultViewer, OnlyDatesMakePairPaths)
{
    const struct {
        const char* text;
        bool date;
    } cases[] = {{"20200113", true},  {"20200229", true},  {"20210229", false}, {"20201301", false},
                 {"2020011", false},  {"202001133", false}, {"2020011a", false}, {"../../x1", false},
                 {"+2020011", false}, {"", false}};
    for (const auto& c : cases) EXPECT_EQ(is_date_cell(c.text), c.date) << c.text;
}
