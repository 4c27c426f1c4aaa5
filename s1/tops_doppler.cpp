/*
 * Samples per-burst Doppler centroid and azimuth FM-rate polynomials at every range sample of each
 * subswath's bursts, then derives the Doppler rate and the deramp reference time from them. Both
 * Doppler and FM inputs come from the lists kept on the scene at read time, or are reread from the
 * scene's three annotation files when none were kept. The results are bursts x samples ListArrays
 * stored on each SubswathRecord. fmLoaded and dcLoaded record that the inputs were computed, but
 * the arrays are also size-checked, so a released scene is recomputed regardless of its flags.
 */
#include "s1/tops_doppler.h"

#include <algorithm>
#include <cmath>

#include "foundation/orbit.h"
#include "foundation/proc_error.h"
#include "foundation/range_doppler.h"
#include "s1/precise_orbit.h"
#include "s1/safe_reader.h"

namespace {

constexpr double kPi = 3.141592653589793;

// x(s) of sample s for a polynomial with origin t0 (two-way): 2 tau(s) - t0.
double polynomial_at(const SubswathRecord& s, const TimePolynomial& p, int sample)
{
    // Range time of the sample from the near-range time plus its distance in pixels converted to
    // time. The polynomial's variable is twice this minus the polynomial's own origin t0.
    const double tau = sample * s.rangePixelSpacing / kSpeedOfLight + s.nearRangeTime;
    const double x = 2.0 * tau - p.t0;
    return p.c0 + p.c1 * x + p.c2 * x * x;
}

// Needs at least burstCount entries in perBurst; entry b is evaluated for every sample of burst b.
ListArray<double> evaluate_per_burst(const SubswathRecord& s, const std::vector<TimePolynomial>& perBurst)
{
    const std::size_t bursts = static_cast<std::size_t>(s.burstCount);
    // A negative samplesPerBurst gives zero columns rather than a huge size_t.
    const std::size_t samples = static_cast<std::size_t>(std::max(s.samplesPerBurst, 0));
    ListArray<double> out = ListArray<double>::create(bursts, samples);
    for (std::size_t b = 0; b < bursts; ++b)
        for (std::size_t k = 0; k < samples; ++k) out[b][k] = polynomial_at(s, perBurst[b], static_cast<int>(k));
    return out;
}

// The lists kept at read time for subswath i, or null when the scene has none.
const AnnotationLists* kept_lists(const SceneRecord& scene, std::size_t i)
{
    return scene.annotationLists ? &(*scene.annotationLists)[i] : nullptr;
}

// Index i must be 0..2, one annotation file per subswath.
const std::string& annotation_path(const SceneRecord& scene, std::size_t i)
{
    if (scene.annotationFiles.size() != 3) throw ProcError("the scene holds no annotation files \n");
    return scene.annotationFiles[i];
}

void load_fm_rates(SceneRecord& scene, DopplerLists lists)
{
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string& path = annotation_path(scene, i);
        if (const AnnotationLists* kept = kept_lists(scene, i)) {
            // A failure recorded while parsing the list at read time is rethrown only now, when
            // the list is actually needed.
            if (!kept->fmError.empty()) throw ProcError(kept->fmError);
            compute_fm_rate(scene.subswaths[i], kept->fmRates, path, lists);
        } else {
            compute_fm_rate(scene.subswaths[i], path, lists);
        }
    }
    scene.fmLoaded = 1;
}

void load_doppler_centroids(SceneRecord& scene, DopplerLists lists)
{
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string& path = annotation_path(scene, i);
        if (const AnnotationLists* kept = kept_lists(scene, i)) {
            if (!kept->dcError.empty()) throw ProcError(kept->dcError);
            compute_doppler_centroid(scene.subswaths[i], kept->dcEstimates, path, lists);
        } else {
            compute_doppler_centroid(scene.subswaths[i], path, lists);
        }
    }
    scene.dcLoaded = 1;
}

// True when every subswath holds the per-burst array (a released scene no longer does,
// whatever its flag says).
bool arrays_present(const SceneRecord& scene, const ListArray<double> SubswathRecord::*array)
{
    // The expected row count is burstCount clamped at zero, matching how the per-burst arrays are
    // sized.
    for (const SubswathRecord& s : scene.subswaths)
        if ((s.*array).size() != static_cast<std::size_t>(std::max(s.burstCount, 0))) return false;
    return true;
}

} // namespace

void compute_doppler_centroid(SubswathRecord& s, const std::vector<TimePolynomial>& estimates, const std::string& path,
                              DopplerLists lists)
{
    const std::size_t n = estimates.size();
    const std::size_t B = static_cast<std::size_t>(std::max(s.burstCount, 0));
    // A single estimate is accepted only when there is at most one burst; interpolating for later
    // bursts needs two estimates.
    if (n == 0) throw ProcError(strfmt("the Doppler centroid estimate list is empty in %s \n", path.c_str()));
    if (n < B && n < 2)
        throw ProcError(strfmt("%d Doppler centroid estimate(s) for %d bursts in %s \n", static_cast<int>(n),
                               s.burstCount, path.c_str()));
    std::vector<TimePolynomial> perBurst(B);
    // Estimate b is used as is for burst b. Only bursts past the end of the list are interpolated.
    for (std::size_t b = 0; b < B; ++b) {
        if (b < n) {
            perBurst[b] = estimates[b];
            continue;
        }
        // Bursts beyond the list: interpolate (or extrapolate) at the burst's mid time.
        const double m = (s.burstStartTime[b] + s.burstEndTime[b]) / 2;
        std::size_t i = 0;
        // The pair (i, i+1) is chosen as follows: the first two before the list start, the last
        // two at or after the list end, otherwise the bracketing pair. i stays 0 if no pair
        // brackets m.
        if (estimates[0].azimuthTime > m) {
            i = 0;
        } else if (m >= estimates[n - 1].azimuthTime) {
            i = n - 2;
        } else {
            for (std::size_t j = 0; j + 1 < n; ++j)
                if (estimates[j].azimuthTime <= m && m < estimates[j + 1].azimuthTime) {
                    i = j;
                    break;
                }
        }
        const TimePolynomial& a = estimates[i];
        const TimePolynomial& c = estimates[i + 1];
        // Example: estimates at 10 s and 12 s with m = 13 s gives i = n-2 and f = 1.5, so each
        // coefficient becomes 1.5 c - 0.5 a (a linear extrapolation).
        const double f = (m - a.azimuthTime) / (c.azimuthTime - a.azimuthTime);
        TimePolynomial p;
        p.azimuthTime = m;
        // Only the coefficients are blended; the range origin is taken from the earlier estimate.
        p.t0 = a.t0;
        p.c0 = f * c.c0 + (1 - f) * a.c0;
        p.c1 = f * c.c1 + (1 - f) * a.c1;
        p.c2 = f * c.c2 + (1 - f) * a.c2;
        perBurst[b] = p;
    }
    s.dopplerCentroid = evaluate_per_burst(s, perBurst);
    // The raw estimate list is stored, not the interpolated per-burst list.
    if (lists == DopplerLists::Keep) s.dcEstimates = estimates;
}

void compute_doppler_centroid(SubswathRecord& s, const std::string& annotationPath, DopplerLists lists)
{
    compute_doppler_centroid(s, read_dc_estimate_list(annotationPath, s), annotationPath, lists);
}

void compute_fm_rate(SubswathRecord& s, const std::vector<TimePolynomial>& records, const std::string& path,
                     DopplerLists lists)
{
    if (records.empty()) throw ProcError(strfmt("the azimuth FM rate list is empty in %s \n", path.c_str()));
    // Unlike the Doppler centroid, FM rates are never interpolated: record b serves burst b, so
    // there must be one per burst.
    if (records.size() < static_cast<std::size_t>(std::max(s.burstCount, 0)))
        throw ProcError(strfmt("%d azimuth FM rate record(s) for %d bursts in %s \n",
                               static_cast<int>(records.size()), s.burstCount, path.c_str()));
    s.fmRate = evaluate_per_burst(s, records);
    if (lists == DopplerLists::Keep) s.fmRates = records;
}

void compute_fm_rate(SubswathRecord& s, const std::string& annotationPath, DopplerLists lists)
{
    compute_fm_rate(s, read_fm_rate_list(annotationPath, s), annotationPath, lists);
}

bool compute_doppler_rate(SceneRecord& scene, DopplerLists lists)
{
    if (!scene.fmLoaded || !arrays_present(scene, &SubswathRecord::fmRate)) load_fm_rates(scene, lists);
    for (SubswathRecord& s : scene.subswaths) {
        Orbit orbit;
        // Velocity comes from the annotation's own orbit vectors, interpolated with Lagrange,
        // evaluated at the subswath's mid time.
        orbit.initialize(annotation_orbit(s), kOrbitLagrange);
        if (orbit.empty())
            throw ProcError("the annotation orbit cannot be interpolated: " + orbit.failureReason() + " \n");
        const double tm = (s.firstLineTime + s.lastLineTime) / 2;
        const double speed = norm(orbit.velocity(tm));
        // Converts the steering rate from degrees to radians per second and scales it by
        // 2v/lambda.
        const double ks = 2.0 * speed * (s.azimuthSteeringRate * kPi / 180.0) / s.wavelength;
        const std::size_t bursts = static_cast<std::size_t>(s.burstCount);
        const std::size_t samples = static_cast<std::size_t>(s.samplesPerBurst);
        ListArray<double> rate = ListArray<double>::create(bursts, samples);
        for (std::size_t b = 0; b < bursts; ++b)
            for (std::size_t k = 0; k < samples; ++k) {
                const double ka = s.fmRate[b][k];
                // Combines the FM rate ka and steering term ks as ka*ks/(ka-ks). Example: ka =
                // -2000, ks = 1600 gives -3.2e6 / -3600 ≈ 888.9.
                rate[b][k] = ka * ks / (ka - ks);
            }
        s.dopplerRate = rate;
    }
    return true;
}

bool compute_deramp_reference(SceneRecord& scene, DopplerLists lists)
{
    if (!scene.dcLoaded || !arrays_present(scene, &SubswathRecord::dopplerCentroid))
        load_doppler_centroids(scene, lists);
    if (!scene.fmLoaded || !arrays_present(scene, &SubswathRecord::fmRate)) load_fm_rates(scene, lists);
    for (SubswathRecord& s : scene.subswaths) {
        // Half the burst duration. Example: 1500 lines x 0.002 s gives 1.5 s.
        const double half = s.linesPerBurst * s.azimuthTimeInterval * 0.5;
        // firstValidSample indexes the reference column, so it must lie inside the sample range.
        if (s.firstValidSample < 0 || s.firstValidSample >= s.samplesPerBurst)
            throw ProcError(strfmt("first valid sample %d lies outside the %d samples of the bursts \n",
                                   s.firstValidSample, s.samplesPerBurst));
        const std::size_t s0 = static_cast<std::size_t>(s.firstValidSample);
        const std::size_t bursts = static_cast<std::size_t>(s.burstCount);
        const std::size_t samples = static_cast<std::size_t>(s.samplesPerBurst);
        ListArray<double> reference = ListArray<double>::create(bursts, samples);
        for (std::size_t b = 0; b < bursts; ++b) {
            // Makes the reference exactly `half` at the first valid sample. Other samples shift by
            // the difference of their dc/fm ratio. Example: the ratio is -0.025 at s0 and -0.03 at
            // k, so the reference at k is 1.505 s.
            const double base = s.dopplerCentroid[b][s0] / s.fmRate[b][s0] + half;
            for (std::size_t k = 0; k < samples; ++k)
                reference[b][k] = base - s.dopplerCentroid[b][k] / s.fmRate[b][k];
        }
        s.derampReference = reference;
    }
    return true;
}
