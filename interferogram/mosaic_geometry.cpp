/*
 * Builds the stitched mosaic grid from the primary products' records. Each subswath's set
 * selection flags become (product, burst) positions. Their start and end times fix the azimuth
 * span, and the first product's near and far range times of the outer subswaths fix the range
 * span. Every burst between the first and the last selected one then gets an entry placed on that
 * grid. The helpers only read `products`; all results go to `mosaic` and `entries`.
 */
#include "interferogram/mosaic_geometry.h"

#include <algorithm>
#include <cmath>

#include "foundation/proc_error.h"

namespace {

constexpr double kDegToRad = 3.14159265358979323846 / 180.0;
// Burst times further than this from the mosaic start belong to the next day.
constexpr double kMidnightJump_s = 1000.0;

// A burst as (product, burst within the product).
struct BurstRef {
    std::size_t product = 0;
    int burst = 0;
};

// Walks the products in order, subtracting each one's burst count: with counts 9 and 9, global
// index 12 gives product 1, burst 3. An index past the total throws, reported one-based.
BurstRef locate(const std::vector<SceneRecord>& products, int subswath, int globalIndex)
{
    int k = globalIndex;
    for (std::size_t p = 0; p < products.size(); ++p) {
        const int n = products[p].subswaths[subswath].burstCount;
        if (k < n) return {p, k};
        k -= n;
    }
    throw ProcError(strfmt("burst %d of IW%d is selected, but the products hold fewer bursts \n", globalIndex + 1,
                           subswath + 1));
}

const SubswathRecord& record(const std::vector<SceneRecord>& products, const BurstRef& b, int subswath)
{
    return products[b.product].subswaths[subswath];
}

double start_time(const std::vector<SceneRecord>& products, const BurstRef& b, int s)
{
    // at() throws std::out_of_range when a time list is shorter than the burst index.
    return record(products, b, s).burstStartTime.at(static_cast<std::size_t>(b.burst));
}

double end_time(const std::vector<SceneRecord>& products, const BurstRef& b, int s)
{
    return record(products, b, s).burstEndTime.at(static_cast<std::size_t>(b.burst));
}

} // namespace

void compute_mosaic_geometry(BurstParams& mosaic, const std::vector<SceneRecord>& products, int first, int last,
                             const BurstSelection& selection, MosaicEntries& entries)
{
    if (products.empty()) throw ProcError("no primary product for the mosaic geometry \n");
    if (first < 0 || last > 2 || first > last)
        throw ProcError(strfmt("subswaths %d to %d do not form a mosaic \n", first + 1, last + 1));

    // Global indexes of the set flags, per subswath.
    std::array<std::vector<int>, 3> setFlags;
    // Only the slots first..last are filled and read.
    std::array<BurstRef, 3> firstSel, lastSel;
    for (int s = first; s <= last; ++s) {
        const std::vector<bool>& flags = selection.subswath(s);
        // k is a global index, because locate resolves it across all products.
        for (std::size_t k = 0; k < flags.size(); ++k)
            if (flags[k]) setFlags[s].push_back(static_cast<int>(k));
        if (setFlags[s].empty())
            throw ProcError(strfmt("IW%d lies between the first and the last subswath but has no selected burst \n",
                                   s + 1));
        firstSel[s] = locate(products, s, setFlags[s].front());
        lastSel[s] = locate(products, s, setFlags[s].back());
    }

    // Azimuth extent; a burst after midnight continues the first day's seconds.
    double T0 = start_time(products, firstSel[first], first);
    double Te = end_time(products, lastSel[first], first);
    // For the first subswath only the order decides: an end before the start means the last burst
    // lies after midnight.
    if (T0 > Te) Te += 86400.0;
    for (int s = first + 1; s <= last; ++s) {
        double t = start_time(products, firstSel[s], s);
        // Later subswaths are judged against T0, which may already have moved to an earlier start;
        // their ends are also compared with T0, not with Te.
        if (std::fabs(t - T0) > kMidnightJump_s) t += 86400.0;
        T0 = std::min(T0, t);
        double e = end_time(products, lastSel[s], s);
        if (std::fabs(e - T0) > kMidnightJump_s) e += 86400.0;
        Te = std::max(Te, e);
    }

    const SubswathRecord& iw1 = products[0].subswaths[0];
    const double R0 = products[0].subswaths[first].nearRangeTime;
    const double Re = products[0].subswaths[last].farRangeTime;
    const double dt = iw1.azimuthTimeInterval;
    const double dr = 0.5 / iw1.rangeSamplingRate;
    const SubswathRecord& head = record(products, firstSel[first], first);

    // Resetting first keeps any field of an earlier mosaic from surviving.
    mosaic = BurstParams();
    // Spans are rounded to whole steps: T0 = 100.0, Te = 101.0 and dt = 0.002 give 500 lines.
    mosaic.lines = static_cast<int>(std::round((Te - T0) / dt));
    mosaic.samples = static_cast<int>(std::round((Re - R0) / dr));
    mosaic.azimuthStart = T0;
    mosaic.rangeStart = R0;
    mosaic.azimuthTimeInterval = dt;
    mosaic.rangeSampleTime = dr;
    mosaic.wavelength = iw1.wavelength;
    mosaic.rangePixelSpacing = iw1.rangePixelSpacing;
    mosaic.azimuthPixelSpacing = iw1.azimuthPixelSpacing;
    mosaic.rangeBandwidth = iw1.rangeBandwidth;
    mosaic.azimuthBandwidth = iw1.azimuthBandwidth;
    mosaic.midSwathRangeTime = head.midSwathRangeTime;
    mosaic.heading = head.platformHeading;
    // Half the exact line span, so 1501 lines give 750.5 intervals, unlike the metadata readers'
    // integer half.
    mosaic.midAzimuthTime = mosaic.lines * 0.5 * dt + T0;
    mosaic.midRangeTime = (R0 + Re) * 0.5;
    // The centre lists are per product record, so they are indexed by the burst within its
    // product.
    const std::size_t b0 = static_cast<std::size_t>(firstSel[first].burst);
    mosaic.centre = Ellipsoid().ell2xyz(head.burstCentreLat.at(b0) * kDegToRad, head.burstCentreLon.at(b0) * kDegToRad,
                                        0.0);

    for (int s = first; s <= last; ++s) {
        std::vector<BurstMosaicEntry>& list = entries[s];
        // Entries are appended to any already present; listStart marks where this call's entries
        // begin.
        const std::size_t listStart = list.size();
        for (std::size_t p = firstSel[s].product; p <= lastSel[s].product; ++p) {
            const SubswathRecord& rec = products[p].subswaths[s];
            // Only the end products are clipped to the selection. From product 0 burst 7 to
            // product 1 burst 2, with 9 bursts per product, this yields bursts 7 and 8, then 0, 1
            // and 2.
            const int m0 = p == firstSel[s].product ? firstSel[s].burst : 0;
            const int m1 = p == lastSel[s].product ? lastSel[s].burst : rec.burstCount - 1;
            for (int m = m0; m <= m1; ++m) {
                BurstMosaicEntry e;
                e.referenceDay = rec.referenceDay;
                e.azimuthStart = rec.burstStartTime.at(static_cast<std::size_t>(m));
                // The same midnight shift as the extent, so the entries share the mosaic's time
                // base.
                if (std::fabs(e.azimuthStart - T0) > kMidnightJump_s) e.azimuthStart += 86400.0;
                e.azimuthTimeInterval = rec.azimuthTimeInterval;
                e.nearRangeTime = rec.nearRangeTime;
                e.rangeSampleTime = 0.5 / rec.rangeSamplingRate;
                e.linesPerBurst = rec.linesPerBurst;
                e.samplesPerBurst = rec.samplesPerBurst;
                e.firstValidSample = rec.firstValidSample;
                e.lastValidSample = rec.lastValidSample;
                // Provisional: the burst's index within its product, overwritten below for as many
                // entries as there are set flags.
                e.selectionIndex = m;
                list.push_back(e);
            }
        }
        // Flags at 7, 8 and 10 yield entries for bursts 7 to 10; the first three take 7, 8 and 10,
        // and the fourth keeps its in-product index.
        for (std::size_t k = 0; k < setFlags[s].size() && listStart + k < list.size(); ++k)
            list[listStart + k].selectionIndex = setFlags[s][k];
    }
}
