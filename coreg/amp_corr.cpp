/*
 * Measures the shift between two real images at chosen points by normalised cross-correlation of
 * windows. select_match_points picks candidate centres on a grid over the images' overlap and
 * keeps the textured ones. amp_corr cuts a reference window from image1 and a larger search window
 * from image2 around each point, correlates them for a whole-sample offset and can refine that
 * offset below a sample. The refinement correlates windows oversampled twice by oversample_fft,
 * then interpolates a patch of that surface with resample_window and a sinc kernel. amp_corr
 * clamps the parameters in p and writes them back before using them.
 */
#include "coreg/amp_corr.h"

#include <algorithm>
#include <cmath>

#include "coreg/interp_kernel.h"
#include "foundation/matrix_ops.h"
#include "foundation/proc_error.h"

namespace {

// Writes only when a destination is given, so every caller may pass nullptr for message.
void set_message(std::string* message, const char* text)
{
    if (message) *message = text;
}

template <class T>
T clamp_to(T v, T lo, T hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// The smallest even n' >= n whose only prime factors are 2, 3 and 5 (a fast FFT size).
int next_fft_size(int n)
{
    // Starts at n rounded up to even (at least 2) and steps by 2, so the result stays even. For n
    // = 41 the candidates 42, 44 and 46 leave 7, 11 and 23 once 2, 3 and 5 are divided out, and 48
    // leaves 1, so 48 is returned.
    for (int m = std::max(n + (n & 1), 2);; m += 2) {
        int r = m;
        // Divides out every factor 2, 3 and 5; a remainder of 1 means no other prime divides m.
        for (int f : {2, 3, 5})
            while (r % f == 0) r /= f;
        if (r == 1) return m;
    }
}

// Whether the rows x cols window at (line0, pixel0) lies inside `image`.
bool window_inside(const matrix<real4>& image, int line0, int pixel0, int rows, int cols)
{
    // The far edges are summed in long so that a large origin plus the window size cannot overflow
    // int before the comparison.
    return line0 >= 0 && pixel0 >= 0 && static_cast<long>(line0) + rows <= static_cast<long>(image.lines()) &&
           static_cast<long>(pixel0) + cols <= static_cast<long>(image.pixels());
}

// rows x cols samples of `image` from (line0, pixel0) into `dst` (row-major), their
// absolute values when `absolute`.
void copy_window(std::vector<float>& dst, const matrix<real4>& image, int line0, int pixel0, int rows, int cols,
                 bool absolute)
{
    for (int r = 0; r < rows; ++r) {
        // There is no bounds check here: callers test window_inside before copying.
        const float* src = image[static_cast<std::uint32_t>(line0 + r)] + pixel0;
        float* d = dst.data() + static_cast<size_t>(r) * cols;
        for (int c = 0; c < cols; ++c) d[c] = absolute ? std::fabs(src[c]) : src[c];
    }
}

// Samples of the image beyond each side of a window that its oversampling also reads.
constexpr int kOversampleMargin = 16;

// The rows x cols window of `image` at (line0, pixel0), oversampled twice, as real parts
// or moduli (2 rows x 2 cols, row-major). The spectrum of a finite window treats it as
// periodic (or, zero-padded, as bounded by zeros): its edges ring through the whole
// oversampled window, differently for a reference window and a larger search window, and
// on smooth images (a simulated amplitude) that moves the correlation peak by a tenth of
// a pixel. So the window is oversampled together with up to kOversampleMargin samples of
// the image around it, less its mean, and the window is cut out of the result.
void oversampled_window(std::vector<float>& dst, matrix<complr8>& buffer, matrix<complr8>& spectrum,
                        const matrix<real4>& image, int line0, int pixel0, int rows, int cols, bool modulus)
{
    const int m = kOversampleMargin;
    // The margin is clipped at the image border, so near an edge the window gets fewer than
    // kOversampleMargin samples on that side.
    const int e0 = std::max(line0 - m, 0), f0 = std::max(pixel0 - m, 0);
    const int e1 = std::min(line0 + rows + m, static_cast<int>(image.lines()));
    const int f1 = std::min(pixel0 + cols + m, static_cast<int>(image.pixels()));
    // The mean of the window and its margin is removed before the FFT so that a constant level
    // does not ring through the spectrum, and it is added back after oversampling.
    double mean = 0.0;
    for (int r = e0; r < e1; ++r) {
        const float* src = image[static_cast<std::uint32_t>(r)];
        for (int c = f0; c < f1; ++c) mean += src[c];
    }
    mean /= static_cast<double>(e1 - e0) * (f1 - f0);
    // The buffer is larger than the region (its sizes come from next_fft_size), so it is zeroed
    // first. That pads the rest with zeros and clears what the previous point left in the
    // per-thread buffer.
    buffer.fill(complr8(0.0, 0.0));
    for (int r = e0; r < e1; ++r) {
        const float* src = image[static_cast<std::uint32_t>(r)];
        complr8* d = buffer[static_cast<std::uint32_t>(r - e0)];
        for (int c = f0; c < f1; ++c) d[c - f0] = complr8(src[c] - mean, 0.0);
    }
    // The buffer's sizes come from next_fft_size and are even, which oversample_fft requires.
    oversample_fft(spectrum, buffer, 2);
    // r0 and c0 are the window's offset inside the margin region, doubled for the oversampled
    // grid. For example, line0 = 10 gives e0 = 0 and r0 = 20, while line0 = 100 gives e0 = 84 and
    // r0 = 32.
    const int rows2 = 2 * rows, cols2 = 2 * cols, r0 = 2 * (line0 - e0), c0 = 2 * (pixel0 - f0);
    for (int r = 0; r < rows2; ++r) {
        const complr8* sp = spectrum[static_cast<std::uint32_t>(r0 + r)] + c0;
        float* d = dst.data() + static_cast<size_t>(r) * cols2;
        for (int c = 0; c < cols2; ++c) {
            const complr8 v = sp[c] + mean;
            d[c] = static_cast<float>(modulus ? std::abs(v) : v.real());
        }
    }
}

} // namespace

void select_match_points(std::vector<int>& xOut, std::vector<int>& yOut, const matrix<real4>& image,
                         float minStdDev, const AmpCorrParams& p, std::string* message)
{
    // Overlap of the two regions in image-1 coordinates.
    int L0 = p.firstLine1, L1 = p.lastLine1, P0 = p.firstPixel1, P1 = p.lastPixel1;
    // A line L of image 2 lies at L - lineOffset in image 1, so each bound of the image-2 region
    // is mapped into image 1 and the tighter of the two is kept. The same applies to pixels.
    if (p.firstLine2 - p.lineOffset >= L0) L0 = static_cast<int>(p.firstLine2 - p.lineOffset);
    if (p.lastLine2 - p.lineOffset <= L1) L1 = static_cast<int>(p.lastLine2 - p.lineOffset);
    if (p.firstPixel2 - p.pixelOffset >= P0) P0 = static_cast<int>(p.firstPixel2 - p.pixelOffset);
    if (p.lastPixel2 - p.pixelOffset <= P1) P1 = static_cast<int>(p.lastPixel2 - p.pixelOffset);
    // The bounds are inclusive, hence the + 1.
    const int nLines = L1 - L0 + 1, nPixels = P1 - P0 + 1;
    const int W = p.windowWidth, H = p.windowHeight, sX = p.searchX, sY = p.searchY;
    // Either direction too small leaves no room for a single search window.
    if (W + 2 * sX > nPixels || H + 2 * sY > nLines) {
        set_message(message, "overlap region of the images is too small to match\n");
        return;
    }

    // About 5000 candidates on a grid shaped like the overlap.
    const float ratio = static_cast<float>(nLines - H) / static_cast<float>(nPixels - W);
    const float root = std::sqrt(5000.0f * ratio);
    const int R = static_cast<int>(std::ceil(root));
    const int C = static_cast<int>(std::ceil(root / ratio));
    // The steps spread the grid so that each candidate keeps the search margins sY and sX plus
    // half a window from the overlap's edges. A single row or column gets step 0.
    const float rowStep = R > 1 ? static_cast<float>(nLines - 2 * sY - H - 1) / static_cast<float>(R - 1) : 0.0f;
    const float colStep = C > 1 ? static_cast<float>(nPixels - 2 * sX - W - 1) / static_cast<float>(C - 1) : 0.0f;
    // std::round rounds halves away from zero: H = 64 gives halfH = 32, so the window spans line -
    // 32 to line + 31.
    const int halfH = static_cast<int>(std::round((H - 1) / 2.0));
    const int halfW = static_cast<int>(std::round((W - 1) / 2.0));

    // Texture test per candidate (row by row, columns inner).
    std::vector<char> keep(static_cast<size_t>(R) * C, 0);
    std::vector<int> lineOf(static_cast<size_t>(R) * C), pixelOf(static_cast<size_t>(R) * C);
#pragma omp parallel for schedule(static)
    for (int r = 0; r < R; ++r) {
        for (int c = 0; c < C; ++c) {
            const size_t k = static_cast<size_t>(r) * C + c;
            const int line = static_cast<int>(std::floor(static_cast<float>(r) * rowStep + sY + halfH + L0));
            const int pixel = static_cast<int>(std::floor(static_cast<float>(c) * colStep + sX + halfW + P0));
            lineOf[k] = line;
            pixelOf[k] = pixel;
            // A candidate whose window leaves the image is never kept, but its coordinates are
            // still recorded.
            if (!window_inside(image, line - halfH, pixel - halfW, H, W)) continue;
            double sum = 0.0, sum2 = 0.0;
            for (int i = 0; i < H; ++i) {
                const float* row = image[static_cast<std::uint32_t>(line - halfH + i)] + (pixel - halfW);
                for (int j = 0; j < W; ++j) {
                    sum += row[j];
                    sum2 += static_cast<double>(row[j]) * row[j];
                }
            }
            const double n = static_cast<double>(W) * H;
            const double mean = sum / n;
            // This is the sample variance, with n - 1. The var > 0 test keeps sqrt away from a
            // small negative value left by rounding on a flat window.
            const double var = (sum2 - n * mean * mean) / (n - 1.0);
            keep[k] = var > 0.0 && std::sqrt(var) > minStdDev;
        }
    }
    // Kept indices stay in grid order, rows first and then columns.
    std::vector<size_t> kept;
    for (size_t k = 0; k < keep.size(); ++k)
        if (keep[k]) kept.push_back(k);

    // Thinned evenly to the wanted number.
    const int n = static_cast<int>(kept.size());
    // With fewer kept candidates than matchPointCount, all are returned. Results are appended to
    // xOut and yOut, which are not cleared.
    if (n < p.matchPointCount) {
        for (size_t k : kept) {
            xOut.push_back(pixelOf[k]);
            yOut.push_back(lineOf[k]);
        }
        return;
    }
    // step >= 1 here, and k * step <= n - step, so the rounded index stays below n. With n = 7500
    // and matchPointCount = 3000, step = 2.5 and the picks are kept[0], kept[3], kept[5], kept[8],
    // and so on.
    const float step = static_cast<float>(n) / static_cast<float>(p.matchPointCount);
    for (int k = 0; k < p.matchPointCount; ++k) {
        const size_t idx = kept[static_cast<size_t>(std::round(static_cast<float>(k) * step))];
        xOut.push_back(pixelOf[idx]);
        yOut.push_back(lineOf[idx]);
    }
}

bool amp_corr(std::vector<MatchRecord>& out, const matrix<real4>& image1, const matrix<real4>& image2,
              AmpCorrParams& p, std::vector<int> y, std::vector<int> x, std::string* message)
{
    // Only these two types are accepted. kAmpCorrAbsolute makes the windows use absolute values or
    // moduli.
    auto validType = [](int t) { return t == kAmpCorrValues || t == kAmpCorrAbsolute; };
    if (!validType(p.dataType1) || !validType(p.dataType2)) {
        set_message(message, "unspported data type for amp correlation\n");
        return false;
    }
    // The clamped values are written back into p, so the caller sees the parameters actually used.
    p.correlationThreshold = clamp_to(p.correlationThreshold, 0.0f, 1.0f);
    if (p.reservedLevel < 0.0f) p.reservedLevel = 0.0f;
    p.windowWidth = clamp_to(p.windowWidth, 8, 512);
    p.windowHeight = clamp_to(p.windowHeight, 8, 512);
    p.searchX = clamp_to(p.searchX, 5, 256);
    p.searchY = clamp_to(p.searchY, 5, 256);
    p.peakOversampling = clamp_to(p.peakOversampling, 8, 64);
    p.peakPatchSize = clamp_to(p.peakPatchSize, 8, 16);
    // A count mismatch between x and y throws instead of returning false.
    if (x.size() != y.size()) throw ProcError("x,y coordinates of match points are not consistent\n");

    const long lines1 = image1.lines(), pixels1 = image1.pixels();
    const long lines2 = image2.lines(), pixels2 = image2.pixels();
    // The stated extents must fit each matrix, and the next check requires each last index to lie
    // inside it.
    if (p.lastLine1 - p.firstLine1 + 1 > lines1 || p.lastPixel1 - p.firstPixel1 + 1 > pixels1 ||
        p.lastLine2 - p.firstLine2 + 1 > lines2 || p.lastPixel2 - p.firstPixel2 + 1 > pixels2) {
        set_message(message, " input data size parameter larger than matrix data size \n");
        return false;
    }
    if (p.lastLine1 >= lines1 || p.lastPixel1 >= pixels1 || p.lastLine2 >= lines2 || p.lastPixel2 >= pixels2) {
        set_message(message, " input data size region larger than matrix data \n");
        return false;
    }

    const int W = p.windowWidth, H = p.windowHeight, sX = p.searchX, sY = p.searchY;
    const int f = p.peakOversampling, P = p.peakPatchSize;
    const int searchW = W + 2 * sX, searchH = H + 2 * sY;
    // The refinement window is 4 samples larger on each side than the reference, so the
    // twice-oversampled correlation has 2 * 8 + 1 = 17 lags each way.
    const int refineW = W + 8, refineH = H + 8;
    // Buffers of the oversampled windows with their margins (sizes the FFT does fast; a
    // power of two would double the reference window's buffer).
    const int P1x = next_fft_size(W + 2 * kOversampleMargin), P1y = next_fft_size(H + 2 * kOversampleMargin);
    const int P2x = next_fft_size(refineW + 2 * kOversampleMargin);
    const int P2y = next_fft_size(refineH + 2 * kOversampleMargin);

    InterpKernel sinc;
    std::string refusal;
    // If the kernel cannot be built, its refusal text becomes the message and no point is
    // measured.
    if (!create_wtsinc_kernel(sinc, kWtSincKernelType, 4096, 6, 0.75f, 0.0f, true, &refusal)) {
        if (message) *message = refusal;
        return false;
    }

    // Fine grid over two samples of the oversampled surface around the patch centre.
    const float step = 1.0f / static_cast<float>(f);
    // The fine grid has 2f points per axis, spaced 1/f, starting at P/2 - 1 in the patch where the
    // peak sits at P/2. With f = 8 and P = 16 it covers 7.0 to 8.875 in steps of 0.125.
    const int nFine = static_cast<int>(2.0 / static_cast<double>(step));
    std::vector<float> fineRow(static_cast<size_t>(nFine) * nFine), fineCol(fineRow.size());
    for (int i = 0; i < nFine; ++i)
        for (int j = 0; j < nFine; ++j) {
            fineRow[static_cast<size_t>(i) * nFine + j] = static_cast<float>(P / 2 - 1) + static_cast<float>(i) * step;
            fineCol[static_cast<size_t>(i) * nFine + j] = static_cast<float>(P / 2 - 1) + static_cast<float>(j) * step;
        }

    const int halfW = static_cast<int>(std::round((W - 1) / 2.0));
    const int halfH = static_cast<int>(std::round((H - 1) / 2.0));
    // The search and refinement windows are centred on the point the same way as the reference
    // window, so their origins line up with the zero lag.
    const double halfSearchW = std::round((searchW - 1) / 2.0), halfSearchH = std::round((searchH - 1) / 2.0);
    const double halfRefineW = std::round((W + 7) / 2.0), halfRefineH = std::round((H + 7) / 2.0);

    // The points are independent: they are measured in parallel, each thread with its own
    // working buffers (allocated once per thread), and the accepted records are appended
    // in list order, so the result does not depend on the number of threads.
    const long nPoints = static_cast<long>(x.size());
    // There is one slot and one flag per point. Threads write only their own index, and the
    // accepted records are gathered in order after the parallel region.
    std::vector<MatchRecord> records(static_cast<size_t>(nPoints));
    std::vector<char> accepted(static_cast<size_t>(nPoints), 0);
    // An exception thrown in a point's lambda is held here instead of leaving the parallel region.
    // Once one is held, the remaining points are skipped, and rethrow() raises it after the
    // region.
    OmpExceptionCapture capture;
#pragma omp parallel
    {
        std::vector<float> ref(static_cast<size_t>(W) * H), search(static_cast<size_t>(searchW) * searchH);
        std::vector<float> surface;
        std::vector<float> ref2(static_cast<size_t>(4) * W * H), search2(static_cast<size_t>(4) * refineW * refineH);
        // over1 and over2 start empty; oversample_fft sizes them on their first use in each
        // thread.
        matrix<complr8> buf1(P1y, P1x), buf2(P2y, P2x), over1, over2;
        matrix<real4> patch(P, P);
        std::vector<float> fine(fineRow.size());
#pragma omp for schedule(dynamic, 1)
        for (long k = 0; k < nPoints; ++k) {
            if (capture.failed()) continue;
            capture.run([&] {
                const size_t u = static_cast<size_t>(k);
                const int x0 = x[u] - halfW, y0 = y[u] - halfH;
                // The search window is centred on the point moved by the predicted offset. The
                // cast truncates toward zero.
                const int sx0 = static_cast<int>(static_cast<float>(x[u]) + p.pixelOffset - halfSearchW);
                const int sy0 = static_cast<int>(static_cast<float>(y[u]) + p.lineOffset - halfSearchH);
                // A point whose window leaves either image is dropped without a record.
                if (!window_inside(image1, y0, x0, H, W) || !window_inside(image2, sy0, sx0, searchH, searchW)) return;
                copy_window(ref, image1, y0, x0, H, W, p.dataType1 == kAmpCorrAbsolute);
                copy_window(search, image2, sy0, sx0, searchH, searchW, p.dataType2 == kAmpCorrAbsolute);

                CorrelationPeak peak;
                if (!correlate(surface, peak, ref.data(), search.data(), W, H, searchW, searchH)) return;
                // Lag sX in the search window means no shift, so the peak lag minus the margin is
                // the whole-sample offset. For example, sX = 16 and peakPixel = 19 give dxC = 3.
                const int dxC = peak.peakPixel - sX, dyC = peak.peakLine - sY;
                if (peak.peakValue < p.correlationThreshold) return;

                float pixelShift = static_cast<float>(dxC), lineShift = static_cast<float>(dyC);
                if (p.refine) {
                    // The refinement window is centred on the coarse match, which leaves 4 samples
                    // of play on each side.
                    const int rx0 = static_cast<int>(static_cast<float>(x[u]) + p.pixelOffset +
                                                     static_cast<float>(dxC) - halfRefineW);
                    const int ry0 = static_cast<int>(static_cast<float>(y[u]) + p.lineOffset +
                                                     static_cast<float>(dyC) - halfRefineH);
                    if (!window_inside(image2, ry0, rx0, refineH, refineW)) return;
                    oversampled_window(ref2, buf1, over1, image1, y0, x0, H, W, p.dataType1 == kAmpCorrAbsolute);
                    oversampled_window(search2, buf2, over2, image2, ry0, rx0, refineH, refineW,
                                       p.dataType2 == kAmpCorrAbsolute);
                    CorrelationPeak fineAt;
                    if (!correlate(surface, fineAt, ref2.data(), search2.data(), 2 * W, 2 * H, 2 * refineW,
                                   2 * refineH))
                        return;
                    // Oversampled lags 0 to 16 are half-samples; halving them and subtracting 4
                    // gives -4 to 4 samples, with lag 8 meaning no extra shift. For example,
                    // peakPixel 11 gives 1.5.
                    const float dxR = 0.5f * static_cast<float>(fineAt.peakPixel) - 4.0f;
                    const float dyR = 0.5f * static_cast<float>(fineAt.peakLine) - 4.0f;

                    // P x P patch of the 17 x 17 surface centred on its peak (zeros outside).
                    const int surfCols = 2 * refineW - 2 * W + 1, surfRows = 2 * refineH - 2 * H + 1;
                    // The patch is placed so that the surface peak lands at index P/2, which the
                    // fine grid surrounds.
                    const int pr0 = fineAt.peakLine - P / 2, pc0 = fineAt.peakPixel - P / 2;
                    for (int i = 0; i < P; ++i) {
                        const int sr = pr0 + i;
                        for (int j = 0; j < P; ++j) {
                            const int sc = pc0 + j;
                            patch[static_cast<std::uint32_t>(i)][j] =
                                sr >= 0 && sr < surfRows && sc >= 0 && sc < surfCols
                                    ? surface[static_cast<size_t>(sr) * surfCols + sc]
                                    : 0.0f;
                        }
                    }
                    std::string resampleRefusal;
                    // A resampling refusal throws. The exception is held by capture and stops the
                    // remaining points.
                    if (!resample_window(fine, fineRow, fineCol, patch, 0, P - 1, 0, P - 1, sinc, &resampleRefusal))
                        throw ProcError(resampleRefusal);
                    float best = -1.0f;
                    int bi = 0, bj = 0;
                    for (int i = 0; i < nFine; ++i)
                        for (int j = 0; j < nFine; ++j) {
                            const float v = fine[static_cast<size_t>(i) * nFine + j];
                            if (v > best) {
                                best = v;
                                bi = i;
                                bj = j;
                            }
                        }
                    // Fine index i sits at P/2 - 1 + i/f in the patch, so its distance from the
                    // peak is i/f - 1 oversampled samples, and halving it converts to original
                    // samples. With f = 8 and bi = 10 that is (1.25 - 1) * 0.5 = 0.125.
                    const float dyS = static_cast<float>((static_cast<double>(bi) / f - 1.0) * 0.5);
                    const float dxS = static_cast<float>((static_cast<double>(bj) / f - 1.0) * 0.5);
                    pixelShift = static_cast<float>(dxC) + dxR + dxS;
                    lineShift = static_cast<float>(dyC) + dyR + dyS;
                }
                // The record holds the reference window's origin rather than its centre, the total
                // shift, and the coarse peak's value and SNR.
                records[u] = MatchRecord{x0, y0, pixelShift, lineShift, peak.peakValue, peak.snr};
                accepted[u] = 1;
            });
        }
    }
    capture.rethrow();
    // The serial pass keeps the input order whatever the thread count.
    for (size_t k = 0; k < records.size(); ++k)
        if (accepted[k]) out.push_back(records[k]);
    return true;
}

bool correlate(std::vector<float>& surface, CorrelationPeak& peak, const float* ref, const float* search,
               int refWidth, int refHeight, int searchWidth, int searchHeight, std::string* message)
{
    // Each axis needs at least two lags, so the search window must exceed the reference by one or
    // more samples both ways.
    const int nLagCols = searchWidth - refWidth + 1, nLagRows = searchHeight - refHeight + 1;
    if (nLagCols < 2 || nLagRows < 2) {
        set_message(message, "Error in correlate(): s_imgj must be larger than r_imgi!");
        return false;
    }
    peak = CorrelationPeak{};

    const size_t nRef = static_cast<size_t>(refWidth) * refHeight;
    const size_t nSearch = static_cast<size_t>(searchWidth) * searchHeight;
    // Exact zeros are counted. More than 10% in either window rejects the point: for 64 x 64, 410
    // zeros give 4100 > 4096.
    const size_t refZeros = static_cast<size_t>(std::count(ref, ref + nRef, 0.0f));
    const size_t searchZeros = static_cast<size_t>(std::count(search, search + nSearch, 0.0f));
    if (refZeros * 10 > nRef || searchZeros * 10 > nSearch) return false;

    const double N = static_cast<double>(nRef);
    double S = 0.0, Q = 0.0;
    for (size_t k = 0; k < nRef; ++k) {
        S += ref[k];
        Q += ref[k] * ref[k];
    }
    // varR is N times the reference variance. Zero or less means a flat window, for which no
    // correlation is defined.
    const double varR = Q - S * S / N;
    if (varR <= 0.0) return false;
    const double sqrtVarR = std::sqrt(varR);

    // Box sums of the search window for every lag from running column sums.
    const size_t nLags = static_cast<size_t>(nLagRows) * nLagCols;
    std::vector<double> boxSum(nLags), boxSum2(nLags);
    // colSum[c] holds the sum of column c over the refHeight rows starting at the current lag row.
    // Sliding along a row then costs one addition and one subtraction per lag.
    std::vector<double> colSum(static_cast<size_t>(searchWidth), 0.0), colSum2(colSum.size(), 0.0);
    for (int r = 0; r < refHeight; ++r)
        for (int c = 0; c < searchWidth; ++c) {
            const float v = search[static_cast<size_t>(r) * searchWidth + c];
            colSum[c] += v;
            colSum2[c] += v * v;
        }
    for (int i = 0; i < nLagRows; ++i) {
        double b = 0.0, b2 = 0.0;
        for (int c = 0; c < refWidth; ++c) {
            b += colSum[c];
            b2 += colSum2[c];
        }
        for (int j = 0; j < nLagCols; ++j) {
            if (j > 0) {
                // Moving one lag right adds the column that enters the box and removes the one
                // that leaves it.
                b += colSum[j + refWidth - 1] - colSum[j - 1];
                b2 += colSum2[j + refWidth - 1] - colSum2[j - 1];
            }
            boxSum[static_cast<size_t>(i) * nLagCols + j] = b;
            boxSum2[static_cast<size_t>(i) * nLagCols + j] = b2;
        }
        // Moving down one lag row drops search row i from every column sum and adds row i +
        // refHeight.
        if (i + 1 < nLagRows)
            for (int c = 0; c < searchWidth; ++c) {
                const float out = search[static_cast<size_t>(i) * searchWidth + c];
                const float in = search[static_cast<size_t>(i + refHeight) * searchWidth + c];
                colSum[c] += static_cast<double>(in) - out;
                colSum2[c] += static_cast<double>(in * in) - static_cast<double>(out * out);
            }
    }

    surface.assign(nLags, 0.0f);
    for (int i = 0; i < nLagRows; ++i) {
        for (int j = 0; j < nLagCols; ++j) {
            double X = 0.0;
            for (int r = 0; r < refHeight; ++r) {
                const float* a = ref + static_cast<size_t>(r) * refWidth;
                const float* s = search + static_cast<size_t>(i + r) * searchWidth + j;
                // Four running sums break the chain of dependent additions.
                double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
                int c = 0;
                for (; c + 4 <= refWidth; c += 4) {
                    s0 += a[c] * s[c];
                    s1 += a[c + 1] * s[c + 1];
                    s2 += a[c + 2] * s[c + 2];
                    s3 += a[c + 3] * s[c + 3];
                }
                for (; c < refWidth; ++c) s0 += a[c] * s[c];
                X += (s0 + s1) + (s2 + s3);
            }
            const size_t k = static_cast<size_t>(i) * nLagCols + j;
            const double B = boxSum[k];
            const double varS = boxSum2[k] - B * B / N;
            // This is Pearson's coefficient: the cross sum minus the product of means, over both
            // deviations, so values lie in [-1, 1]. A flat search box scores 0.
            surface[k] = varS > 0.0 ? static_cast<float>((X - B * S / N) / (std::sqrt(varS) * sqrtVarR)) : 0.0f;
        }
    }
    // The scan is row-major with a strict >, so on ties the first maximum wins.
    for (int i = 0; i < nLagRows; ++i)
        for (int j = 0; j < nLagCols; ++j) {
            const float v = surface[static_cast<size_t>(i) * nLagCols + j];
            if (v > peak.peakValue) {
                peak.peakValue = v;
                peak.peakLine = i;
                peak.peakPixel = j;
            }
        }
    // A non-positive peak, or one on the surface's border, is rejected. The surface and peak are
    // still left filled.
    if (peak.peakValue <= 0.0f || peak.peakPixel == 0 || peak.peakPixel == nLagCols - 1 || peak.peakLine == 0 ||
        peak.peakLine == nLagRows - 1)
        return false;

    // SNR: the peak's power against the rest of its 19 x 19 neighbourhood.
    float energy = 0.0f;
    int count = 0;
    // The neighbourhood is clipped at the surface edges. Since the peak is off the border it holds
    // at least 3 x 3 values, so count - 1 is never zero.
    for (int i = std::max(0, peak.peakLine - 9); i <= std::min(nLagRows - 1, peak.peakLine + 9); ++i)
        for (int j = std::max(0, peak.peakPixel - 9); j <= std::min(nLagCols - 1, peak.peakPixel + 9); ++j) {
            const float v = surface[static_cast<size_t>(i) * nLagCols + j];
            energy += v * v;
            ++count;
        }
    const float p2 = peak.peakValue * peak.peakValue;
    float noise = (energy - p2) / static_cast<float>(count - 1);
    // The floor keeps the SNR finite when all the neighbourhood's energy is in the peak.
    if (noise < 1e-10f) noise = 1e-10f;
    peak.snr = p2 / noise;
    return true;
}

bool oversample_fft(matrix<complr8>& out, const matrix<complr8>& in, int factor, std::string* message)
{
    const int rows = static_cast<int>(in.lines()), cols = static_cast<int>(in.pixels());
    // Even sizes let the spectrum split into equal low-positive and negative halves.
    if (rows % 2 != 0 || cols % 2 != 0) {
        set_message(message, "oversample data size much be interget time of 2 \n");
        return false;
    }
    // fft2d works in place, so the input is copied first.
    matrix<complr8> spectrum(in);
    fft2d(spectrum);
    const int R = rows * factor, C = cols * factor, hr = rows / 2, hc = cols / 2;
    out.resize(static_cast<std::uint32_t>(R), static_cast<std::uint32_t>(C));
    out.fill(complr8(0.0, 0.0));
    // Zero-padding in the middle of the spectrum: positive frequencies stay at the start of each
    // axis and negative ones move to its end. For rows = 96 and factor 2, rows 0 to 47 stay put
    // and rows 48 to 95 go to 144 to 191.
    for (int r = 0; r < hr; ++r) {
        const complr8* top = spectrum[static_cast<std::uint32_t>(r)];
        const complr8* bottom = spectrum[static_cast<std::uint32_t>(hr + r)];
        complr8* outTop = out[static_cast<std::uint32_t>(r)];
        complr8* outBottom = out[static_cast<std::uint32_t>(R - hr + r)];
        for (int c = 0; c < hc; ++c) {
            outTop[c] = top[c];
            outTop[C - hc + c] = top[hc + c];
            outBottom[c] = bottom[c];
            outBottom[C - hc + c] = bottom[hc + c];
        }
    }
    // ifft2d divides by the output size; the oversampled signal keeps the input's scale,
    // so the result is divided by rows * cols alone.
    ifft2d(out);
    // For factor 2 each value is multiplied by 4, which leaves a net division by rows * cols.
    const double scale = static_cast<double>(factor) * factor;
    for (complr8& v : out) v *= scale;
    return true;
}

bool resample_window(std::vector<float>& out, const std::vector<float>& rowCoords,
                     const std::vector<float>& colCoords, const matrix<real4>& in, int firstRow, int lastRow,
                     int firstCol, int lastCol, const InterpKernel& kernel, std::string* message)
{
    // The patch must span exactly firstRow..lastRow and firstCol..lastCol, and the coordinate
    // lists must pair up.
    if (lastRow - firstRow + 1 != static_cast<int>(in.lines()) ||
        lastCol - firstCol + 1 != static_cast<int>(in.pixels()) || rowCoords.size() != colCoords.size()) {
        set_message(message, "wrong input parameter for resample function\n ");
        return false;
    }
    // out only grows. Entries whose coordinates are skipped below keep their earlier contents.
    if (out.size() < rowCoords.size()) out.resize(rowCoords.size(), 0.0f);
    const int taps = kernel.taps(), half = taps / 2, positions = kernel.positions();
    const long n = static_cast<long>(rowCoords.size());
    for (long k = 0; k < n; ++k) {
        const float y = rowCoords[static_cast<size_t>(k)], x = colCoords[static_cast<size_t>(k)];
        // Coordinates must lie in [first, last), so the next row and column exist for the bilinear
        // case.
        if (x < firstCol || x >= lastCol || y < firstRow || y >= lastRow) continue;
        const int r0 = static_cast<int>(y), c0 = static_cast<int>(x);
        const float fy = y - static_cast<float>(r0), fx = x - static_cast<float>(c0);
        const int ir = r0 - firstRow, ic = c0 - firstCol;
        // Where the kernel's footprint would leave the patch, the four neighbours are blended
        // bilinearly instead.
        if (y <= firstRow - 1 + half || y >= lastRow - half || x <= firstCol - 1 + half || x >= lastCol - taps) {
            const float* a = in[static_cast<std::uint32_t>(ir)] + ic;
            const float* b = in[static_cast<std::uint32_t>(ir + 1)] + ic;
            out[static_cast<size_t>(k)] =
                (1 - fy) * ((1 - fx) * a[0] + fx * a[1]) + fy * ((1 - fx) * b[0] + fx * b[1]);
            continue;
        }
        // The fractional part picks the nearest tabulated kernel row: with 4096 positions, fy =
        // 0.5 gives row round(0.5 * 4095) = 2048.
        const double* wy = kernel.row(static_cast<int>(std::round(fy * static_cast<float>(positions - 1))));
        const double* wx = kernel.row(static_cast<int>(std::round(fx * static_cast<float>(positions - 1))));
        double sum = 0.0;
        for (int m = 0; m < taps; ++m) {
            // The footprint spans rows r0 + 1 - taps/2 to r0 + taps/2 and the matching columns,
            // all relative to the patch.
            const float* row = in[static_cast<std::uint32_t>(ir + 1 - half + m)] + (ic + 1 - half);
            double rowSum = 0.0;
            for (int q = 0; q < taps; ++q) rowSum += wx[q] * row[q];
            sum += wy[m] * rowSum;
        }
        out[static_cast<size_t>(k)] = static_cast<float>(sum);
    }
    return true;
}
