#pragma once
// TOPS Doppler model: per burst and range sample, the Doppler centroid, the azimuth FM rate,
// the Doppler-centroid rate and the deramp reference time that deramping and reramping need.
//
// Range time of sample s (one-way): tau(s) = s * rangePixelSpacing / c + nearRangeTime; the
// annotation polynomials are evaluated at x(s) = 2 tau(s) - t0.
#include <string>

#include "s1/records.h"

// Whether the estimate lists read are kept in the record (Coregan) or only used for the
// computation (Tessellan).
enum class DopplerLists { Keep, Discard };

// Reads the Doppler-centroid estimates of the annotation, replaces dcEstimates (Keep), picks
// one polynomial per burst (estimate b, or interpolated at the burst's mid time for bursts
// beyond the list) and fills dopplerCentroid. Throws for an empty list, or a list of one
// estimate that is shorter than the bursts.
void compute_doppler_centroid(SubswathRecord& subswath, const std::string& annotationPath,
                              DopplerLists lists = DopplerLists::Keep);
// Reads the FM-rate records, replaces fmRates (Keep) and fills fmRate with record b for burst
// b. Throws when the list is empty or shorter than the bursts.
void compute_fm_rate(SubswathRecord& subswath, const std::string& annotationPath,
                     DopplerLists lists = DopplerLists::Keep);

// The same two from lists already read (the scene's annotationLists); `path` names the file
// in messages.
void compute_doppler_centroid(SubswathRecord& subswath, const std::vector<TimePolynomial>& estimates,
                              const std::string& path, DopplerLists lists = DopplerLists::Keep);
void compute_fm_rate(SubswathRecord& subswath, const std::vector<TimePolynomial>& records, const std::string& path,
                     DopplerLists lists = DopplerLists::Keep);

// Ensures fmRate (unless fmLoaded) and fills dopplerRate = ka ks / (ka - ks) of all three
// subswaths, ks = 2 |v(mid time)| * steering rate (rad/s) / wavelength, v from the
// annotation orbit. Returns true.
bool compute_doppler_rate(SceneRecord& scene, DopplerLists lists = DopplerLists::Keep);
// Ensures dopplerCentroid (unless dcLoaded) and fmRate (unless fmLoaded), then fills
// derampReference: half the burst duration at sample firstValidSample, shifted elsewhere by
// the difference of fDC / ka. Returns true.
bool compute_deramp_reference(SceneRecord& scene, DopplerLists lists = DopplerLists::Keep);
