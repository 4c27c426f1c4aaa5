/*
 * Builds tables of interpolation weights: a six-point cubic convolution kernel, a truncated sinc
 * optionally tapered by a raised cosine, and a plain sinc table. Each table holds `positions` rows
 * of `taps` weights, where row p is for the fractional shift p/(positions-1) and sums to 1. The
 * create functions refuse with a message and return false instead of throwing, and fill the kernel
 * only when every check passes. SincTable throws instead, and needs setSize before build.
 */
#include "coreg/interp_kernel.h"

#include <cmath>

#include "foundation/proc_error.h"

namespace {

constexpr double kPi = 3.141592653589793;

// The message is stored only when the caller passed somewhere to put it.
bool refuse(std::string* refusal, const char* text)
{
    if (refusal) *refusal = text;
    return false;
}

// Six-point cubic convolution kernel (Keys 1981, eq. 24), u = |x|.
double cubic6(double x)
{
    const double u = std::fabs(x);
    if (u < 1) return (4 * u * u * u - 7 * u * u + 3) / 3;
    // The pieces meet at zero at u = 1, 2 and 3, so row 0 of a table (f = 0, arguments -2..3) is
    // 0,0,1,0,0,0.
    if (u < 2) return (-7 * u * u * u + 36 * u * u - 59 * u + 30) / 12;
    if (u < 3) return (u * u * u - 8 * u * u + 21 * u - 18) / 12;
    return 0;
}

double sinc(double x) { return x == 0 ? 1.0 : std::sin(kPi * x) / (kPi * x); }

// Fills positions x taps weights: weight(x) of the argument x = (k + 1 - taps/2) - f,
// each row divided by its sum.
template <class Weight>
std::vector<double> tabulate(int positions, int taps, Weight weight)
{
    std::vector<double> w(static_cast<size_t>(positions) * taps);
    // With 6 taps, first is -2, so row arguments run from -2-f to 3-f: the taps straddle the
    // interpolated point with two before and three after the left neighbour.
    const int first = 1 - taps / 2;
    for (int p = 0; p < positions; ++p) {
        // positions >= 2 keeps this division finite; both create functions require at least 128.
        const double f = static_cast<double>(p) / (positions - 1);
        double* row = w.data() + static_cast<size_t>(p) * taps;
        double sum = 0;
        for (int k = 0; k < taps; ++k) {
            row[k] = weight((k + first) - f);
            sum += row[k];
        }
        for (int k = 0; k < taps; ++k) row[k] /= sum;
    }
    return w;
}

} // namespace

bool create_cubic_kernel(InterpKernel& kernel, int type, int positions, int taps, std::string* refusal)
{
    if (kernel.created_) return refuse(refusal, "kernel has already been created\n");
    if (type == kCubicKernelType) {
        if (taps != 6 || positions % 2 != 0 || positions < 128 || positions > 1024)
            return refuse(refusal, "wrong input parameter for creat cubic interpolate kernel \n");
    } else if (type == kWtSincKernelType) {
        return refuse(refusal, " please choose the kernel of weighted truncated sinc \n");
    } else {
        return refuse(refusal, "unsupported kernel type\n");
    }
    // Fields are written only here, after all checks, so a refused call leaves the kernel
    // untouched and still creatable.
    kernel.weights_ = tabulate(positions, taps, cubic6);
    kernel.positions_ = positions;
    kernel.taps_ = taps;
    kernel.type_ = type;
    kernel.created_ = true;
    return true;
}

bool create_wtsinc_kernel(InterpKernel& kernel, int type, int positions, int taps, float bandwidth, float alpha,
                          bool weighted, std::string* refusal)
{
    if (kernel.created_) return refuse(refusal, "kernel has already been created\n");
    if (type != kWtSincKernelType)
        return refuse(refusal, "wrong kernel type, this function is for weighted truncated sinc \n");
    // Unlike the cubic kernel, there is no upper bound on positions and taps may be any value from
    // 6 up.
    if (taps < 6 || positions % 2 != 0 || positions < 128)
        return refuse(refusal, "wrong input parameter for creat weighted truncated sinc interpolate kernel \n");

    const int half = taps / 2;
    const float c = (1.0f - alpha) * 0.5f;
    const double bw = bandwidth;
    kernel.weights_ = tabulate(positions, taps, [&](double x) {
        const double s = sinc(bw * x);
        // Raised-cosine taper: 1 at x = 0, alpha at |x| = half (Hann for alpha 0).
        return weighted ? s * ((1.0 - c) + c * std::cos(kPi * x / half)) : s;
    });
    kernel.positions_ = positions;
    kernel.taps_ = taps;
    kernel.type_ = type;
    kernel.created_ = true;
    return true;
}

void SincTable::setSize(int taps, int positions)
{
    if (taps < 1 || positions < 1) throw ProcError("resample initilize error \n");
    taps_ = taps;
    positions_ = positions;
}

void SincTable::build()
{
    if (taps_ <= 0 || positions_ <= 1) throw ProcError("please resample initilize first \n");
    std::vector<float> w(static_cast<size_t>(positions_) * taps_);
    // Needs positions_ >= 2. setSize accepts 1, but build then refuses it.
    const double step = 1.0 / (positions_ - 1);
    const int first = 1 - taps_ / 2;
    for (int p = 0; p < positions_; ++p) {
        const double f = p * step;
        float* row = w.data() + static_cast<size_t>(p) * taps_;
        float sum = 0;
        for (int k = 0; k < taps_; ++k) {
            const float x = static_cast<float>(k + first - f);
            const float u = x / static_cast<float>(taps_);
            // Rectangular window of width taps, half weight on its edges.
            const double window = (u > -0.5f && u < 0.5f) ? 1.0 : (u == 0.5f || u == -0.5f) ? 0.5 : 0.0;
            row[k] = static_cast<float>(sinc(x) * window);
            sum += row[k];
        }
        for (int k = 0; k < taps_; ++k) row[k] /= sum;
    }
    // The old table is replaced only once the new one is complete.
    weights_.swap(w);
}

void SincTable::release() noexcept
{
    weights_.clear();
    weights_.shrink_to_fit();
}
