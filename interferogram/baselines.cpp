/*
 * Computes signed perpendicular baselines in two ways: per interferogram pair from the metadata in
 * the burst folders, and per acquisition against one reference from geometry records that were
 * already read. Both paths fit a polynomial orbit to each acquisition's state vectors, either with
 * fit_orbit or with the lambda in acquisition_baselines, and then call compute_bperp. That
 * function places the reference's scene centre on the ellipsoid, finds the other orbit's
 * zero-Doppler time for that point, and hands the three positions to baseline_geometry. For pairs,
 * the metadata is found by walking burstFolder/<date>/<subswath>/<burst> with first_subfolder, and
 * read_burst_folder then reads the metadata file of that folder.
 */
#include "interferogram/baselines.h"

#include <algorithm>
#include <cmath>

#include <QString>

#include "foundation/external_ui.h"
#include "foundation/files.h"
#include "foundation/proc_error.h"
#include "foundation/range_doppler.h"
#include "interferogram/meta_reader.h"

double angle_between(const Vec3& a, const Vec3& b) { return std::acos(dot(a, b) / (norm(a) * norm(b))); }

double compute_bperp(const BurstParams& ref, const BurstParams& sec, const Orbit& refOrbit, const Orbit& secOrbit)
{
    const Ellipsoid wgs84;
    // Time of the middle line: half the line count times the line interval after the first line's
    // time. For example, 1500 lines at 0.002 s give azimuthStart + 1.5 s.
    const double t = (ref.lines / 2) * ref.azimuthTimeInterval + ref.azimuthStart;
    const Vec3 S1 = refOrbit.position(t);
    Vec3 G;
    // G is projected through the reference geometry and orbit only, so r1 and r2 later refer to
    // the same ground point.
    lp2xyz(ref.lines / 2, ref.samples / 2, wgs84, ref, refOrbit, G, 0.0, 10, 1e-6);
    double tAzi = 0, tRange = 0;
    // `sec` and its orbit only seed the zero-Doppler search for G. The range time it returns is
    // not used.
    xyz2times(tAzi, tRange, sec, secOrbit, G, 10, 1e-10);
    // S2 is taken at its own zero-Doppler time of G, so S1 and S2 both see G broadside.
    const Vec3 S2 = secOrbit.position(tAzi);

    return baseline_geometry(S1, G, S2).Bperp;
}

BaselineGeometry baseline_geometry(const Vec3& M, const Vec3& X, const Vec3& S)
{
    BaselineGeometry g;
    g.B = norm(M - S);
    // Positive when the other position is closer to X than the reference is.
    g.Bpar = norm(X - M) - norm(X - S);
    // The angle between M's radial direction and the ground-to-satellite line, which equals the
    // off-nadir angle at M.
    g.lookAngle = angle_between(M, M - X);
    const double D = g.B * g.B - g.Bpar * g.Bpar;
    // By the triangle inequality |Bpar| <= B, so D < 0 can only come from rounding. B, Bpar and
    // lookAngle stay filled, and Bperp keeps its default of 0.
    if (D < 0) return g;
    // Compares the two lines of sight against M's vertical. For example, a lookAngle of 0.60 rad
    // against 0.59 rad for S gives +sqrt(D).
    g.Bperp = g.lookAngle > angle_between(M, S - X) ? std::sqrt(D) : -std::sqrt(D);
    return g;
}

namespace {

// Keeps the raw state vectors rather than a fitted orbit, so the primary's given vectors and the
// vectors read from disk go through the same fit_orbit.
struct Acquisition {
    BurstParams params;
    OrbitStateVectors orbit;
};

// The first sub-folder (name order) of `folder`; throws naming the date when there is none.
std::string first_subfolder(const std::string& folder, int date)
{
    std::vector<std::string> paths;
    list_folder_paths(folder, paths);
    if (paths.empty()) throw ProcError(strfmt("no burst products of date %d in %s \n", date, folder.c_str()));
    return paths.front();
}

Acquisition read_burst_folder(const std::string& burstFolder, int date, const SettledCommitLog& log)
{
    // find_meta_file gets the log, and an empty result means the folder holds no .meta file.
    const std::string meta = find_meta_file(burstFolder, log);
    if (meta.empty())
        throw ProcError(strfmt("no metadata file (.meta) of date %d in %s \n", date, burstFolder.c_str()));
    Acquisition a;
    read_meta_params(meta, a.params);
    read_meta_orbit(meta, a.orbit);
    return a;
}

Orbit fit_orbit(const OrbitStateVectors& sv, int date)
{
    Orbit orbit;
    // orbit.empty() after initialize marks a failed fit, and failureReason() says why.
    orbit.initialize(sv, kOrbitAutoPolynomial);
    if (orbit.empty())
        throw ProcError(strfmt("the orbit of date %d cannot be fitted (%d state vectors): %s \n", date, sv.count,
                               orbit.failureReason().c_str()));
    return orbit;
}

} // namespace

void read_date_geometry(const std::string& burstFolder, int date, BurstParams& params, OrbitStateVectors& orbit,
                        const SettledCommitLog& log)
{
    const std::string dateFolder = burstFolder + "/" + std::to_string(date);
    // Two hops: date folder to its first subswath folder, then to that subswath's first burst
    // folder.
    Acquisition a = read_burst_folder(first_subfolder(first_subfolder(dateFolder, date), date), date, log);
    params = a.params;
    orbit = std::move(a.orbit);
}

std::vector<float> compute_pair_baselines(const BurstParams& primaryParams, const OrbitStateVectors& primaryOrbit,
                                          const std::string& burstFolder, int primaryDate,
                                          const std::vector<IntfPair>& pairs, const SettledCommitLog& log)
{
    std::vector<float> out;
    out.reserve(pairs.size());
    for (const IntfPair& pair : pairs) {
        // The pair's own first date is the reference, so that the baseline has the sign of
        // the pair's phase, date1 x conj(date2), whichever side the primary is on.
        Acquisition ref, other;
        const int refDate = pair.date1, otherDate = pair.date2;
        // With the primary in the pair, its geometry comes from the caller and only the other date
        // is read from disk.
        if (refDate == primaryDate || otherDate == primaryDate) {
            Acquisition& primary = refDate == primaryDate ? ref : other;
            Acquisition& secondary = refDate == primaryDate ? other : ref;
            primary.params = primaryParams;
            primary.orbit = primaryOrbit;
            read_date_geometry(burstFolder, refDate == primaryDate ? otherDate : refDate, secondary.params,
                               secondary.orbit, log);
        } else {
            // Neither date is the primary, so the code looks for one burst folder name that both
            // dates hold under the same subswath. The two metadata files then describe the same
            // burst area.
            const std::string folder1 = burstFolder + "/" + std::to_string(refDate);
            const std::string folder2 = burstFolder + "/" + std::to_string(otherDate);
            std::vector<std::string> subswaths;
            list_folder_names(folder1, subswaths);
            std::string common1, common2;
            // The subswaths come from folder1 only. A subswath missing under folder2 leaves names2
            // empty and is skipped.
            for (const std::string& sw : subswaths) {
                std::vector<std::string> names1, names2;
                list_folder_names(folder1 + "/" + sw, names1);
                list_folder_names(folder2 + "/" + sw, names2);
                const auto hit = std::find_if(names1.begin(), names1.end(), [&](const std::string& n) {
                    return std::find(names2.begin(), names2.end(), n) != names2.end();
                });
                if (hit == names1.end()) continue;
                common1 = folder1 + "/" + sw + "/" + *hit;
                common2 = folder2 + "/" + sw + "/" + *hit;
                break;
            }
            if (common1.empty())
                throw ProcError(strfmt("dates %d and %d have no burst product in common under %s \n", refDate, otherDate,
                                       burstFolder.c_str()));
            ref = read_burst_folder(common1, refDate, log);
            other = read_burst_folder(common2, otherDate, log);
        }
        // Orbits are refitted for every pair, the primary's included, and a fit failure names the
        // date.
        const Orbit refOrbit = fit_orbit(ref.orbit, refDate);
        const Orbit otherOrbit = fit_orbit(other.orbit, otherDate);
        // Each baseline is narrowed to float.
        out.push_back(static_cast<float>(compute_bperp(ref.params, other.params, refOrbit, otherOrbit)));
    }
    return out;
}

std::vector<double> acquisition_baselines(const std::vector<AcquisitionGeometry>& records, int index, ExternalUI* hub)
{
    if (index < 0 || index >= static_cast<int>(records.size()))
        throw ProcError("The reference acquisition is not in the list.");
    // Fits the same way as fit_orbit, but the error names the record's sensing time instead of a
    // date.
    const auto fitted = [](const AcquisitionGeometry& record) {
        Orbit orbit;
        orbit.initialize(record.stateVectors, kOrbitAutoPolynomial);
        if (orbit.empty())
            throw ProcError("The orbit of " + record.sensingTime + " cannot be fitted: " + orbit.failureReason());
        return orbit;
    };
    const AcquisitionGeometry& ref = records[static_cast<size_t>(index)];
    const Orbit refOrbit = fitted(ref);
    std::vector<double> out;
    out.reserve(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        const AcquisitionGeometry& rec = records[i];
        // The reference record is fitted again on its own turn, so a fit failure there throws the
        // same error a second time.
        const Orbit orbit = fitted(rec);
        const double b =
            static_cast<int>(i) == index ? 0.0 : compute_bperp(ref.geometry, rec.geometry, refOrbit, orbit);
        out.push_back(b);
        if (hub)
            emit hub->appendShowText(QString::fromStdString(rec.sensingTime) + " " + QString::number(b, 'g', 6));
    }
    return out;
}
