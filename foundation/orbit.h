#pragma once
// Satellite orbit from a list of state vectors.
//
// Frame: Earth-centred, Earth-fixed (WGS84), metres and metres per second. Times are
// seconds of the product's reference day (as the product and orbit readers give them);
// every evaluation takes a time in the same seconds.
//
// Interpolation codes (the integer codes are those the rest of the system passes):
//   >= 0  least-squares polynomial of that degree per coordinate, in the normalised
//         time u = (t - time[n/2]) / 10 s
//   -11   natural cubic spline through the positions
//   -12   automatic polynomial degree: 5 for more than 6 state vectors, else n - 2;
//         n - 1 when the state vectors are about 480 s apart
//   -13   cubic Hermite between two consecutive state vectors (positions, velocities)
//   -14   local Lagrange interpolation over 8 state vectors on the regular time grid
//
// Set-up never throws: a list that cannot be fitted leaves the orbit empty
// (numberOfPoints 0) and failureReason() says why. Evaluating an empty orbit throws
// ProcError. Evaluation is const and keeps no state, so one Orbit may be shared by
// any number of threads once it is set up.
#include <string>
#include <utility>
#include <vector>

#include "foundation/ellipsoid.h"
#include "foundation/matrix.h"

// A list of orbit state vectors: times (seconds of day), positions (m), velocities (m/s).
struct OrbitStateVectors {
    int count = 0;
    std::vector<double> time;
    std::vector<double> x, y, z;
    std::vector<double> vx, vy, vz;
};

// Named interpolation codes.
constexpr short kOrbitSpline = -11;
constexpr short kOrbitAutoPolynomial = -12;
constexpr short kOrbitHermite = -13;
constexpr short kOrbitLagrange = -14;

class Orbit {
public:
    Orbit() = default;
    Orbit(const Orbit&) = default;
    Orbit(Orbit&&) = default;
    Orbit& operator=(Orbit&&) = default;
    // Copy-and-swap: matrix's own copy assignment keeps the target's block when the
    // source is empty, which would leave stale coefficients behind.
    Orbit& operator=(const Orbit& other)
    {
        if (this != &other) {
            Orbit copy(other);
            *this = std::move(copy);
        }
        return *this;
    }

    // Copies the state vectors and prepares the interpolation chosen by `code`.
    // On failure the orbit is empty and failureReason() holds the reason.
    void initialize(const OrbitStateVectors& stateVectors, int code);

    // For code -11: spline second derivatives into coefX/Y/Z; for codes >= 0: the
    // polynomial coefficients. Other negative codes fail. Returns false on failure.
    bool fit();

    // Position (m), velocity (m/s) and acceleration (m/s^2) at time t (seconds of day).
    // Times outside the state vectors' span are extrapolated by the same formula.
    // Throw ProcError when the orbit is empty.
    Vec3 position(double t) const;
    Vec3 velocity(double t) const;
    Vec3 acceleration(double t) const;
    // The three above at one time, sharing the interpolation weights (the
    // zero-Doppler iteration needs all three at every step).
    void evaluate(double t, Vec3& position, Vec3& velocity, Vec3& acceleration) const;

    // Moves klo/khi to the state vectors bracketing t (binary search unless the
    // current bracket already holds t). The evaluations above do not need it.
    void findInterval(double t);

    bool empty() const { return numberOfPoints == 0; }
    const std::string& failureReason() const { return failure; }

    short interpolation = 0;
    int numberOfPoints = 0;
    unsigned klo = 0, khi = 0;
    matrix<real8> time, x, y, z;         // numberOfPoints x 1
    matrix<real8> coefX, coefY, coefZ;   // polynomial coefficients (lowest power first) or spline y''
    double t0 = 0.0;                     // time of the first state vector
    double dt = 0.0;                     // mean state-vector spacing
    std::vector<Vec3> positions;
    std::vector<Vec3> velocities;

private:
    void clear(const std::string& reason);
    void requireData() const;
    // Bracket of t for the spline, without touching klo/khi.
    void bracket(double t, unsigned& lo, unsigned& hi) const;
    // The spline cell [lo, hi] around t: its step h and the weights A of node lo and
    // B = 1 - A of node hi.
    struct SplineCell {
        unsigned lo, hi;
        double h, A, B;
    };
    SplineCell splineCell(double t) const;
    // First node and node count of the Lagrange window for t.
    void lagrangeWindow(double t, int& first, int& count) const;
    int degree() const { return static_cast<int>(coefX.lines()) - 1; }

    std::string failure;
};

// The state vectors of consecutive products of one date (slices) as one list on the
// 10 s grid of the first product. The result starts as a copy of lists[0]; each
// further list is fitted with kOrbitLagrange and walked in order: with `last` the
// time of the result's last vector, a vector at t (t + 86400 when t - last < -1000,
// a product after midnight) that lies exactly 10 s after `last` is appended as it is,
// one that lies less or more than 10 s after it gives a vector at last + 10
// interpolated in that product's orbit, provided that time is earlier than the
// product's second-to-last vector; vectors at or before `last` are skipped. So the
// appended times step by exactly 10 s, and at most one vector is appended per vector
// walked. Throws ProcError when there is no list, the first is empty, or a further
// list cannot be fitted (naming its number, from 1).
OrbitStateVectors merge_state_vectors(const std::vector<OrbitStateVectors>& lists);

// Least-squares polynomial of `degree` through (time, values), both n x 1, in the
// normalised time u = (time - time[n/2]) / 10. Returns the degree + 1 coefficients
// (lowest power first), or an empty matrix when the input is unusable (shape, too few
// points, unstable normal equations, unevenly spaced times).
matrix<real8> polyfit(const matrix<real8>& time, const matrix<real8>& values, int degree);

// Second derivatives of the natural cubic spline through (time, values), both n x 1.
// Returns an empty matrix when the input shapes do not match.
matrix<real8> splineinterpol(const matrix<real8>& time, const matrix<real8>& values);

// Lagrange interpolation at t over the (at most 8) nodes of `times` nearest to t
// (4 before, up to 4 after the first node at or after t). n <= 0 gives 0, n = 1 the
// only value, n = 2 the line through both points.
double lagrange_interpolate(const double* times, const double* values, int n, double t);
