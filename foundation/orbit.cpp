/*
 * Builds an orbit from a list of state vectors and evaluates position, velocity and acceleration
 * at any time by the scheme the interpolation code selects. initialize validates the lists, copies
 * them into the time/x/y/z columns and the Vec3 arrays, sets the regular grid t0/dt and resolves
 * the automatic degree. For spline and polynomial codes it then calls fit, which fills coefX/Y/Z;
 * Hermite and Lagrange read positions and velocities directly. Any failure resets the object
 * through clear, keeping only the reason, so later evaluations throw through requireData.
 * merge_state_vectors uses such an orbit per further list to fill a 10 s grid.
 */
#include "foundation/orbit.h"

#include <algorithm>
#include <cmath>

#include "foundation/matrix_ops.h"
#include "foundation/proc_error.h"

namespace {

// Geocentric gravitational constant used for the point-mass acceleration, m^3/s^2.
constexpr double kGM = 3.986005e14;
// Unit of the normalised polynomial time, s.
constexpr double kPolyTimeUnit = 10.0;
// Nodes of the local Lagrange interpolation.
constexpr int kLagrangeNodes = 8;

// Copies the first n entries of v; initialize checks beforehand that every list holds at least n.
matrix<real8> column(const std::vector<double>& v, int n)
{
    matrix<real8> c(static_cast<std::uint32_t>(n), 1);
    for (int i = 0; i < n; ++i) c[i][0] = v[i];
    return c;
}

// The least-squares fit; throws ProcError with the reason on any failure.
matrix<real8> polyfit_or_throw(const matrix<real8>& time, const matrix<real8>& values, int degree)
{
    if (time.pixels() != 1 || values.pixels() != 1) throw ProcError("code 902: polyfit: wrong input.");
    if (time.lines() != values.lines()) throw ProcError("code 902: polyfit: require same size vectors.");
    if (degree < 0) throw ProcError("degree of polynomial < 0");
    const std::uint32_t n = time.lines();
    // np is the number of unknown coefficients; fewer samples than unknowns would leave the normal
    // equations singular.
    const std::uint32_t np = static_cast<std::uint32_t>(degree) + 1;
    if (n < np) throw ProcError("polyfit: Number of points is smaller than parameters solved for.");

    // Design matrix in normalised time: origin at the middle (upper middle) sample.
    const double origin = time[n / 2][0];
    // Columns hold u^0 .. u^degree. Example: times 0, 10, 20, 30, 40 give n = 5, origin time[2] =
    // 20 and u = -2, -1, 0, 1, 2; for n = 4 the origin is time[2].
    matrix<real8> A(n, np);
    for (std::uint32_t i = 0; i < n; ++i) {
        const double u = (time[i][0] - origin) / kPolyTimeUnit;
        double p = 1.0;
        for (std::uint32_t k = 0; k < np; ++k) {
            A[i][k] = p;
            p *= u;
        }
    }
    // Normal equations: solving N c = A^T values gives the least-squares coefficients.
    const matrix<real8> N = transpose_multiply(A, A);
    matrix<real8> r = transpose_multiply(A, values);

    // Factorised in a copy because N itself is still needed for the identity check below.
    matrix<real8> Q = N;
    if (!choles(Q)) throw ProcError("polyfit orbit interpolation instable!");
    // The coefficients overwrite r, which is what the function returns.
    choles_solve(Q, r);
    // choles_inverse fills only the lower triangle; the loop mirrors it so Q is the full symmetric
    // inverse used in the product below.
    choles_inverse(Q);
    for (std::uint32_t i = 0; i < np; ++i)
        for (std::uint32_t j = 0; j < i; ++j) Q[j][i] = Q[i][j];

    // N * N^-1 must give the identity: guards against an ill-conditioned system.
    double maxdev = 0.0;
    // maxdev is the largest element of |N Q - I|; the negated comparison also rejects a NaN
    // result.
    for (std::uint32_t i = 0; i < np; ++i) {
        for (std::uint32_t j = 0; j < np; ++j) {
            double s = 0.0;
            for (std::uint32_t k = 0; k < np; ++k) s += N[i][k] * Q[k][j];
            if (i == j) s -= 1.0;
            maxdev = std::max(maxdev, std::fabs(s));
        }
    }
    if (!(maxdev <= 1e-6)) throw ProcError("polyfit orbit interpolation instable!");

    // Each step must match the first within 1 ms; this runs after the fit, so a successful fit is
    // still discarded for uneven times.
    if (n > 1) {
        const double step = time[1][0] - time[0][0];
        for (std::uint32_t i = 0; i + 1 < n; ++i)
            if (std::fabs((time[i + 1][0] - time[i][0]) - step) > 0.001)
                throw ProcError("Orbit: data does not have equidistant time interval?");
    }
    return r;
}

// Forward sweep of the tridiagonal system for the spline's second derivatives: y2 temporarily
// holds the elimination factors and u the reduced right-hand sides.
matrix<real8> splineinterpol_or_throw(const matrix<real8>& time, const matrix<real8>& values)
{
    if (time.pixels() != 1 || values.pixels() != 1) throw ProcError("code 901: splineinterpol: wrong input.");
    if (time.lines() != values.lines()) throw ProcError("code 901: splineinterpol: require same size vectors.");
    const std::uint32_t n = time.lines();
    matrix<real8> y2(n, 1);
    std::vector<double> u(n, 0.0);
    for (std::uint32_t j = 1; j + 1 < n; ++j) {
        const double tm = time[j - 1][0], tj = time[j][0], tp = time[j + 1][0];
        const double sig = (tj - tm) / (tp - tm);
        const double p = sig * y2[j - 1][0] + 2.0;
        y2[j][0] = (sig - 1.0) / p;
        const double slopes =
            (values[j + 1][0] - values[j][0]) / (tp - tj) - (values[j][0] - values[j - 1][0]) / (tj - tm);
        u[j] = (6.0 * slopes / (tp - tm) - sig * u[j - 1]) / p;
    }
    // Zero second derivative at the last node is the natural end condition that seeds the back
    // substitution.
    if (n > 0) y2[n - 1][0] = 0.0;
    // Back substitution from n-2 down to 0; the n > 1 guard keeps the unsigned k from wrapping
    // when n is 0 or 1.
    for (std::uint32_t k = n - 1; n > 1 && k-- > 0;) y2[k][0] = y2[k][0] * y2[k + 1][0] + u[k];
    return y2;
}

// Lagrange weights of m nodes at 0, 1, ..., m-1 for the point s (same unit), m <= 8:
// w_j = prod_{i != j} (s - i) / prod_{i != j} (j - i), the numerators from prefix and
// suffix products so that the per-pixel orbit evaluation stays O(m).
void lagrangeWeights(double s, int m, double* w)
{
    // prod_{i != j} (j - i) = (-1)^(m-1-j) j! (m-1-j)!
    static constexpr double kFactorial[kLagrangeNodes] = {1, 1, 2, 6, 24, 120, 720, 5040};
    // prefix[i] is the product of (s - k) for k < i and suffix[i] for k >= i, so prefix[j] *
    // suffix[j+1] skips exactly factor j. The arrays require m <= 8.
    double prefix[kLagrangeNodes + 1], suffix[kLagrangeNodes + 1];
    prefix[0] = 1.0;
    for (int i = 0; i < m; ++i) prefix[i + 1] = prefix[i] * (s - i);
    suffix[m] = 1.0;
    for (int i = m - 1; i >= 0; --i) suffix[i] = suffix[i + 1] * (s - i);
    for (int j = 0; j < m; ++j) {
        const double den = kFactorial[j] * kFactorial[m - 1 - j];
        // Example m = 2, s = 0.25: suffix[1] = -0.75, so w0 = -1 * 1 * -0.75 / 1 = 0.75 and w1 =
        // 0.25 * 1 / 1 = 0.25; the weights sum to 1.
        w[j] = ((m - 1 - j) % 2 ? -1.0 : 1.0) * prefix[j] * suffix[j + 1] / den;
    }
}

// Weighted sum of count consecutive nodes starting at index first; w[j] belongs to nodes[first +
// j].
Vec3 combine(const std::vector<Vec3>& nodes, const double* w, int first, int count)
{
    Vec3 r;
    for (int j = 0; j < count; ++j) {
        const Vec3& p = nodes[first + j];
        r.x += w[j] * p.x;
        r.y += w[j] * p.y;
        r.z += w[j] * p.z;
    }
    return r;
}

// Line i of three coordinate columns.
Vec3 row(const matrix<real8>& cx, const matrix<real8>& cy, const matrix<real8>& cz, unsigned i)
{
    return {cx[i][0], cy[i][0], cz[i][0]};
}

// Acceleration of magnitude GM / r^2 pointing from P towards the origin.
Vec3 pointMassGravity(const Vec3& P)
{
    const double r = norm(P);
    return (-kGM / (r * r * r)) * P;
}

} // namespace

// The reason is dropped: callers only see an empty matrix.
matrix<real8> polyfit(const matrix<real8>& time, const matrix<real8>& values, int degree)
{
    try {
        return polyfit_or_throw(time, values, degree);
    } catch (const ProcError&) {
        return matrix<real8>();
    }
}

matrix<real8> splineinterpol(const matrix<real8>& time, const matrix<real8>& values)
{
    try {
        return splineinterpol_or_throw(time, values);
    } catch (const ProcError&) {
        return matrix<real8>();
    }
}

// a becomes the first node with times[a] >= t (n when t is past the end), so times must be
// ascending.
double lagrange_interpolate(const double* times, const double* values, int n, double t)
{
    if (n <= 0) return 0.0;
    if (n == 1) return values[0];
    if (n == 2) return values[0] + (values[1] - values[0]) * (t - times[0]) / (times[1] - times[0]);
    int a = 0;
    while (a < n && t > times[a]) ++a;
    // The window [a-4, a+3] is clipped, not slid, at the ends. Example n = 10, t between times[5]
    // and times[6]: a = 6, nodes 2..9; t before times[0] uses only nodes 0..3.
    const int first = std::max(0, a - 4);
    const int last = std::min(n - 1, a + 3);
    double sum = 0.0;
    for (int j = first; j <= last; ++j) {
        double w = 1.0;
        for (int i = first; i <= last; ++i)
            if (i != j) w *= (t - times[i]) / (times[j] - times[i]);
        sum += w * values[j];
    }
    return sum;
}

void Orbit::clear(const std::string& reason)
{
    *this = Orbit();
    failure = reason;
}

void Orbit::initialize(const OrbitStateVectors& sv, int code)
{
    // A reused Orbit keeps nothing from an earlier list, even if this one is rejected.
    clear("");
    const int n = sv.count;
    if (n < 2) {
        clear(strfmt("orbit: at least 2 state vectors are needed, got %d", n));
        return;
    }
    const size_t need = static_cast<size_t>(n);
    if (sv.time.size() < need || sv.x.size() < need || sv.y.size() < need || sv.z.size() < need ||
        sv.vx.size() < need || sv.vy.size() < need || sv.vz.size() < need) {
        clear(strfmt("orbit: the state-vector lists hold fewer than %d entries", n));
        return;
    }
    for (int i = 0; i + 1 < n; ++i) {
        // Also rejects NaN times.
        if (!(sv.time[i + 1] - sv.time[i] >= 1e-13)) {
            clear("orbit time axis: require distinct, time sorted data");
            return;
        }
    }

    numberOfPoints = n;
    time = column(sv.time, n);
    x = column(sv.x, n);
    y = column(sv.y, n);
    z = column(sv.z, n);
    positions.resize(need);
    velocities.resize(need);
    for (int i = 0; i < n; ++i) {
        positions[i] = {sv.x[i], sv.y[i], sv.z[i]};
        velocities[i] = {sv.vx[i], sv.vy[i], sv.vz[i]};
    }
    // Hermite and Lagrange place node k at t0 + k * dt, not at time[k], so they assume an evenly
    // spaced list.
    t0 = sv.time[0];
    dt = (sv.time[n - 1] - sv.time[0]) / (n - 1);

    if (code == kOrbitAutoPolynomial) {
        // Example: n = 10 gives degree 5, n = 5 gives 3; five vectors 480 s apart give 4, a
        // polynomial through every point.
        code = n > 6 ? 5 : n - 2;
        // Orbit lists with ~480 s spacing hold few, widely spaced vectors: interpolate them.
        const double first = sv.time[1] - sv.time[0];
        if (first > 479.9 && first < 481.1) code = n - 1;
    }
    interpolation = static_cast<short>(code);
    // These schemes need no fitted coefficients.
    if (code == kOrbitHermite || code == kOrbitLagrange) return;
    if (!fit()) {
        // Copied first: clear takes a reference, and passing the member itself would hand it a
        // string that the reset to a default Orbit overwrites.
        const std::string reason = failure;
        clear(reason);
    }
}

bool Orbit::fit()
{
    try {
        if (interpolation == kOrbitSpline) {
            coefX = splineinterpol_or_throw(time, x);
            coefY = splineinterpol_or_throw(time, y);
            coefZ = splineinterpol_or_throw(time, z);
            return true;
        }
        // Only -11 and non-negative degrees are fitted here; -12 has already been resolved by
        // initialize.
        if (interpolation < 0) throw ProcError("degree of polynomial < 0");
        coefX = polyfit_or_throw(time, x, interpolation);
        coefY = polyfit_or_throw(time, y, interpolation);
        coefZ = polyfit_or_throw(time, z, interpolation);
        return true;
    } catch (const ProcError& e) {
        failure = e.what();
        return false;
    }
}

void Orbit::requireData() const
{
    // Every evaluation passes through here, so an orbit emptied by a failed set-up throws instead
    // of reading empty matrices.
    if (numberOfPoints == 0)
        throw ProcError("orbit: no usable state vectors" + (failure.empty() ? std::string() : ": " + failure));
}

// Binary search keeping time[lo] <= t < time[hi] inside the span. Example n = 5, t between time[2]
// and time[3]: mid 2 sets lo = 2, mid 3 sets hi = 3. Outside the span the first or last cell is
// returned; needs at least two points.
void Orbit::bracket(double t, unsigned& lo, unsigned& hi) const
{
    lo = 0;
    hi = static_cast<unsigned>(numberOfPoints - 1);
    while (hi - lo > 1) {
        const unsigned mid = (hi + lo) / 2;
        if (t < time[mid][0])
            hi = mid;
        else
            lo = mid;
    }
}

Orbit::SplineCell Orbit::splineCell(double t) const
{
    SplineCell c;
    bracket(t, c.lo, c.hi);
    c.h = time[c.hi][0] - time[c.lo][0];
    // A is 1 at node lo and 0 at node hi; outside the span it leaves [0, 1], which extrapolates
    // the end cell's cubic.
    c.A = (time[c.hi][0] - t) / c.h;
    c.B = 1.0 - c.A;
    return c;
}

void Orbit::findInterval(double t)
{
    requireData();
    // The initial klo = khi = 0 is no bracket (the spline would divide by a zero step).
    if (khi == klo + 1 && khi < static_cast<unsigned>(numberOfPoints) && time[klo][0] <= t && t <= time[khi][0])
        return;
    bracket(t, klo, khi);
}

void Orbit::lagrangeWindow(double t, int& first, int& count) const
{
    count = std::min(kLagrangeNodes, numberOfPoints);
    // f is t's position on the grid in steps. Example dt = 10, t = t0 + 57, n = 20: f = 5.7, start
    // = 5 - 3 = 2, nodes 2..9, with t between nodes 5 and 6.
    const double f = (t - t0) / dt;
    // Four nodes on each side of t where possible; near and beyond the ends the window
    // slides inwards so that it always holds `count` state vectors.
    double start = std::floor(f) - (kLagrangeNodes / 2 - 1);
    start = std::max(0.0, std::min(start, static_cast<double>(numberOfPoints - count)));
    first = static_cast<int>(start);
}

namespace {

// Evaluates sum_j w_j * nodes[first + j] for the Lagrange weights at t.
Vec3 lagrangeCombine(const std::vector<Vec3>& nodes, double t, double t0, double dt, int first, int count)
{
    double w[kLagrangeNodes];
    // s is t measured in grid steps from the window's first node, matching the node positions 0 ..
    // count-1 that lagrangeWeights assumes.
    lagrangeWeights((t - (t0 + first * dt)) / dt, count, w);
    return combine(nodes, w, first, count);
}

// Hermite cell index and fraction; outside the span the first or last cell extrapolates.
void hermiteCell(double t, double t0, double dt, int n, int& k, double& s)
{
    // Clamped as a double first: a time far outside the span must not overflow the cast.
    const double kd = std::trunc((t - t0) / dt);
    k = static_cast<int>(std::max(0.0, std::min(kd, static_cast<double>(n - 2))));
    s = (t - (t0 + k * dt)) / dt;
}

// Derivatives of the polynomial sum_k c_k u^k in u: order 0, 1 or 2.
double polyDerivative(double u, const matrix<real8>& c, int order)
{
    const int n = static_cast<int>(c.lines());
    double r = 0.0;
    // Horner on the differentiated coefficients k(k-1)...c_k. Example order 1, c = [c0, c1, c2]: r
    // = 2 c2, then 2 c2 u + c1. With no more than order coefficients the result is 0.
    for (int k = n - 1; k >= order; --k) {
        double f = 1.0;
        for (int m = 0; m < order; ++m) f *= (k - m);
        r = r * u + f * c[k][0];
    }
    return r;
}

} // namespace

Vec3 Orbit::position(double t) const
{
    requireData();
    switch (interpolation) {
    case kOrbitSpline: {
        const SplineCell c = splineCell(t);
        // Cubic spline: A y_lo + B y_hi + ((A^3 - A) y2_lo + (B^3 - B) y2_hi) h^2 / 6.
        const double ca = (c.A * c.A * c.A - c.A) * c.h * c.h / 6.0;
        const double cb = (c.B * c.B * c.B - c.B) * c.h * c.h / 6.0;
        return c.A * positions[c.lo] + c.B * positions[c.hi] + ca * row(coefX, coefY, coefZ, c.lo) +
               cb * row(coefX, coefY, coefZ, c.hi);
    }
    case kOrbitHermite: {
        int k;
        double s;
        hermiteCell(t, t0, dt, numberOfPoints, k, s);
        const double s2 = s * s, s3 = s2 * s;
        // Hermite basis in s; the velocities are multiplied by dt because s counts grid steps, not
        // seconds.
        return (2 * s3 - 3 * s2 + 1) * positions[k] + ((s3 - 2 * s2 + s) * dt) * velocities[k] +
               (-2 * s3 + 3 * s2) * positions[k + 1] + ((s3 - s2) * dt) * velocities[k + 1];
    }
    case kOrbitLagrange: {
        int first, count;
        lagrangeWindow(t, first, count);
        return lagrangeCombine(positions, t, t0, dt, first, count);
    }
    default: {
        // The same origin time[n/2] and 10 s unit as polyfit, so u matches the fitted
        // coefficients.
        const double u = (t - time[numberOfPoints / 2][0]) / kPolyTimeUnit;
        if (coefY.size() != coefX.size() || coefZ.size() != coefX.size())
            return {polyval(u, coefX), polyval(u, coefY), polyval(u, coefZ)};
        // polyval's Horner steps, the three coordinates side by side.
        const real8 *cx = coefX.data(), *cy = coefY.data(), *cz = coefZ.data();
        double px = 0, py = 0, pz = 0;
        for (int k = static_cast<int>(coefX.size()) - 1; k >= 0; --k)
            px = px * u + cx[k], py = py * u + cy[k], pz = pz * u + cz[k];
        return {px, py, pz};
    }
    }
}

Vec3 Orbit::velocity(double t) const
{
    requireData();
    switch (interpolation) {
    case kOrbitSpline: {
        const SplineCell c = splineCell(t);
        // Time derivative of the spline formula: dA/dt = -1/h and dB/dt = 1/h.
        const double ca = (1.0 - 3.0 * c.A * c.A) * c.h / 6.0;
        const double cb = (3.0 * c.B * c.B - 1.0) * c.h / 6.0;
        return (1.0 / c.h) * (positions[c.hi] - positions[c.lo]) + ca * row(coefX, coefY, coefZ, c.lo) +
               cb * row(coefX, coefY, coefZ, c.hi);
    }
    case kOrbitHermite: {
        int k;
        double s;
        hermiteCell(t, t0, dt, numberOfPoints, k, s);
        const double s2 = s * s;
        // Derivatives of the Hermite basis in s, divided by dt by the chain rule.
        return (1.0 / dt) * ((6 * s2 - 6 * s) * positions[k] + ((3 * s2 - 4 * s + 1) * dt) * velocities[k] +
                             (6 * s - 6 * s2) * positions[k + 1] + ((3 * s2 - 2 * s) * dt) * velocities[k + 1]);
    }
    case kOrbitLagrange: {
        int first, count;
        lagrangeWindow(t, first, count);
        // Interpolates the listed velocities with the same weights rather than differentiating the
        // positions.
        return lagrangeCombine(velocities, t, t0, dt, first, count);
    }
    default: {
        const double u = (t - time[numberOfPoints / 2][0]) / kPolyTimeUnit;
        // Dividing by 10 converts d/du into d/dt, since u = (t - origin) / 10.
        return (1.0 / kPolyTimeUnit) *
               Vec3{polyDerivative(u, coefX, 1), polyDerivative(u, coefY, 1), polyDerivative(u, coefZ, 1)};
    }
    }
}

Vec3 Orbit::acceleration(double t) const
{
    requireData();
    switch (interpolation) {
    case kOrbitSpline: {
        const SplineCell c = splineCell(t);
        // The spline's second derivative is linear between nodes.
        return c.A * row(coefX, coefY, coefZ, c.lo) + c.B * row(coefX, coefY, coefZ, c.hi);
    }
    case kOrbitHermite:
    case kOrbitLagrange:
        // These schemes carry no second derivative, so acceleration is taken as point-mass gravity
        // at the interpolated position.
        return pointMassGravity(position(t));
    default: {
        const double u = (t - time[numberOfPoints / 2][0]) / kPolyTimeUnit;
        return (1.0 / (kPolyTimeUnit * kPolyTimeUnit)) *
               Vec3{polyDerivative(u, coefX, 2), polyDerivative(u, coefY, 2), polyDerivative(u, coefZ, 2)};
    }
    }
}

void Orbit::evaluate(double t, Vec3& pos, Vec3& vel, Vec3& acc) const
{
    // Only polynomial codes with equally long coefficient lists take the one-pass path; any other
    // case falls through to the per-quantity evaluations below.
    if (interpolation >= 0 && coefY.size() == coefX.size() && coefZ.size() == coefX.size()) {
        // The polynomials and their two derivatives in one pass over the coefficients,
        // each by the same Horner steps as position, velocity and acceleration.
        requireData();
        const double u = (t - time[numberOfPoints / 2][0]) / kPolyTimeUnit;
        const real8 *cx = coefX.data(), *cy = coefY.data(), *cz = coefZ.data();
        double px = 0, py = 0, pz = 0, vx = 0, vy = 0, vz = 0, ax = 0, ay = 0, az = 0;
        int k = static_cast<int>(coefX.size()) - 1;
        // Example degree 2: k = 2 sets p = c2, v = 2 c2, a = 2 c2; k = 1 gives v = 2 c2 u + c1; k
        // = 0 completes p. No coefficients leave all three at zero.
        for (; k >= 2; --k) {
            const double f1 = k, f2 = f1 * (k - 1);
            px = px * u + cx[k], py = py * u + cy[k], pz = pz * u + cz[k];
            vx = vx * u + f1 * cx[k], vy = vy * u + f1 * cy[k], vz = vz * u + f1 * cz[k];
            ax = ax * u + f2 * cx[k], ay = ay * u + f2 * cy[k], az = az * u + f2 * cz[k];
        }
        if (k == 1) {
            px = px * u + cx[1], py = py * u + cy[1], pz = pz * u + cz[1];
            vx = vx * u + cx[1], vy = vy * u + cy[1], vz = vz * u + cz[1];
            --k;
        }
        if (k == 0) px = px * u + cx[0], py = py * u + cy[0], pz = pz * u + cz[0];
        pos = {px, py, pz};
        vel = (1.0 / kPolyTimeUnit) * Vec3{vx, vy, vz};
        acc = (1.0 / (kPolyTimeUnit * kPolyTimeUnit)) * Vec3{ax, ay, az};
        return;
    }
    // Spline and Hermite share nothing between the three quantities.
    if (interpolation != kOrbitLagrange) {
        pos = position(t);
        vel = velocity(t);
        acc = acceleration(t);
        return;
    }
    requireData();
    int first, count;
    lagrangeWindow(t, first, count);
    double w[kLagrangeNodes];
    // One weight set serves both positions and velocities, as the window and s are the same for
    // both.
    lagrangeWeights((t - (t0 + first * dt)) / dt, count, w);
    pos = combine(positions, w, first, count);
    vel = combine(velocities, w, first, count);
    acc = pointMassGravity(pos);
}

namespace {

// Keeps the seven lists and count in step.
void append_state_vector(OrbitStateVectors& sv, double t, const Vec3& p, const Vec3& v)
{
    sv.time.push_back(t);
    sv.x.push_back(p.x), sv.y.push_back(p.y), sv.z.push_back(p.z);
    sv.vx.push_back(v.x), sv.vy.push_back(v.y), sv.vz.push_back(v.z);
    ++sv.count;
}

} // namespace

OrbitStateVectors merge_state_vectors(const std::vector<OrbitStateVectors>& lists)
{
    constexpr double kGridStep = 10.0;       // s between state vectors
    constexpr double kSecondsPerDay = 86400.0;
    constexpr double kAfterMidnight = -1000.0; // a vector this far before the last is of the next day
    if (lists.empty() || lists[0].count <= 0) throw ProcError("merge_state_vectors: no state vectors to merge");
    // The first list is taken as it is and fixes the time grid.
    OrbitStateVectors merged = lists[0];
    for (size_t p = 1; p < lists.size(); ++p) {
        const OrbitStateVectors& sv = lists[p];
        Orbit orbit;
        // Fitted only to interpolate vectors that do not land on the grid; initialize needs two or
        // more vectors, so secondToLast is valid.
        orbit.initialize(sv, kOrbitLagrange);
        if (orbit.empty())
            throw_proc_error("can not fit the state vectors of product %zu: %s", p + 1, orbit.failureReason().c_str());
        const double secondToLast = sv.time[static_cast<size_t>(sv.count) - 2];
        for (int k = 0; k < sv.count; ++k) {
            const double t = sv.time[k];
            const double last = merged.time.back();
            // Example last = 86390, t = 5: t - last < -1000, so tw = 86405; the step is 15, not
            // 10, and tt = 86400 - 86405 + 5 = 0, the grid time in the product's own seconds.
            const double tw = t - last < kAfterMidnight ? t + kSecondsPerDay : t;
            if (!(tw - last > 0)) continue;
            // Exact comparison: only a vector landing exactly on the grid is copied.
            if (tw - last == kGridStep) {
                append_state_vector(merged, last + kGridStep, {sv.x[k], sv.y[k], sv.z[k]},
                                    {sv.vx[k], sv.vy[k], sv.vz[k]});
                continue;
            }
            // last + 10 in the product's own time of day.
            const double tt = (last + kGridStep) - tw + t;
            // Interpolation times must lie before the product's second-to-last vector.
            if (!(tt < secondToLast)) continue;
            append_state_vector(merged, last + kGridStep, orbit.position(tt), orbit.velocity(tt));
        }
    }
    return merged;
}
