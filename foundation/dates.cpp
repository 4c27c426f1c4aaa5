/*
 * Calendar arithmetic for date texts and UTC stamps. isLeapYear and month_length validate days;
 * days_from_civil turns a date into a continuous day count, so a difference between dates needs no
 * walk over months. parseYmd feeds daysBetween, which feeds selectPairsByDays. parse_stamp
 * validates every stamp before seconds_between_utc, utc_day or utc_seconds_of_day use it.
 */
#include "foundation/dates.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "foundation/proc_error.h"

namespace {

int month_length(int year, int month)
{
    // Indexed by month - 1, so month must lie in 1..12. parse_stamp and parseYmd test the month
    // range before calling, and && stops them before an out-of-range month reaches this table.
    static const int kLength[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && isLeapYear(year)) return 29;
    return kLength[month - 1];
}

// Days from 1970-01-01 to the given proleptic Gregorian date (H. Hinnant,
// "chrono-Compatible Low-Level Date Algorithms", days_from_civil).
long days_from_civil(long y, int m, int d)
{
    // The year is counted from March, so January and February belong to the year before and a leap
    // day falls at the end of its year.
    y -= m <= 2;
    // Subtracting 399 makes the division round down for negative years, so each era spans whole
    // 400-year blocks.
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    // Day of the March-based year: March 1 gives (0 + 2) / 5 + 0 = 0; January 1 gives (153 * 10 +
    // 2) / 5 = 306.
    const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

struct Stamp {
    int year, month, day, hour, minute;
    double seconds;
};

// "%d-%d-%dT%lf:%lf:%lf" with every field in its calendar range; years of four digits, so
// that day counts and the neighbouring months stay far from int's limits.
Stamp parse_stamp(const std::string& text)
{
    Stamp s{};
    int hour = 0, minute = 0;
    const int n = std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%lf", &s.year, &s.month, &s.day, &hour, &minute,
                              &s.seconds);
    // sscanf counts 6 only when every field was read; any text after the seconds is ignored. A
    // seconds value up to 60.999 is allowed.
    const bool ok = n == 6 && s.year >= 1 && s.year <= 9999 && s.month >= 1 && s.month <= 12 && s.day >= 1 &&
                    s.day <= month_length(s.year, s.month) && hour >= 0 && hour <= 23 && minute >= 0 &&
                    minute <= 59 && s.seconds >= 0.0 && s.seconds < 61.0;
    if (!ok) throw_proc_error("malformed UTC time stamp: \"%s\"", text.c_str());
    s.hour = hour;
    s.minute = minute;
    return s;
}

} // namespace

// 1900 is divisible by 100 and not by 400, so it is no leap year; 2000 is divisible by 400, so it
// is one.
bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int dayOfYear(int year, int month, int day)
{
    int n = day;
    // A month past 12 adds the twelve months and stops.
    for (int m = 1; m < month && m <= 12; ++m) n += month_length(year, m); // a month past 12 reads no further
    return n;
}

bool parseYmd(const std::string& text, int& year, int& month, int& day)
{
    // A text of 6 characters gives an empty day field, which atoi reads as 0, so the function
    // returns false instead of throwing.
    if (text.size() < 6) throw std::out_of_range("invalid string position");
    // atoi reads leading digits only; a non-numeric year field becomes 0, which still passes year
    // >= 0.
    year = std::atoi(text.substr(0, 4).c_str());
    month = std::atoi(text.substr(4, 2).c_str());
    day = std::atoi(text.substr(6, 2).c_str());
    return year >= 0 && month >= 1 && month <= 12 && day >= 1 && day <= month_length(year, month);
}

int daysBetween(std::string text1, std::string text2)
{
    int y1, m1, d1, y2, m2, d2;
    const bool ok1 = parseYmd(text1, y1, m1, d1);
    const bool ok2 = parseYmd(text2, y2, m2, d2);
    if (!ok1 || !ok2) return -1;
    // The difference is taken as an absolute value, so the argument order does not matter.
    return static_cast<int>(std::labs(days_from_civil(y2, m2, d2) - days_from_civil(y1, m1, d1)));
}

void selectPairsByDays(const std::vector<std::string>& dates, const std::string& primary, int minDays, int maxDays,
                       std::vector<int>& pairs)
{
    struct Entry {
        int day_number;
        int value;
    };
    std::vector<Entry> all;
    all.reserve(dates.size() + 1);
    for (const std::string& d : dates) all.push_back({daysBetween("19910101", d), std::atoi(d.c_str())});
    all.push_back({daysBetween("19910101", primary), std::atoi(primary.c_str())});
    // stable_sort keeps the input order among equal day numbers: repeated dates, and invalid ones
    // at -1, stay in the order given, with primary after the others.
    std::stable_sort(all.begin(), all.end(), [](const Entry& a, const Entry& b) { return a.day_number < b.day_number; });
    // Each later element is paired with each earlier one. Day numbers 0, 12 and 24 with bounds
    // [10, 15] give (0, 12) and (12, 24); the span of 24 is out of range.
    for (size_t j = 0; j < all.size(); ++j)
        for (size_t i = j + 1; i < all.size(); ++i) {
            const int span = all[i].day_number - all[j].day_number;
            if (span >= minDays && span <= maxDays) {
                pairs.push_back(all[j].value);
                pairs.push_back(all[i].value);
            }
        }
}

int seconds_between_utc(const std::string& stampA, const std::string& stampB)
{
    const Stamp a = parse_stamp(stampA);
    const Stamp b = parse_stamp(stampB);
    const long days = days_from_civil(b.year, b.month, b.day) - days_from_civil(a.year, a.month, a.day);
    const long hours = days * 24 + b.hour - a.hour;
    // Fractions are dropped from each stamp separately. From 23:59:59.9 to 00:00:00.2 on the next
    // day: hours 24 - 23 = 1, minutes 60 - 59 = 1, seconds 60 + 0 - 59 = 1, although the true span
    // is 0.3 s.
    const long seconds = (hours * 60 + b.minute - a.minute) * 60 + static_cast<long>(std::floor(b.seconds)) -
                         static_cast<long>(std::floor(a.seconds));
    if (seconds < INT_MIN || seconds > INT_MAX)
        throw_proc_error("time stamps \"%s\" and \"%s\" lie too far apart", stampA.c_str(), stampB.c_str());
    return static_cast<int>(seconds);
}

// The whole stamp is validated, though only its day is returned.
int utc_day(const std::string& stamp) { return parse_stamp(stamp).day; }

double utc_seconds_of_day(const std::string& stamp, int refDay)
{
    const Stamp s = parse_stamp(stamp);
    const double of_day = s.hour * 3600.0 + s.minute * 60.0 + s.seconds;
    const long stamp_days = days_from_civil(s.year, s.month, s.day);

    // The reference day in the stamp's month, the month before or the month after:
    // the one nearest to the stamp.
    bool found = false;
    long best = 0;
    // The stamp's own month is tried first. Ties keep the earlier candidate, since the test below
    // is strict.
    for (int shift : {0, -1, 1}) {
        int y = s.year, m = s.month + shift;
        if (m == 0) {
            m = 12;
            --y;
        } else if (m == 13) {
            m = 1;
            ++y;
        }
        // A reference day that a month lacks, such as 31 in a 30-day month, skips that month.
        if (refDay < 1 || refDay > month_length(y, m)) continue;
        const long diff = stamp_days - days_from_civil(y, m, refDay);
        // With reference day 1 and a stamp on day 31: the own month gives 30 and the next month
        // gives -1, so best is -1 and the result is the time of day minus 86400.
        if (!found || std::labs(diff) < std::labs(best)) {
            best = diff;
            found = true;
        }
    }
    // Reached only when the reference day fits none of the three months, such as 0 or 32. The
    // offset is then one day either way from a comparison of days of month: reference 32 against
    // stamp day 5 gives -1.
    if (!found) best = s.day > refDay ? 1 : (s.day < refDay ? -1 : 0);
    return of_day + 86400.0 * static_cast<double>(best);
}
