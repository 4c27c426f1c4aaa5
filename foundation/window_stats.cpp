#include "foundation/window_stats.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <omp.h>

#include "foundation/proc_error.h"

double median(std::vector<double> values)
{
    values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return std::isnan(v); }),
                 values.end());
    if (values.empty()) throw ProcError("can not do median filter on empty array \n");
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    if (n % 2 == 1) return values[n / 2];
    return 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

namespace {

void check_look_window(int winLines, int winPixels)
{
    if (winLines < 1 || winPixels < 1)
        throw_proc_error("multilook window of %d lines x %d pixels is not valid \n", winLines, winPixels);
}

// Sums one output row's boxes into acc (double), one accumulator per component.
template <class T, int Components>
matrix<T> multilook_impl(const matrix<T>& image, int winLines, int winPixels)
{
    check_look_window(winLines, winPixels);
    const std::uint32_t outLines = image.lines() / static_cast<std::uint32_t>(winLines);
    const std::uint32_t outPixels = image.pixels() / static_cast<std::uint32_t>(winPixels);
    matrix<T> out(outLines, outPixels);
    if (out.empty()) return out;
    const double norm = 1.0 / (static_cast<double>(winLines) * winPixels);
    const long long nOut = outLines;

    // Scratch of every thread allocated here, so that no allocation failure can
    // arise inside the parallel region.
    const int nThreads = std::max(1, omp_get_max_threads());
    std::vector<std::vector<double>> scratch(static_cast<size_t>(nThreads),
                                             std::vector<double>(static_cast<size_t>(outPixels) * Components));

#pragma omp parallel num_threads(nThreads)
    {
        std::vector<double>& acc = scratch[static_cast<size_t>(omp_get_thread_num())];
#pragma omp for schedule(static)
        for (long long r = 0; r < nOut; ++r) {
            std::fill(acc.begin(), acc.end(), 0.0);
            for (int dl = 0; dl < winLines; ++dl) {
                const auto* in =
                    reinterpret_cast<const float*>(image[static_cast<std::uint32_t>(r * winLines + dl)]);
                for (std::uint32_t c = 0; c < outPixels; ++c) {
                    const float* box = in + static_cast<size_t>(c) * winPixels * Components;
                    for (int comp = 0; comp < Components; ++comp) {
                        double s = 0;
                        for (int dp = 0; dp < winPixels; ++dp) s += box[dp * Components + comp];
                        acc[c * Components + comp] += s;
                    }
                }
            }
            auto* dst = reinterpret_cast<float*>(out[static_cast<std::uint32_t>(r)]);
            for (size_t k = 0; k < acc.size(); ++k) dst[k] = static_cast<float>(acc[k] * norm);
        }
    }
    return out;
}

// Sliding-box coherence. The image is seen through padded rows of width
// outPixels + winPixels - 1; `fill(row, first, q)` puts into q the four quantities
// (re, im of z1 conj z2, |z2|^2, |z1|^2) of the padded columns first ..
// first + q.size() - 1 of that row.
// The output is cut into fixed tiles of rows and columns (small enough to stay in
// cache, and independent of the number of threads, so the result is too). Within
// a tile the column sums slide down row by row and each output row slides its box
// sums along the columns. All sums are double; the counts of positive powers are
// exact, so a box without signal gives exactly 0 whatever rounding the sliding sums
// carry.
struct RowQuads {
    explicit RowQuads(size_t n) : re(n), im(n), p2(n), p1(n) {}
    std::vector<double> re, im, p2, p1;
    size_t size() const { return re.size(); }
    void resize(size_t n)
    {
        re.resize(n);
        im.resize(n);
        p2.resize(n);
        p1.resize(n);
    }
    void clear()
    {
        std::fill(re.begin(), re.end(), 0.0);
        std::fill(im.begin(), im.end(), 0.0);
        std::fill(p2.begin(), p2.end(), 0.0);
        std::fill(p1.begin(), p1.end(), 0.0);
    }
};

// `store(r, c, gr, gi)` receives the coherence of output row r, column c. Only the
// output rows rowBegin .. outLines - 1 are computed; rowBegin must be a multiple of
// the tile height, so that a range gives the values of the whole image.
constexpr int kTileLines = kCoherenceBandLines;
template <class Fill, class Store>
void sliding_coherence(int outLines, int outPixels, int winLines, int winPixels, Fill fill, Store store,
                       int rowBegin = 0)
{
    constexpr int kTilePixels = 1024;
    const int rowTiles = (outLines - rowBegin + kTileLines - 1) / kTileLines;
    const int colTiles = (outPixels + kTilePixels - 1) / kTilePixels;
    const int nTiles = rowTiles * colTiles;

    // Scratch of every thread allocated here, so that no allocation failure can
    // arise inside the parallel region. Resizing below stays within capacity.
    const size_t maxWidth = static_cast<size_t>(std::min(outPixels, kTilePixels) + winPixels - 1);
    struct Scratch {
        Scratch(size_t lines, size_t width) : ring(lines, RowQuads(width)), col(width), n2(width), n1(width) {}
        std::vector<RowQuads> ring;
        RowQuads col;
        std::vector<int> n2, n1;
    };
    const int nThreads = std::max(1, omp_get_max_threads());
    std::vector<Scratch> scratch(static_cast<size_t>(nThreads), Scratch(static_cast<size_t>(winLines), maxWidth));

#pragma omp parallel num_threads(nThreads)
    {
        Scratch& own = scratch[static_cast<size_t>(omp_get_thread_num())];
        std::vector<RowQuads>& ring = own.ring;
        RowQuads& col = own.col;
        std::vector<int>& n2 = own.n2;
        std::vector<int>& n1 = own.n1;

#pragma omp for schedule(dynamic)
        for (int tile = 0; tile < nTiles; ++tile) {
            const int r0 = rowBegin + (tile / colTiles) * kTileLines;
            const int r1 = std::min(outLines, r0 + kTileLines);
            const int c0 = (tile % colTiles) * kTilePixels;
            const int c1 = std::min(outPixels, c0 + kTilePixels);
            const int width = c1 - c0 + winPixels - 1;  // padded columns c0 .. c0 + width - 1
            for (RowQuads& q : ring) q.resize(width);
            col.resize(width);
            col.clear();
            std::fill(n2.begin(), n2.end(), 0);
            std::fill(n1.begin(), n1.end(), 0);

            // Adds (sign +1) or removes (sign -1) one padded row from the column sums.
            auto add_row = [&](const RowQuads& q, int sign) {
                const double ds = sign;
                for (int c = 0; c < width; ++c) {
                    col.re[c] += ds * q.re[c];
                    col.im[c] += ds * q.im[c];
                    col.p2[c] += ds * q.p2[c];
                    col.p1[c] += ds * q.p1[c];
                    n2[c] += sign * (q.p2[c] > 0);
                    n1[c] += sign * (q.p1[c] > 0);
                }
            };

            for (int pr = r0; pr < r0 + winLines - 1; ++pr) {
                RowQuads& q = ring[static_cast<size_t>(pr % winLines)];
                fill(pr, c0, q);
                add_row(q, 1);
            }
            for (int r = r0; r < r1; ++r) {
                const int pr = r + winLines - 1;
                RowQuads& q = ring[static_cast<size_t>(pr % winLines)];
                fill(pr, c0, q);
                add_row(q, 1);

                double sre = 0, sim = 0, sp2 = 0, sp1 = 0;
                int m2 = 0, m1 = 0;
                for (int c = 0; c < winPixels - 1; ++c) {
                    sre += col.re[c];
                    sim += col.im[c];
                    sp2 += col.p2[c];
                    sp1 += col.p1[c];
                    m2 += n2[c];
                    m1 += n1[c];
                }
                for (int c = 0; c < c1 - c0; ++c) {
                    const int cn = c + winPixels - 1;
                    sre += col.re[cn];
                    sim += col.im[cn];
                    sp2 += col.p2[cn];
                    sp1 += col.p1[cn];
                    m2 += n2[cn];
                    m1 += n1[cn];

                    double gr = 0, gi = 0;
                    const double pp = sp2 * sp1;
                    if (m2 > 0 && m1 > 0 && pp > 0) {
                        // |S|^2 > P2 P1 only through rounding: clamp the modulus to 1.
                        const double ss = sre * sre + sim * sim;
                        const double d = ss > pp ? std::sqrt(ss) : std::sqrt(pp);
                        gr = sre / d;
                        gi = sim / d;
                    }
                    store(r, c0 + c, gr, gi);

                    sre -= col.re[c];
                    sim -= col.im[c];
                    sp2 -= col.p2[c];
                    sp1 -= col.p1[c];
                    m2 -= n2[c];
                    m1 -= n1[c];
                }
                add_row(ring[static_cast<size_t>(r % winLines)], -1);
            }
        }
    }
}

struct ComplexStore {
    matrix<complr4>& out;
    void operator()(int r, int c, double gr, double gi) const
    {
        out[static_cast<std::uint32_t>(r)][c] = complr4(static_cast<float>(gr), static_cast<float>(gi));
    }
};

inline double real_part(const complr4& v) { return v.real(); }
inline double imag_part(const complr4& v) { return v.imag(); }
inline double real_part(const compli16& v) { return v.re; }
inline double imag_part(const compli16& v) { return v.im; }

// The rows of the box around each sample of a and b: padded row pr holds image row
// pr - (winLines - 1) / 2, shifted right by (winPixels - 1) / 2 columns; everything
// outside the image is 0.
template <class A>
struct CenteredFill {
    const matrix<A>& a;
    const matrix<complr4>& b;
    int winLines, winPixels;
    void operator()(int pr, int first, RowQuads& q) const
    {
        q.clear();
        const int lines = static_cast<int>(a.lines());
        const int pixels = static_cast<int>(a.pixels());
        const int rowShift = (winLines - 1) / 2;
        const int colShift = (winPixels - 1) / 2;
        const int j = pr - rowShift;
        if (j < 0 || j >= lines) return;
        const A* ra = a[static_cast<std::uint32_t>(j)];
        const complr4* rb = b[static_cast<std::uint32_t>(j)];
        // Padded column first + c holds image column first + c - colShift.
        const int cBegin = std::max(0, colShift - first);
        const int cEnd = std::min(static_cast<int>(q.size()), pixels + colShift - first);
        for (int c = cBegin; c < cEnd; ++c) {
            const int k = first + c - colShift;
            const double ar = real_part(ra[k]), ai = imag_part(ra[k]);
            const double br = rb[k].real(), bi = rb[k].imag();
            q.re[c] = ar * br + ai * bi;
            q.im[c] = ai * br - ar * bi;
            q.p2[c] = br * br + bi * bi;
            q.p1[c] = ar * ar + ai * ai;
        }
    }
};

} // namespace

matrix<real4> multilook(const matrix<real4>& image, int winLines, int winPixels)
{
    return multilook_impl<real4, 1>(image, winLines, winPixels);
}

matrix<complr4> multilook(const matrix<complr4>& image, int winLines, int winPixels)
{
    return multilook_impl<complr4, 2>(image, winLines, winPixels);
}

bool coherence_window(matrix<complr4>& result, const matrix<complr4>& products, const matrix<complr4>& powers,
                      int winLines, int winPixels)
{
    const long long lines = products.lines();
    const long long pixels = products.pixels();
    if (winLines < 1 || winPixels < 1 || powers.lines() != products.lines() ||
        powers.pixels() != products.pixels() || lines - winLines + 1 <= 0 || pixels - winPixels + 1 <= 0 ||
        result.lines() != lines - winLines + 1 || result.pixels() != pixels - winPixels + 1)
        throw ProcError("the size of coherence data matrix is not correct \n");

    sliding_coherence(static_cast<int>(result.lines()), static_cast<int>(result.pixels()), winLines, winPixels,
                      [&](int row, int first, RowQuads& q) {
        const complr4* p = products[static_cast<std::uint32_t>(row)] + first;
        const complr4* w = powers[static_cast<std::uint32_t>(row)] + first;
        for (size_t c = 0; c < q.size(); ++c) {
            q.re[c] = p[c].real();
            q.im[c] = p[c].imag();
            q.p2[c] = w[c].real();
            q.p1[c] = w[c].imag();
        }
    }, ComplexStore{result});
    return true;
}

void compute_coherence(const matrix<complr4>& a, const matrix<complr4>& b, matrix<complr4>& out, int winLines,
                       int winPixels)
{
    if (!(a.lines() > 1 && a.pixels() > 1 && b.lines() == a.lines() && b.pixels() == a.pixels()))
        throw ProcError("to compute cohernce , the size of master or slave is wrong \n");
    if (winLines < 1 || winPixels < 1 || out.lines() != a.lines() || out.pixels() != a.pixels())
        throw ProcError("the size of coherence data matrix is not correct \n");
    // The sliding sums read rows of a and b after rows of out are written: an out
    // that is one of the images is filled through a separate buffer.
    if (out.data() == a.data() || out.data() == b.data()) {
        matrix<complr4> separate(out.lines(), out.pixels());
        compute_coherence(a, b, separate, winLines, winPixels);
        out = separate;
        return;
    }

    sliding_coherence(static_cast<int>(out.lines()), static_cast<int>(out.pixels()), winLines, winPixels,
                      CenteredFill<complr4>{a, b, winLines, winPixels}, ComplexStore{out});
}

void coherence_magnitude(const matrix<compli16>& a, const matrix<complr4>& b, matrix<real4>& out, int winLines,
                         int winPixels)
{
    if (winLines >= 1 && winPixels >= 1 && (out.lines() != a.lines() || out.pixels() != a.pixels()))
        throw ProcError("the size of coherence data matrix is not correct \n");
    coherence_magnitude_rows(a, b, 0, static_cast<int>(a.lines()), out, winLines, winPixels);
}

void coherence_magnitude_rows(const matrix<compli16>& a, const matrix<complr4>& b, int firstRow, int endRow,
                              matrix<real4>& out, int winLines, int winPixels)
{
    if (!(a.lines() > 1 && a.pixels() > 1 && b.lines() == a.lines() && b.pixels() == a.pixels()))
        throw ProcError("to compute cohernce , the size of master or slave is wrong \n");
    if (winLines < 1 || winPixels < 1 || out.pixels() != a.pixels() || firstRow < 0 ||
        firstRow % kCoherenceBandLines != 0 || endRow < firstRow || endRow > static_cast<int>(a.lines()) ||
        static_cast<int>(out.lines()) < endRow - firstRow)
        throw ProcError("the size of coherence data matrix is not correct \n");
    if (endRow == firstRow) return;
    sliding_coherence(endRow, static_cast<int>(out.pixels()), winLines, winPixels,
                      CenteredFill<compli16>{a, b, winLines, winPixels},
                      [&out, firstRow](int r, int c, double gr, double gi) {
                          const complr4 g(static_cast<float>(gr), static_cast<float>(gi));
                          out[static_cast<std::uint32_t>(r - firstRow)][c] = std::min(1.0f, std::abs(g));
                      },
                      firstRow);
}

void burst_overlap_offsets(const std::vector<int>& selected, const std::vector<double>& overlapValues,
                           const std::vector<int>& overlapCounts, double defaultValue, int minPoints, int burst,
                           double& upper, double& lower)
{
    upper = lower = defaultValue;
    const auto it = std::find(selected.begin(), selected.end(), burst);
    if (it == selected.end()) return;
    const long i = it - selected.begin();
    long j = 0;  // overlaps among the first i + 1 entries
    for (long k = 1; k <= i; ++k)
        if (selected[k] == selected[k - 1] + 1) ++j;

    const long overlaps = static_cast<long>(std::min(overlapValues.size(), overlapCounts.size()));
    auto value = [&](long idx) {
        if (idx < 0 || idx >= overlaps) return defaultValue;
        return overlapCounts[idx] >= minPoints ? overlapValues[idx] : defaultValue;
    };
    const bool hasPrev = i > 0 && selected[i - 1] == burst - 1;
    const bool hasNext = i + 1 < static_cast<long>(selected.size()) && selected[i + 1] == burst + 1;
    if (hasPrev && hasNext) {
        upper = value(j - 1);
        lower = value(j);
    } else if (hasPrev) {
        upper = lower = value(j - 1);
    } else if (hasNext) {
        upper = lower = value(j);
    } else {
        upper = lower = (j < static_cast<long>(overlapValues.size())) ? value(j) : value(j - 1);
    }
}
