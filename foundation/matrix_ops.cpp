#include "foundation/matrix_ops.h"

#include <cmath>
#include <fftw3.h>
#include <mutex>
#include <vector>

matrix<complr4> transpose_multiply(const matrix<complr4>& A, const matrix<complr4>& B)
{
    matrix<complr4> C(A.pixels(), B.pixels());
    for (std::uint32_t i = 0; i < A.pixels(); ++i) {
        for (std::uint32_t j = 0; j < B.pixels(); ++j) {
            complr8 sum(0.0, 0.0);
            for (std::uint32_t k = 0; k < A.lines(); ++k)
                sum += complr8(A[k][i]) * complr8(B[k][j]);
            C[i][j] = complr4(sum);
        }
    }
    return C;
}

matrix<real8> transpose_multiply(const matrix<real8>& A, const matrix<real8>& B)
{
    matrix<real8> C(A.pixels(), B.pixels());
    for (std::uint32_t i = 0; i < A.pixels(); ++i) {
        for (std::uint32_t j = 0; j < B.pixels(); ++j) {
            double sum = 0.0;
            for (std::uint32_t k = 0; k < A.lines(); ++k) sum += A[k][i] * B[k][j];
            C[i][j] = sum;
        }
    }
    return C;
}

matrix<real8> operator*(const matrix<real8>& A, const matrix<real8>& B)
{
    matrix<real8> C(A.lines(), B.pixels());
    for (std::uint32_t i = 0; i < A.lines(); ++i) {
        for (std::uint32_t j = 0; j < B.pixels(); ++j) {
            double sum = 0.0;
            for (std::uint32_t k = 0; k < A.pixels(); ++k) sum += A[i][k] * B[k][j];
            C[i][j] = sum;
        }
    }
    return C;
}

matrix<real8> operator-(const matrix<real8>& A, const matrix<real8>& B)
{
    if (A.empty()) return matrix<real8>();
    matrix<real8> C(A.lines(), A.pixels());
    for (std::uint32_t k = 0; k < A.size(); ++k) C.data()[k] = A.data()[k] - B.data()[k];
    return C;
}

matrix<real4> operator-(const matrix<real4>& A, float x)
{
    if (A.empty()) return matrix<real4>();
    matrix<real4> C(A.lines(), A.pixels());
    for (std::uint32_t k = 0; k < A.size(); ++k) C.data()[k] = A.data()[k] - x;
    return C;
}

matrix<real8> abs(const matrix<real8>& A)
{
    if (A.empty()) return matrix<real8>();
    matrix<real8> C(A.lines(), A.pixels());
    for (std::uint32_t k = 0; k < A.size(); ++k) C.data()[k] = std::fabs(A.data()[k]);
    return C;
}

matrix<real4> magnitude(const matrix<complr4>& Z)
{
    if (Z.empty()) return matrix<real4>();
    matrix<real4> M(Z.lines(), Z.pixels());
    for (std::uint32_t k = 0; k < Z.size(); ++k) {
        const double re = Z.data()[k].real();
        const double im = Z.data()[k].imag();
        M.data()[k] = static_cast<float>(std::sqrt(re * re + im * im));
    }
    return M;
}

matrix<complr4> multiply_elementwise(matrix<complr4>& Z, const matrix<real4>& W)
{
    if (Z.empty()) return matrix<complr4>();
    for (std::uint32_t k = 0; k < Z.size(); ++k) Z.data()[k] *= W.data()[k];
    return Z;
}

matrix<complr4>& operator/=(matrix<complr4>& Z, complr4 c)
{
    const bool usable = std::isfinite(c.real()) && std::isfinite(c.imag()) && (c.real() != 0.0f || c.imag() != 0.0f);
    if (!usable) {
        const float nan = std::nanf("");
        Z.fill(complr4(nan, nan));
        return Z;
    }
    if (c.imag() == 0.0f) {
        // A real divisor (the normalisation of ifft2d): complex division reduces to
        // dividing both parts, which vectorises; the general form goes through the
        // run-time library's scaled division per element, several times the cost of
        // the transform itself.
        const float d = c.real();
        for (std::uint32_t k = 0; k < Z.size(); ++k) {
            complr4& v = Z.data()[k];
            v = complr4(v.real() / d, v.imag() / d);
        }
        return Z;
    }
    for (std::uint32_t k = 0; k < Z.size(); ++k) Z.data()[k] /= c;
    return Z;
}

namespace {

// FFTW's planner is not thread-safe by default; the FFT runs on pool threads and
// inside OpenMP loops, so the planner lock of each precision is switched on once,
// before its first plan.
void ensure_fftw_thread_safe(float)
{
    static std::once_flag once;
    std::call_once(once, [] { fftwf_make_planner_thread_safe(); });
}

void ensure_fftw_thread_safe(double)
{
    static std::once_flag once;
    std::call_once(once, [] { fftw_make_planner_thread_safe(); });
}

// The FFTW interface of one precision.
template <class Real>
struct Fftw;

template <>
struct Fftw<float> {
    using Plan = fftwf_plan;
    using Complex = fftwf_complex;
    static int alignment_of(float* p) { return fftwf_alignment_of(p); }
    static Plan plan_2d(int n0, int n1, Complex* p, int sign, unsigned flags)
    {
        return fftwf_plan_dft_2d(n0, n1, p, p, sign, flags);
    }
    static void execute(Plan plan, Complex* p) { fftwf_execute_dft(plan, p, p); }
    static void destroy(Plan plan) { fftwf_destroy_plan(plan); }
};

template <>
struct Fftw<double> {
    using Plan = fftw_plan;
    using Complex = fftw_complex;
    static int alignment_of(double* p) { return fftw_alignment_of(p); }
    static Plan plan_2d(int n0, int n1, Complex* p, int sign, unsigned flags)
    {
        return fftw_plan_dft_2d(n0, n1, p, p, sign, flags);
    }
    static void execute(Plan plan, Complex* p) { fftw_execute_dft(plan, p, p); }
    static void destroy(Plan plan) { fftw_destroy_plan(plan); }
};

// Estimate-mode planning costs several times the transform itself on the small
// blocks of the correlation and filter kernels, and FFTW's planner lock serialises it
// between threads. Each thread therefore keeps its plans, keyed by shape, direction
// and the data's SIMD alignment (a plan may only be applied to arrays aligned like
// the one it was made for). Plans are deterministic: a cached plan computes exactly
// what a fresh one would.
template <class Real>
class PlanCache {
    using F = Fftw<Real>;

public:
    PlanCache() = default;
    PlanCache(const PlanCache&) = delete;
    PlanCache& operator=(const PlanCache&) = delete;
    ~PlanCache() { clear(); }
    typename F::Plan get(matrix<std::complex<Real>>& Z, int sign)
    {
        auto* p = reinterpret_cast<typename F::Complex*>(Z.data());
        const Key key{Z.lines(), Z.pixels(), sign, F::alignment_of(reinterpret_cast<Real*>(p))};
        for (const Entry& e : entries_)
            if (e.key == key) return e.plan;
        if (entries_.size() >= kMaxPlans) clear();
        // Estimate planning does not touch the data; destroy-input allows the fastest
        // in-place algorithms (the block is overwritten by the result anyway).
        typename F::Plan plan = F::plan_2d(static_cast<int>(Z.lines()), static_cast<int>(Z.pixels()), p, sign,
                                           FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
        if (!plan)
            throw ProcError(strfmt("fft2d: FFTW could not plan a %u x %u transform", Z.lines(), Z.pixels()));
        entries_.push_back({key, plan});
        return plan;
    }

private:
    struct Key {
        std::uint32_t lines, pixels;
        int sign, alignment;
        bool operator==(const Key& o) const
        {
            return lines == o.lines && pixels == o.pixels && sign == o.sign && alignment == o.alignment;
        }
    };
    struct Entry {
        Key key;
        typename F::Plan plan;
    };
    static constexpr size_t kMaxPlans = 16;
    void clear()
    {
        for (const Entry& e : entries_) F::destroy(e.plan);
        entries_.clear();
    }
    std::vector<Entry> entries_;
};

template <class Real>
void fft2d_in_place(matrix<std::complex<Real>>& Z, int sign)
{
    if (Z.empty()) return;
    ensure_fftw_thread_safe(Real());
    thread_local PlanCache<Real> cache;
    auto* p = reinterpret_cast<typename Fftw<Real>::Complex*>(Z.data());
    Fftw<Real>::execute(cache.get(Z, sign), p);
}

} // namespace

void fft2d(matrix<complr4>& Z) { fft2d_in_place(Z, FFTW_FORWARD); }

void ifft2d_unscaled(matrix<complr4>& Z) { fft2d_in_place(Z, FFTW_BACKWARD); }

void ifft2d(matrix<complr4>& Z)
{
    if (Z.empty()) return;
    ifft2d_unscaled(Z);
    Z /= complr4(static_cast<float>(static_cast<double>(Z.lines()) * Z.pixels()), 0.0f);
}

void fft2d(matrix<complr8>& Z) { fft2d_in_place(Z, FFTW_FORWARD); }

void ifft2d(matrix<complr8>& Z)
{
    if (Z.empty()) return;
    fft2d_in_place(Z, FFTW_BACKWARD);
    const double n = static_cast<double>(Z.lines()) * Z.pixels();
    for (std::uint32_t k = 0; k < Z.size(); ++k) Z.data()[k] /= n;
}

matrix<real4> convolve_fft(const matrix<real4>& R, const matrix<complr4>& S)
{
    if (R.empty()) return matrix<real4>();
    // A smaller spectrum would be read past its end.
    if (S.lines() != R.lines() || S.pixels() != R.pixels())
        throw_proc_error("convolve_fft: spectrum of %u x %u for an image of %u x %u", S.lines(), S.pixels(),
                         R.lines(), R.pixels());
    matrix<complr4> Z(R.lines(), R.pixels());
    for (std::uint32_t k = 0; k < R.size(); ++k) Z.data()[k] = complr4(R.data()[k], 0.0f);
    fft2d(Z);
    for (std::uint32_t k = 0; k < Z.size(); ++k) Z.data()[k] *= S.data()[k];
    ifft2d(Z);
    matrix<real4> out(R.lines(), R.pixels());
    for (std::uint32_t k = 0; k < Z.size(); ++k) out.data()[k] = Z.data()[k].real();
    return out;
}

bool choles(matrix<real8>& A)
{
    const std::uint32_t n = A.lines();
    for (std::uint32_t i = 0; i < n; ++i) {
        for (std::uint32_t j = i; j < n; ++j) {
            double s = A[i][j];
            for (std::uint32_t k = 0; k < i; ++k) s -= A[i][k] * A[j][k];
            if (j == i) {
                // A zero, negative or NaN pivot: not positive definite. The factor
                // would hold NaN or infinities, so the caller must not use it.
                if (!(s > 0.0)) return false;
                A[i][i] = std::sqrt(s);
            } else {
                A[j][i] = s / A[i][i];
            }
        }
    }
    return true;
}

void choles_solve(const matrix<real8>& L, matrix<real8>& b)
{
    const std::uint32_t n = L.lines();
    double* x = b.data();
    for (std::uint32_t i = 0; i < n; ++i) {
        double s = x[i];
        for (std::uint32_t k = 0; k < i; ++k) s -= L[i][k] * x[k];
        x[i] = s / L[i][i];
    }
    for (std::uint32_t ii = n; ii-- > 0;) {
        double s = x[ii];
        for (std::uint32_t k = ii + 1; k < n; ++k) s -= L[k][ii] * x[k];
        x[ii] = s / L[ii][ii];
    }
}

void choles_inverse(matrix<real8>& L)
{
    const std::uint32_t n = L.lines();
    // Lower triangle <- L^-1 by forward substitution, column by column.
    for (std::uint32_t i = 0; i < n; ++i) {
        L[i][i] = 1.0 / L[i][i];
        for (std::uint32_t k = i + 1; k < n; ++k) {
            double s = 0.0;
            for (std::uint32_t l = i; l < k; ++l) s += L[k][l] * L[l][i];
            L[k][i] = -s / L[k][k];
        }
    }
    // Lower triangle <- (L^-1)^T L^-1 = (L L^T)^-1. Column j only reads columns >= j
    // and rows >= k of column j, which are not yet overwritten.
    for (std::uint32_t j = 0; j < n; ++j) {
        for (std::uint32_t k = j; k < n; ++k) {
            double s = 0.0;
            for (std::uint32_t b = k; b < n; ++b) s += L[b][k] * L[b][j];
            L[k][j] = s;
        }
    }
}

double polyval(double x, const matrix<real8>& c)
{
    double y = 0.0;
    for (std::uint32_t k = c.size(); k-- > 0;) y = y * x + c.data()[k];
    return y;
}

void solve3(const matrix<real8>& A, const matrix<real8>& b, matrix<real8>& x)
{
    const double b0 = b.data()[0], b1 = b.data()[1], b2 = b.data()[2];
    const double e = A[1][0] / A[0][0];
    const double d = A[2][0] / A[0][0];
    const double f = b1 - b0 * e;
    const double g = A[1][1] - A[0][1] * e;
    const double a = (A[2][1] - A[0][1] * d) / g;
    const double h = A[1][2] - A[0][2] * e;
    const double x2 = (b2 - b0 * d - f * a) / (A[2][2] - A[0][2] * d - h * a);
    const double x1 = (f - x2 * h) / g;
    const double x0 = (b0 - x1 * A[0][1] - x2 * A[0][2]) / A[0][0];
    x.data()[0] = x0;
    x.data()[1] = x1;
    x.data()[2] = x2;
}
