#pragma once
// sin and cos of a phase together, for per-sample rotations of whole bursts (deramp,
// reramp, geometric phase), where the C library's sin/cos would dominate the run time.
#include <cmath>

namespace coreg_detail {

// x = n pi/2 + r with |r| <= pi/4: pi/2 is split into a 33-bit head (n * head is
// exact for |n| < 2^20) and a tail; sin r and cos r are the minimax polynomials of
// fdlibm's __kernel_sin/__kernel_cos (Sun Microsystems, 1993), error < 2^-58 on
// |r| <= pi/4.
constexpr double kHalfPiHead = 1.57079632673412561417e+00; // first 33 bits of pi/2
constexpr double kHalfPiTail = 6.07710050650619224932e-11; // pi/2 - kHalfPiHead
// Coefficients of r^3, r^5, ... (sine) and of r^4, r^6, ... (cosine).
constexpr double kSinPoly[6] = { -1.66666666666666324348e-01, 8.33333333332248946124e-03,
    -1.98412698298579493134e-04, 2.75573137070700676789e-06, -2.50507602534068634195e-08,
    1.58969099521155010221e-10 };
constexpr double kCosPoly[6] = { 4.16666666666666019037e-02, -1.38888888888741095749e-03,
    2.48015872894767294178e-05, -2.75573143513906633035e-07, 2.08757232129817482790e-09,
    -1.13596475577881948265e-11 };

// Absolute error ~2e-16 for |x| < 1e6; larger phases use the library.
inline __attribute__((always_inline)) void sin_cos(double x, double& sn, double& cs)
{
    if (!(std::fabs(x) < 1e6)) {
        sn = std::sin(x);
        cs = std::cos(x);
        return;
    }
    const double t = x * 0.63661977236758134308;
    const long long q = static_cast<long long>(t + (t >= 0 ? 0.5 : -0.5));
    const double n = static_cast<double>(q);
    const double r = (x - n * kHalfPiHead) - n * kHalfPiTail;
    const double z = r * r;
    double ps = kSinPoly[5], pc = kCosPoly[5];
    for (int k = 4; k >= 0; --k) {
        ps = ps * z + kSinPoly[k];
        pc = pc * z + kCosPoly[k];
    }
    const double sr = r + r * z * ps;
    const double cr = 1.0 - 0.5 * z + z * z * pc;
    // Quadrant q mod 4 without a branch (the phase of neighbouring samples jumps
    // between quadrants unpredictably): odd quadrants swap sin and cos; sin is negated
    // in quadrants 2 and 3, cos in quadrants 1 and 2.
    const bool swap = (q & 1) != 0;
    const double sSign = (q & 2) ? -1.0 : 1.0;
    const double cSign = ((q + 1) & 2) ? -1.0 : 1.0;
    sn = sSign * (swap ? cr : sr);
    cs = cSign * (swap ? sr : cr);
}

// Several phases at once (V: a GCC vector of doubles, 4 or 8 lanes), with the
// reduction and polynomials of sin_cos in vector arithmetic (the caller's target
// decides the instructions). The quadrant is rounded half to even by adding 1.5 * 2^52
// (sin_cos rounds half away from zero; either is a valid reduction). Only for |x| < 1e6
// (the caller checks and uses sin_cos otherwise).
using v4d = double __attribute__((vector_size(32)));
using v8d = double __attribute__((vector_size(64)));
using v4u = unsigned long long __attribute__((vector_size(32)));
using v4l = long long __attribute__((vector_size(32)));
using v8u = unsigned long long __attribute__((vector_size(64)));
using v8l = long long __attribute__((vector_size(64)));

// V: the double vector; U and L: unsigned and signed 64-bit integer vectors of its size.
template <class V, class U, class L>
inline __attribute__((always_inline)) void sin_cos_lanes(V x, V& sn, V& cs)
{
    constexpr double kRound = 6755399441055744.0; // 1.5 * 2^52
    const V shifted = x * 0.63661977236758134308 + kRound;
    const V n = shifted - kRound;
    // The low bits of the shifted value are n modulo 2^51, as a two's complement.
    const U q = reinterpret_cast<U>(shifted);
    const V r = (x - n * kHalfPiHead) - n * kHalfPiTail;
    const V z = r * r;
    V ps = z * kSinPoly[5] + kSinPoly[4], pc = z * kCosPoly[5] + kCosPoly[4];
    for (int k = 3; k >= 0; --k) {
        ps = ps * z + kSinPoly[k];
        pc = pc * z + kCosPoly[k];
    }
    const V sr = r + r * z * ps;
    const V cr = 1.0 - 0.5 * z + z * z * pc;
    const L swap = (q & 1ULL) != 0ULL;
    const U s = reinterpret_cast<U>(swap ? cr : sr) ^ ((q & 2ULL) << 62);
    const U c = reinterpret_cast<U>(swap ? sr : cr) ^ (((q + 1ULL) & 2ULL) << 62);
    sn = reinterpret_cast<V>(s);
    cs = reinterpret_cast<V>(c);
}

inline __attribute__((always_inline)) void sin_cos4(v4d x, v4d& sn, v4d& cs)
{
    sin_cos_lanes<v4d, v4u, v4l>(x, sn, cs);
}
inline __attribute__((always_inline)) void sin_cos8(v8d x, v8d& sn, v8d& cs)
{
    sin_cos_lanes<v8d, v8u, v8l>(x, sn, cs);
}

} // namespace coreg_detail
