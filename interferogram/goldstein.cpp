#include "interferogram/goldstein.h"

#include <algorithm>
#include <array>
#include <future>
#include <cmath>
#include <cstring>

#include "foundation/gdal_image.h"
#include "foundation/matrix_ops.h"
#include "foundation/pending_files.h"
#include "foundation/proc_error.h"

namespace {

constexpr int kMinBlockSize = 8;
// Strips beyond this count mean a broken block geometry; the loop never runs longer.
constexpr int kMaxBlocks = 1000000;
// A patch whose smoothed spectrum peaks below this is left unweighted.
constexpr float kFlatSpectrum = 1e-20f;

// Phase of z in radians, 0 where atan2 gives NaN (a NaN sample).
inline float phase_of(complr4 z)
{
    const float p = std::atan2(z.imag(), z.real());
    return std::isnan(p) ? 0.0f : p;
}

// Per-thread work of one patch: the patch itself, its amplitude spectrum padded by
// two cells on each side for the circular smoothing, and one smoothing pass.
struct PatchScratch {
    matrix<complr4> z;
    std::vector<float> padded;
    std::vector<float> rowPass;
};

// The 5 smoothing weights, checked.
std::array<float, 5> kernel_weights(const matrix<real4>& kernel)
{
    if (kernel.size() != 5)
        throw_proc_error("goldstein filter: the smoothing kernel holds %u weights, not 5 \n", kernel.size());
    std::array<float, 5> w;
    std::copy(kernel.data(), kernel.data() + 5, w.begin());
    return w;
}

// Filters the n x n patch held in s.z in place.
//
// The amplitude spectrum is smoothed by the circular convolution with the outer
// product of the 5 weights centred on index 0, the convolution that multiplying its
// transform by the kernel's spectrum gives. The kernel is separable and small, so it
// is applied directly, a row pass then a column pass (about a tenth of the cost of
// the two extra transforms, equal apart from rounding).
void filter_patch(PatchScratch& s, const std::array<float, 5>& w, float alpha)
{
    const int n = static_cast<int>(s.z.lines());
    const int stride = n + 4;
    fft2d(s.z);
    complr4* Z = s.z.data();
    float* P = s.padded.data();
    float* T = s.rowPass.data();
    // |Z| with each row wrapped by two cells at both ends.
    for (int r = 0; r < n; ++r) {
        float* row = P + static_cast<size_t>(r) * stride + 2;
        const complr4* zr = Z + static_cast<size_t>(r) * n;
        for (int c = 0; c < n; ++c) row[c] = std::sqrt(zr[c].real() * zr[c].real() + zr[c].imag() * zr[c].imag());
        row[-2] = row[n - 2];
        row[-1] = row[n - 1];
        row[n] = row[0];
        row[n + 1] = row[1];
    }
    for (int r = 0; r < n; ++r) {
        const float* row = P + static_cast<size_t>(r) * stride + 2;
        float* t = T + static_cast<size_t>(r) * n;
        for (int c = 0; c < n; ++c)
            t[c] = w[0] * row[c + 2] + w[1] * row[c + 1] + w[2] * row[c] + w[3] * row[c - 1] + w[4] * row[c - 2];
    }
    // Column pass into the (no longer needed) padded buffer, n x n.
    float* S = P;
    float mx = 0.0f;
    for (int r = 0; r < n; ++r) {
        const float* t0 = T + static_cast<size_t>((r + 2) % n) * n;
        const float* t1 = T + static_cast<size_t>((r + 1) % n) * n;
        const float* t2 = T + static_cast<size_t>(r) * n;
        const float* t3 = T + static_cast<size_t>((r + n - 1) % n) * n;
        const float* t4 = T + static_cast<size_t>((r + n - 2) % n) * n;
        float* sr = S + static_cast<size_t>(r) * n;
        for (int c = 0; c < n; ++c) {
            sr[c] = w[0] * t0[c] + w[1] * t1[c] + w[2] * t2[c] + w[3] * t3[c] + w[4] * t4[c];
            mx = std::max(mx, sr[c]);
        }
    }
    if (mx > kFlatSpectrum) {
        const float scale = 1.0f / mx;
        const size_t count = static_cast<size_t>(n) * n;
        for (size_t k = 0; k < count; ++k) {
            // The smoothed spectrum of an amplitude is never negative; the clamp keeps
            // a rounding residue from making the power NaN.
            Z[k] *= std::pow(std::max(S[k] * scale, 0.0f), alpha);
        }
    }
    ifft2d(s.z);
}

} // namespace

std::vector<GoldsteinBlock> goldstein_blocks(int size, int blockSize)
{
    if (blockSize < kMinBlockSize)
        throw_proc_error("goldstein filter: block size %d is below %d \n", blockSize, kMinBlockSize);
    if (size < blockSize) throw_proc_error("goldstein filter: %d cells are fewer than a block of %d \n", size, blockSize);
    const int ov = blockSize / 4;
    const int step = blockSize - 2 * ov;
    std::vector<GoldsteinBlock> blocks;
    int next = 0;
    for (int k = 0; k < kMaxBlocks; ++k) {
        GoldsteinBlock b;
        b.start = k * step;
        const bool final = b.start + blockSize - 1 >= size - 1;
        if (final) {
            b.start = size - blockSize;
            b.first = next - b.start;
            b.last = blockSize - 1;
        } else {
            b.first = k == 0 ? 0 : ov;
            b.last = blockSize - ov - 1;
        }
        blocks.push_back(b);
        next += b.last - b.first + 1;
        if (final) break;
    }
    return blocks;
}

matrix<complr4> goldstein_patch(matrix<complr4>& out, const matrix<complr4>& strip, float alpha, int overlap,
                                const matrix<real4>& kernel)
{
    const int n = static_cast<int>(strip.lines());
    const int width = static_cast<int>(strip.pixels());
    if (overlap != n / 4)
        throw_proc_error("goldstein filter: overlap %d does not belong to blocks of %d \n", overlap, n);
    const std::vector<GoldsteinBlock> patches = goldstein_blocks(width, n);
    const std::array<float, 5> w = kernel_weights(kernel);
    out.resize(strip.lines(), strip.pixels());

    const int count = static_cast<int>(patches.size());
    OmpExceptionCapture errors;
#pragma omp parallel
    {
        PatchScratch s;
        errors.run([&] {
            s.z.resize(static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(n));
            s.padded.resize(static_cast<size_t>(n) * (n + 4));
            s.rowPass.resize(static_cast<size_t>(n) * n);
        });
        // Dynamic chunks: a thread that loses its core for a while does not hold up
        // the strip.
#pragma omp for schedule(dynamic, 8)
        for (int p = 0; p < count; ++p) {
            if (errors.failed()) continue;
            errors.run([&] {
                const GoldsteinBlock& b = patches[p];
                for (int r = 0; r < n; ++r)
                    std::memcpy(s.z[r], strip[r] + b.start, sizeof(complr4) * static_cast<size_t>(n));
                filter_patch(s, w, alpha);
                const size_t cols = static_cast<size_t>(b.last - b.first + 1);
                for (int r = 0; r < n; ++r)
                    std::memcpy(out[r] + b.start + b.first, s.z[r] + b.first, sizeof(complr4) * cols);
            });
        }
    }
    errors.rethrow();
    return out;
}

void goldstein_filter(const char* inPath, const char* outPath, int blockSize, float alpha)
{
    if (blockSize < kMinBlockSize)
        throw_proc_error("goldstein filter: block size %d is below %d \n", blockSize, kMinBlockSize);
    GdalImage in;
    in.openRead(inPath);
    const int width = in.width();
    const int height = in.height();

    PendingFiles files;
    GdalImage out;
    out.create(files.add(outPath), kGdalFloat32, width, height);

    const bool filter = alpha != 0.0f && width >= blockSize && height >= blockSize;
    if (!filter) {
        // Too small for one block, or every weight 1: the phase goes through as it is.
        const int bandLines = std::max(1, std::min(height, 256));
        matrix<complr4> band(static_cast<std::uint32_t>(bandLines), static_cast<std::uint32_t>(width));
        matrix<real4> phase(static_cast<std::uint32_t>(bandLines), static_cast<std::uint32_t>(width));
        for (int y = 0; y < height; y += bandLines) {
            const int h = std::min(bandLines, height - y);
            in.readBlock(0, y, width, h, band);
            const size_t n = static_cast<size_t>(h) * static_cast<size_t>(width);
            for (size_t k = 0; k < n; ++k) phase.data()[k] = phase_of(band.data()[k]);
            out.writeBlock(0, y, width, h, phase);
        }
    } else {
        const int ov = blockSize / 4;
        matrix<real4> kernel(1, 5);
        const float weights[5] = {0.2f, 0.4f, 0.6f, 0.4f, 0.2f};
        std::copy(weights, weights + 5, kernel.data());

        const std::vector<GoldsteinBlock> strips = goldstein_blocks(height, blockSize);
        const std::uint32_t B = static_cast<std::uint32_t>(blockSize);
        const std::uint32_t W = static_cast<std::uint32_t>(width);
        const size_t rowBytes = sizeof(complr4) * W;
        // Consecutive strips overlap: only the rows not yet held are read, by a
        // reader running one strip ahead, and each strip's phase rows are written in
        // the background while the next strip is filtered.
        std::vector<int> keep(strips.size(), 0);
        for (size_t i = 1; i < strips.size(); ++i)
            keep[i] = std::max(0, blockSize - (strips[i].start - strips[i - 1].start));
        matrix<complr4> strip(B, W), incoming(B, W), filtered(B, W);
        matrix<real4> phase(B, W);
        auto read_rows = [&](size_t i) {
            in.readBlock(0, strips[i].start + keep[i], width, blockSize - keep[i], incoming);
        };
        std::future<void> reading = std::async(std::launch::async, read_rows, size_t{0});
        std::future<void> writing;
        for (size_t i = 0; i < strips.size(); ++i) {
            const GoldsteinBlock& s = strips[i];
            reading.get();
            if (keep[i] > 0)
                std::memmove(strip[0], strip[static_cast<std::uint32_t>(blockSize - keep[i])], rowBytes * keep[i]);
            std::memcpy(strip[static_cast<std::uint32_t>(keep[i])], incoming.data(), rowBytes * (blockSize - keep[i]));
            if (i + 1 < strips.size()) reading = std::async(std::launch::async, read_rows, i + 1);

            goldstein_patch(filtered, strip, alpha, ov, kernel);
            if (writing.valid()) writing.get();
            const int rowsOut = s.last - s.first + 1;
            const size_t n = static_cast<size_t>(rowsOut) * W;
            const complr4* src = filtered[static_cast<std::uint32_t>(s.first)];
            float* dst = phase.data();
#pragma omp parallel for schedule(static)
            for (long long k = 0; k < static_cast<long long>(n); ++k) dst[k] = phase_of(src[k]);
            writing = std::async(std::launch::async, [&out, &phase, width, rowsOut, row = s.start + s.first] {
                out.writeBlock(0, row, width, rowsOut, phase);
            });
        }
        if (writing.valid()) writing.get();
    }
    out.close();
    files.commit();
}
