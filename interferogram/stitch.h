#pragma once
// Stitching of Coregan's burst products into one pair's multilooked interferogram and
// coherence on the mosaic grid (samples / Mr columns x lines / Ma rows):
//   "dint_multi.tif": complex float32, c exp(i phi), phi the phase of the pair's first
//                     date times the conjugate of its second date;
//   "coh_multi.tif":  float32 coherence c in 0..1.
// Each burst contributes the block of burst_placement.h. Before multilooking, a date
// whose subswath holds a non-zero, finite ESD offset ("offset.txt") gets each sample's
// phase corrected for its burst's azimuth misregistration. Cells no block covers stay
// 0. Both rasters are written under temporary names and renamed when complete (or, with
// `commit`, their set is handed to it: the caller reads them under their temporary names
// before it commits them).
#include <string>

#include "foundation/burst_params.h"
#include "foundation/intf_pair.h"
#include "foundation/pending_files.h"
#include "interferogram/burst_folders.h"
#include "interferogram/mosaic_geometry.h"
#include "s1/records.h"

class ExternalUI;

// A pair holding the primary date: the burst interferograms of otherDate (primary x
// conjugate of otherDate), negated in phase when the primary is the pair's second date
// (primaryIsSecond). burstDir is the BurstInterferogram folder. The folders read are
// settled first (selected_burst_folders), their lines to `log`.
void mosaic_primary_pair(int otherDate, bool primaryIsSecond, const BurstParams& mosaic,
                         const BurstSelection& selection, const MosaicEntries& entries, int first, int last,
                         const std::string& burstDir, int multiAz, int multiRg, bool esd, const std::string& dintPath,
                         const std::string& cohPath, ExternalUI* ui, const SettledCommitLog& log = {},
                         const SetCommit& commit = {});

// A pair of two secondary dates: date2's burst interferogram times the conjugate of
// date1's, with the coherence of the two computed here (6 x 23 samples). Bursts held by
// one date only are left out.
void mosaic_secondary_pair(int date1, int date2, const BurstParams& mosaic, const BurstSelection& selection,
                           const MosaicEntries& entries, int first, int last, const std::string& burstDir,
                           int multiAz, int multiRg, bool esd, const std::string& dintPath,
                           const std::string& cohPath, ExternalUI* ui, const SettledCommitLog& log = {},
                         const SetCommit& commit = {});

// Any pair of the pair list, date1 x conjugate of date2: mosaic_primary_pair when it
// holds primaryDate (on either side), mosaic_secondary_pair otherwise.
void mosaic_pair(const IntfPair& pair, int primaryDate, const BurstParams& mosaic, const BurstSelection& selection,
                 const MosaicEntries& entries, int first, int last, const std::string& burstDir, int multiAz,
                 int multiRg, bool esd, const std::string& dintPath, const std::string& cohPath, ExternalUI* ui,
                 const SettledCommitLog& log = {}, const SetCommit& commit = {});
