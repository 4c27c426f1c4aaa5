/*
 * Computes one burst's block in the multilooked mosaic. place_burst first checks the indexes and
 * look factors. It then measures, in lines, the overlap with the previous and next burst of the
 * same subswath from their start times, and, in samples, the overlap with the adjacent subswaths'
 * valid sample ranges. The seam-cut time and range limits are converted to mosaic rows and
 * columns, and these are converted back to burst lines and samples. The rounding helpers shift by
 * kLineSlack so that values a hair off a whole number land on it.
 */
#include "interferogram/burst_placement.h"

#include <algorithm>
#include <cmath>

#include "foundation/proc_error.h"

namespace {

// Positions that should be whole numbers come out of differences of times of day a
// few 1e-9 lines off; truncating or rounding up such a value must not jump a line.
constexpr double kLineSlack = 1e-6;

int nearest(double x) { return static_cast<int>(std::round(x)); }
// Nudged away from zero before truncation. For example, 4.9999999 becomes 5, not 4.
int truncated(double x) { return static_cast<int>(std::trunc(x + (x >= 0 ? kLineSlack : -kLineSlack))); }
// Nudged down before ceil. For example, 5.0000001 becomes 5, not 6.
int ceiling(double x) { return static_cast<int>(std::ceil(x - kLineSlack)); }

const BurstMosaicEntry& neighbour(const std::vector<BurstMosaicEntry>& list, int i)
{
    // Clamps i to the list's last entry; the check in place_burst guarantees the list is not
    // empty.
    return list[std::min<std::size_t>(static_cast<std::size_t>(i), list.size() - 1)];
}

} // namespace

BurstPlacement place_burst(const BurstParams& mosaic, const MosaicEntries& entries, int s, int i, int lastIndex,
                           int first, int last, int multiAz, int multiRg)
{
    if (multiAz < 1 || multiRg < 1) throw_proc_error("look factors must be at least 1: %d %d \n", multiAz, multiRg);
    if (s < first || s > last || first < 0 || last > 2 || i < 0 ||
        static_cast<std::size_t>(i) >= entries[static_cast<std::size_t>(s)].size())
        throw_proc_error("burst %d of subswath %d is not in the mosaic \n", i, s + 1);
    // Every subswath from first to last must hold entries, since neighbour() indexes them.
    for (int n = first; n <= last; ++n)
        if (entries[static_cast<std::size_t>(n)].empty())
            throw_proc_error("subswath %d has no burst in the mosaic \n", n + 1);
    const std::vector<BurstMosaicEntry>& list = entries[static_cast<std::size_t>(s)];
    const BurstMosaicEntry& e = list[static_cast<std::size_t>(i)];
    const double dt = mosaic.azimuthTimeInterval, T0 = mosaic.azimuthStart;
    const double dr = mosaic.rangeSampleTime, R0 = mosaic.rangeStart;
    const double ts = e.azimuthStart, near = e.nearRangeTime;
    const int L = e.linesPerBurst, fv = e.firstValidSample, lv = e.lastValidSample;
    const int Ma = multiAz, Mr = multiRg;

    // Overlaps with the neighbouring bursts (lines) and subswaths (samples).
    const int up = i == 0 ? 0 : nearest(((L - 1) * dt + list[static_cast<std::size_t>(i - 1)].azimuthStart - ts) / dt);
    const int down =
        (i == lastIndex || static_cast<std::size_t>(i + 1) >= list.size())
            ? 0
            : nearest(((L - 1) * dt + ts - list[static_cast<std::size_t>(i + 1)].azimuthStart) / dt);
    int left = 0, right = 0;
    if (s != first) {
        const BurstMosaicEntry& p = neighbour(entries[static_cast<std::size_t>(s - 1)], i);
        // Samples by which the previous subswath's last valid sample reaches past this burst's
        // first valid sample, compared in range time.
        left = nearest((p.lastValidSample * dr + p.nearRangeTime - (fv * dr + near)) / dr);
    }
    if (s != last) {
        const BurstMosaicEntry& n = neighbour(entries[static_cast<std::size_t>(s + 1)], i);
        right = nearest((lv * dr + near - (n.firstValidSample * dr + n.nearRangeTime)) / dr);
    }

    BurstPlacement b;
    // The top is cut half-way into the overlap (integer up/2, so 99 gives 49), or two cells in
    // when nothing lies above.
    const double tA = ts + (up / 2) * dt + (up == 0 ? 2.0 * Ma * dt : 0.0);
    b.row0 = truncated((tA - T0) / dt / Ma);
    // For example, T0=ts, dt=1, Ma=4 and up=0 give tA=ts+8, row0=2 and line0=8.
    b.line0 = nearest((Ma * b.row0 * dt + T0 - ts) / dt);
    const double tB = ts + (L - down / 2) * dt - (down == 0 ? 2.0 * Ma * dt : 0.0);
    b.row1 = ceiling((tB - T0) / dt / Ma) - 1;
    b.line1 = nearest((Ma * (b.row1 + 1) * dt + T0 - ts) / dt);

    const double rA = near + (left / 2 + fv) * dr + (left == 0 ? 2.0 * Mr * dr : 0.0);
    // Rounded to a whole sample first, then divided by Mr and truncated to a column.
    b.col0 = truncated(static_cast<double>(nearest((rA - R0) / dr)) / Mr);
    b.samp0 = nearest((Mr * b.col0 * dr + R0 - near) / dr);
    const double rB = near + (lv - right / 2) * dr - (right == 0 ? 2.0 * Mr * dr : 0.0);
    b.col1 = ceiling(static_cast<double>(nearest((rB - R0) / dr)) / Mr) - 1;
    b.samp1 = nearest((Mr * (b.col1 + 1) * dr + R0 - near) / dr);
    return b;
}
