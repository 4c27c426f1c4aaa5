#pragma once
// The common radar grid of the interferogram chain: the stitched mosaic of the selected
// bursts of the primary date over subswaths `first` .. `last`.
//
// Mosaic line i lies at azimuth time azimuthStart + i * azimuthTimeInterval (seconds
// of day of the first product's reference day), sample j at one-way range time
// rangeStart + j * rangeSampleTime. Bursts are addressed by their global index: the
// running number over the bursts of one subswath of all products of the date, products
// in acquisition order; a burst's products folder is numbered global index + 1.
#include <array>
#include <cstdint>
#include <vector>

#include "foundation/burst_params.h"
#include "s1/records.h"

// Where one burst lies in the mosaic and which of its samples are valid.
struct BurstMosaicEntry {
    std::int32_t referenceDay = 0;   // reference day of month of the product holding the burst
    double azimuthStart = 0;         // burst start, s of the mosaic's day (+86400 after midnight)
    double azimuthTimeInterval = 0;  // s per line
    double nearRangeTime = 0;        // one-way s
    double rangeSampleTime = 0;      // one-way s per sample
    std::int32_t linesPerBurst = 0;
    std::int32_t samplesPerBurst = 0;
    std::int32_t firstValidSample = 0; // of the subswath (smallest over its bursts)
    std::int32_t lastValidSample = 0;  // of the subswath (largest over its bursts)
    // Global index of the k-th set flag for the k-th entry; an entry past the number of
    // set flags (unselected bursts inside the selection) keeps the burst's index within
    // its product.
    std::int32_t selectionIndex = 0;
};

using MosaicEntries = std::array<std::vector<BurstMosaicEntry>, 3>;

// Fills every field of `mosaic` and appends to entries[first .. last] one entry per
// burst from the first to the last selected burst of that subswath (unselected bursts
// between them included), in global index order; so the burst with folder number n has
// entry n - N0, N0 the folder number of the subswath's first selected burst.
//
// Size, start times and range extent span the selected bursts of all subswaths
// first .. last; the sampling intervals and radar constants are those of IW1 of the
// first product, heading and mid-swath range time those of subswath `first` of the
// product holding its first selected burst, the centre is that burst's centre.
//
// Throws ProcError when `products` is empty, first/last are not 0 <= first <= last <= 2,
// a subswath of that range selects no burst, or a selection holds more flags than the
// products have bursts.
void compute_mosaic_geometry(BurstParams& mosaic, const std::vector<SceneRecord>& products, int first, int last,
                             const BurstSelection& selection, MosaicEntries& entries);
