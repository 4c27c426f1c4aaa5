#pragma once
// Calendar routines on acquisition dates ("yyyymmdd" texts) and UTC time stamps
// ("yyyy-mm-ddThh:mm:ss.ffffff"). Gregorian calendar throughout.
#include <string>
#include <vector>

// Divisible by 4 and not by 100, or divisible by 400.
bool isLeapYear(int year);
// Days of the months before `month` plus `day` (1 for 1 January). Not checked.
int dayOfYear(int year, int month, int day);
// Splits "yyyymmdd" at offsets 0 (4 characters), 4 (2) and 6 (2), each converted like
// atoi. True when year >= 0, 1 <= month <= 12 and day is within that month. A text
// shorter than 6 characters throws std::out_of_range("invalid string position").
bool parseYmd(const std::string& text, int& year, int& month, int& day);
// Absolute number of days between two date texts; -1 when either is not a valid date.
int daysBetween(std::string text1, std::string text2);
// Appends to `pairs` (two integers per pair, earlier date first, each the integer
// value of its text) every pair of dates among `dates` plus `primary` whose span is
// within [minDays, maxDays]; pairs ordered by earlier, then later date. A date that is
// not valid takes the day number -1 and so sorts first.
void selectPairsByDays(const std::vector<std::string>& dates, const std::string& primary, int minDays, int maxDays,
                       std::vector<int>& pairs);

// Seconds from stamp A to stamp B (integer seconds, fractions dropped), for two stamps
// at most one day apart with B after A. Throws ProcError on a malformed stamp (a stamp's
// year must lie in 1..9999) and on a span outside int's range.
int seconds_between_utc(const std::string& stampA, const std::string& stampB);
// Day of month of a time stamp. Throws ProcError on a malformed stamp.
int utc_day(const std::string& stamp);
// Seconds of the stamp counted from midnight of the reference day: h*3600 + m*60 + s
// (with fraction) plus 86400 for every whole day from the reference day to the stamp's
// day (negative when the stamp is earlier). Only the reference day of month is known:
// it is taken in the stamp's month or in the month before or after, whichever is
// nearest to the stamp, so that times after midnight at the end of a month or year
// still continue the reference day's seconds (day 31 -> stamp on day 1 gives +86400).
// Throws ProcError on a malformed stamp.
double utc_seconds_of_day(const std::string& stamp, int refDay);
