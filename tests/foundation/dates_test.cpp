/*
 * Checks the calendar helpers: leap years, day of year, strict YYYYMMDD parsing, day distances,
 * pair selection by day span, and the reading of UTC time stamps into seconds from a reference
 * day. Most tests run tables of cases and tag each failure with its input. Day distances are also
 * checked against the C library's timegm over randomly drawn dates, with a fixed seed so every run
 * draws the same dates.
 */
#include "foundation/dates.h"

#include "foundation/proc_error.h"

#include <ctime>
#include <gtest/gtest.h>
#include <random>
#include <stdexcept>

namespace {

// Independent truth: the C library's own UTC calendar.
long days_by_timegm(int y, int m, int d)
{
    // Zero-initialising leaves hour, minute and second at 0, so timegm reads midnight UTC with no
    // time-zone shift, and dividing by 86400 gives exact whole days since 1970-01-01.
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = m - 1;
    t.tm_mday = d;
    return static_cast<long>(timegm(&t) / 86400);
}

std::string ymd(int y, int m, int d)
{
    char buf[16];
    // Zero padding gives eight characters for the four-digit years used here, e.g. (2020, 1, 7)
    // becomes "20200107".
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
    return buf;
}

} // namespace

TEST(Dates, LeapYearsAndDayOfYear)
{
    struct Case {
        int year;
        bool leap;
    };
    // 2000 and 2400 divide by 400 and are leap; 1900 and 2100 divide by 100 only and are not.
    for (const Case c : {Case{2000, true}, Case{2016, true}, Case{2400, true}, Case{1900, false}, Case{2019, false},
                         Case{2100, false}})
        EXPECT_EQ(isLeapYear(c.year), c.leap) << c.year;
    EXPECT_EQ(dayOfYear(2020, 1, 1), 1);
    // 31 days of January plus 29 of February make 1 March day 61; in 2019 it is day 60.
    EXPECT_EQ(dayOfYear(2020, 3, 1), 61);
    EXPECT_EQ(dayOfYear(2019, 3, 1), 60);
    EXPECT_EQ(dayOfYear(2020, 12, 31), 366);
}

TEST(Dates, ParseYmdValidatesTheCalendar)
{
    struct Case {
        const char* text;
        bool valid;
        int y, m, d;
    };
    // Rejected texts still expect the fields as read: a non-numeric month or a missing day comes
    // back as 0.
    const Case cases[] = {
        {"20200229", true, 2020, 2, 29}, {"20190229", false, 2019, 2, 29}, {"20191332", false, 2019, 13, 32},
        {"20190431", false, 2019, 4, 31}, {"20191231", true, 2019, 12, 31}, {"20190100", false, 2019, 1, 0},
        {"2020ab01", false, 2020, 0, 1},    {"202001", false, 2020, 1, 0},
    };
    for (const Case& c : cases) {
        // The -9 starting values show that every field is overwritten, valid or not.
        int y = -9, m = -9, d = -9;
        EXPECT_EQ(parseYmd(c.text, y, m, d), c.valid) << c.text;
        EXPECT_EQ(y, c.y) << c.text;
        EXPECT_EQ(m, c.m) << c.text;
        EXPECT_EQ(d, c.d) << c.text;
    }
    int y, m, d;
    // A text shorter than six characters is expected to throw std::out_of_range with exactly this
    // message, not to return false.
    try {
        parseYmd("20201", y, m, d);
        ADD_FAILURE() << "a text shorter than 6 characters must throw";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "invalid string position");
    }
}

TEST(Dates, DaysBetweenAgreesWithTheCalendar)
{
    EXPECT_EQ(daysBetween("20200228", "20200301"), 2);
    EXPECT_EQ(daysBetween("20190228", "20190301"), 1);
    EXPECT_EQ(daysBetween("20191231", "20200101"), 1);
    EXPECT_EQ(daysBetween("20160101", "20170101"), 366);
    EXPECT_EQ(daysBetween("20200107", "20200107"), 0);
    // An invalid date on either side gives -1 instead of a distance.
    EXPECT_EQ(daysBetween("20191332", "20200101"), -1);
    EXPECT_EQ(daysBetween("20200101", "20190229"), -1);

    std::mt19937 rng(11);
    // Days stop at 28 so every drawn date exists in any month; both argument orders must give the
    // absolute difference.
    std::uniform_int_distribution<int> year(1991, 2030), month(1, 12), day(1, 28);
    for (int k = 0; k < 300; ++k) {
        const int y1 = year(rng), m1 = month(rng), d1 = day(rng);
        const int y2 = year(rng), m2 = month(rng), d2 = day(rng);
        const long truth = std::labs(days_by_timegm(y2, m2, d2) - days_by_timegm(y1, m1, d1));
        EXPECT_EQ(daysBetween(ymd(y1, m1, d1), ymd(y2, m2, d2)), truth) << ymd(y1, m1, d1) << " " << ymd(y2, m2, d2);
        EXPECT_EQ(daysBetween(ymd(y2, m2, d2), ymd(y1, m1, d1)), truth);
    }
}

TEST(Dates, SelectPairsByDays)
{
    struct Case {
        std::vector<std::string> dates;
        std::string primary;
        int min_days, max_days;
        std::vector<int> pairs;
    };
    // Pairs come back flattened as earlier date then later date; with 1..6 days, 20200101 to
    // 20200113 (12 days) is left out.
    const Case cases[] = {
        {{"20200101", "20200113"}, "20200107", 1, 6, {20200101, 20200107, 20200107, 20200113}},
        {{"20200101", "20200113"}, "20200107", 1, 12,
         {20200101, 20200107, 20200101, 20200113, 20200107, 20200113}},
        // Input order does not matter; bounds are inclusive.
        {{"20200113", "20200101"}, "20200107", 12, 12, {20200101, 20200113}},
        // The primary listed among the dates pairs with itself at 0 days.
        {{"20200107"}, "20200107", 0, 5, {20200107, 20200107}},
        // Across a year end (2019-12-26 to 2020-01-07 is 12 days).
        {{"20191226"}, "20200107", 12, 12, {20191226, 20200107}},
        {{"20200101"}, "20200301", 1, 59, {}},
        {{"20200101"}, "20200301", 60, 60, {20200101, 20200301}},
    };
    for (const Case& c : cases) {
        std::vector<int> pairs = {1, 2}; // appended to, never cleared
        selectPairsByDays(c.dates, c.primary, c.min_days, c.max_days, pairs);
        std::vector<int> expected = {1, 2};
        expected.insert(expected.end(), c.pairs.begin(), c.pairs.end());
        EXPECT_EQ(pairs, expected) << c.primary << " " << c.min_days << ".." << c.max_days;
    }
}

TEST(Dates, UtcSecondsOfDayCountsWholeDaysFromTheReferenceDay)
{
    struct Case {
        const char* stamp;
        int ref_day;
        double seconds;
    };
    // The reference day may lie across a month end: for "2020-02-01T00:00:10" the day 31 is 31
    // January, one day earlier, so 86400 + 10 = 86410.
    const Case cases[] = {
        {"2020-01-02T00:00:01.5", 1, 86401.5},
        {"2020-01-02T00:00:01.5", 3, -86398.5},
        {"2020-01-02T12:34:56.789012", 2, 45296.789012},
        {"2020-02-01T00:00:10.000000", 31, 86410.0},   // month end
        {"2021-01-01T00:00:00.250000", 31, 86400.25},  // year end
        {"2020-03-01T00:00:01", 29, 86401.0},          // after 29 February of a leap year
        {"2019-03-01T00:00:01", 28, 86401.0},          // after 28 February of a common year
        {"2020-01-31T23:59:59.5", 1, -0.5}, // orbit time before midnight of 1 February
    };
    for (const Case& c : cases) EXPECT_NEAR(utc_seconds_of_day(c.stamp, c.ref_day), c.seconds, 1e-6) << c.stamp;

    // Wrong separators, impossible fields, an empty text and years outside 0001..9999 must all be
    // refused.
    for (const char* bad : {"2020-01-02 00:00:01", "garbage", "2020-13-01T00:00:00", "2020-02-30T00:00:00",
                            "2020-01-01T25:00:00", "", "-2147483648-01-01T00:00:00", "2147483647-12-31T23:59:59",
                            "0000-01-01T00:00:00", "10000-01-01T00:00:00"})
        EXPECT_THROW(utc_seconds_of_day(bad, 1), ProcError) << bad;
}

TEST(Dates, SecondsBetweenAndDayOfStamps)
{
    // Fractions are dropped before subtracting: 10:00:00 to 10:01:05 gives 65, not 64.2.
    EXPECT_EQ(seconds_between_utc("2020-01-01T10:00:00.9", "2020-01-01T10:01:05.1"), 65);
    EXPECT_EQ(seconds_between_utc("2020-01-31T23:59:50.0", "2020-02-01T00:00:10.0"), 20);
    EXPECT_EQ(seconds_between_utc("2020-12-31T23:00:00", "2021-01-01T01:00:00"), 7200);
    EXPECT_EQ(utc_day("2020-01-31T23:59:50.0"), 31);
    EXPECT_THROW(utc_day("31.01.2020"), ProcError);
    EXPECT_THROW(seconds_between_utc("2020-01-01T00:00:00", "x"), ProcError);
    // Years apart: more seconds than an int holds.
    EXPECT_THROW(seconds_between_utc("0001-01-01T00:00:00", "9999-12-31T00:00:00"), ProcError);
}
