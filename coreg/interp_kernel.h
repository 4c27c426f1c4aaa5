#pragma once
// Precomputed interpolation weights for fractional sample positions.
//
// InterpKernel: a table of `positions` rows of `taps` float64 weights. Row p holds the
// weights for the fraction f = p / (positions - 1) (row 0: f = 0, last row: f = 1).
// Tap k weights the sample at integer offset k + 1 - taps/2 (integer division) from the
// base sample, the integer part of the coordinate; its kernel argument is
// x = (k + 1 - taps/2) - f. Every row sums to 1.
//   type 106: six-point cubic convolution (Keys 1981, "Cubic convolution interpolation
//             for digital image processing", IEEE Trans. ASSP 29(6)).
//   type 108: weighted truncated sinc, sinc(bandwidth * x) with a raised-cosine taper.
//
// SincTable: the kernel of the burst resampling, a rectangular-window sinc of float32
// weights with the same row and tap layout.
//
// Both tables own their weights, are movable and not copyable.
#include <string>
#include <vector>

// Kernel type codes of InterpKernel.
constexpr int kCubicKernelType = 106;
constexpr int kWtSincKernelType = 108;

class InterpKernel {
public:
    InterpKernel() = default;
    InterpKernel(const InterpKernel&) = delete;
    InterpKernel& operator=(const InterpKernel&) = delete;
    InterpKernel(InterpKernel&&) noexcept = default;
    InterpKernel& operator=(InterpKernel&&) noexcept = default;

    bool created() const { return created_; }
    // 0 until a create succeeds, then 106 or 108.
    int type() const { return type_; }
    int positions() const { return positions_; }
    int taps() const { return taps_; }
    // Weights of row p (taps() values); p in 0 .. positions()-1, table created.
    const double* row(int p) const { return weights_.data() + static_cast<size_t>(p) * taps_; }
    double weight(int p, int k) const { return row(p)[k]; }

private:
    friend bool create_cubic_kernel(InterpKernel&, int, int, int, std::string*);
    friend bool create_wtsinc_kernel(InterpKernel&, int, int, int, float, float, bool, std::string*);

    bool created_ = false;
    int type_ = 0;
    int positions_ = 0;
    int taps_ = 0;
    std::vector<double> weights_; // positions_ x taps_, row after row
};

// Builds a cubic convolution table (type must be 106, taps 6, positions even within
// 128 .. 1024). A refused call returns false, leaves the kernel as it was and, when
// `refusal` is given, stores the reason there:
//   "kernel has already been created\n"
//   "wrong input parameter for creat cubic interpolate kernel \n"
//   " please choose the kernel of weighted truncated sinc \n"   (type 108)
//   "unsupported kernel type\n"
bool create_cubic_kernel(InterpKernel& kernel, int type, int positions, int taps,
                         std::string* refusal = nullptr);

// Builds a weighted truncated sinc table (type 108, taps >= 6, positions even and
// >= 128). Weight of argument x: sinc(bandwidth * x), times (1 - c) + c cos(pi x / half)
// with c = (1 - alpha) / 2 and half = taps/2 when `weighted`; then normalised.
// Refusals as above with the texts
//   "kernel has already been created\n"
//   "wrong kernel type, this function is for weighted truncated sinc \n"
//   "wrong input parameter for creat weighted truncated sinc interpolate kernel \n"
bool create_wtsinc_kernel(InterpKernel& kernel, int type, int positions, int taps, float bandwidth,
                          float alpha, bool weighted, std::string* refusal = nullptr);

// Rectangular-window sinc table of the burst resampling (8 taps and 8192
// positions). Tap k of row p has the argument x = k + 1 - taps/2 - p/(positions-1);
// weight sinc(x) inside |x/taps| < 1/2, half of it at |x/taps| = 1/2, 0 beyond; every
// row normalised to sum 1.
class SincTable {
public:
    SincTable() = default;
    SincTable(const SincTable&) = delete;
    SincTable& operator=(const SincTable&) = delete;
    SincTable(SincTable&&) noexcept = default;
    SincTable& operator=(SincTable&&) noexcept = default;

    // Both at least 1, else throws ProcError "resample initilize error \n".
    void setSize(int taps, int positions);
    // Requires taps > 0 and positions > 1 (else ProcError "please resample initilize
    // first \n"); allocates and fills the rows (replacing an earlier build).
    void build();
    // Frees the rows; the sizes stay. Harmless when nothing is built.
    void release() noexcept;

    // -1 until setSize.
    int taps() const { return taps_; }
    int positions() const { return positions_; }
    bool built() const { return !weights_.empty(); }
    // Weights of row p (taps() float32 values); the table must be built.
    const float* row(int p) const { return weights_.data() + static_cast<size_t>(p) * taps_; }

private:
    int taps_ = -1;
    int positions_ = -1;
    std::vector<float> weights_; // positions_ x taps_, row after row
};
