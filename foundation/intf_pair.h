#pragma once
// An interferogram pair: two acquisition dates as yyyymmdd integers, the earlier
// (reference) date first in every list the programs write.
#include <vector>

struct IntfPair {
    int date1 = 0;
    int date2 = 0;
    friend bool operator==(const IntfPair& a, const IntfPair& b) { return a.date1 == b.date1 && a.date2 == b.date2; }
    friend bool operator!=(const IntfPair& a, const IntfPair& b) { return !(a == b); }
};

// Pairs from a flat list of dates (first, second, first, second, ...), as the pair
// list readers and the time-window selection give them; a trailing odd date is dropped
// (check_pair_list refuses such lists before they get here).
inline std::vector<IntfPair> pairs_from_flat(const std::vector<int>& dates)
{
    std::vector<IntfPair> pairs;
    pairs.reserve(dates.size() / 2);
    for (std::size_t k = 0; k + 1 < dates.size(); k += 2) pairs.push_back({dates[k], dates[k + 1]});
    return pairs;
}
