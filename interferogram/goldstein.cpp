#include "interferogram/goldstein.h"

#include <omp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "coreg/huge_pages.h"
#include "foundation/gdal_image.h"
#include "foundation/matrix_ops.h"
#include "foundation/pending_files.h"
#include "foundation/proc_error.h"

namespace {

constexpr int kMinBlockSize = 8;
// Strips beyond this count mean a broken block geometry; the loop never runs longer.
constexpr int kMaxBlocks = 1000000;
// Rows read and filtered together (a group of strips; at least one strip).
constexpr int kGroupRows = 128;
// A patch whose smoothed spectrum peaks below this is left unweighted.
constexpr float kFlatSpectrum = 1e-20f;

// Phase of z in radians, 0 where atan2 gives NaN (a NaN sample): the library's atan2,
// for the rasters that go through unfiltered with their phase unchanged.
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
    std::vector<const complr4*> rows; // the patch's rows in the group's buffer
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

// The loops of the spectral weighting and of the phase are compiled for the x86-64
// baseline, for AVX2 with FMA and for AVX-512, the variant chosen once at load time.
// All vectorise (the file is compiled without errno for the square roots, see
// CMakeLists.txt).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define GOLDSTEIN_VECTOR_LOOPS __attribute__((target_clones("arch=x86-64-v4", "arch=haswell", "default")))
#else
#define GOLDSTEIN_VECTOR_LOOPS
#endif

// Weights the spectrum Z (n x n, row-major) of one patch by its smoothed amplitude
// spectrum, normalised and raised to alpha, and by `norm`, the normalisation of the
// inverse transform that follows (folded in here to save a pass over the patch; for a
// power-of-two n it is a power of two, so the result is the same to the bit). P
// (n x (n + 4)) and T (n x n) are scratch.
//
// The amplitude spectrum is smoothed by the circular convolution with the outer
// product of the 5 weights centred on index 0, the convolution that multiplying its
// transform by the kernel's spectrum gives. The kernel is separable and small, so it
// is applied directly, a row pass then a column pass (about a tenth of the cost of
// the two extra transforms, equal apart from rounding).
GOLDSTEIN_VECTOR_LOOPS void weight_spectrum(complr4* Z, float* P, float* T, int n, const float* w, float alpha,
                                             float norm)
{
    const int stride = n + 4;
    float* zf = reinterpret_cast<float*>(Z);
    // |Z| with each row wrapped by two cells at both ends.
    for (int r = 0; r < n; ++r) {
        float* row = P + static_cast<size_t>(r) * stride + 2;
        const float* zr = zf + 2 * static_cast<size_t>(r) * n;
#pragma omp simd
        for (int c = 0; c < n; ++c) row[c] = std::sqrt(zr[2 * c] * zr[2 * c] + zr[2 * c + 1] * zr[2 * c + 1]);
        row[-2] = row[n - 2];
        row[-1] = row[n - 1];
        row[n] = row[0];
        row[n + 1] = row[1];
    }
    for (int r = 0; r < n; ++r) {
        const float* row = P + static_cast<size_t>(r) * stride + 2;
        float* t = T + static_cast<size_t>(r) * n;
#pragma omp simd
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
#pragma omp simd reduction(max : mx)
        for (int c = 0; c < n; ++c) {
            sr[c] = w[0] * t0[c] + w[1] * t1[c] + w[2] * t2[c] + w[3] * t3[c] + w[4] * t4[c];
            mx = std::max(mx, sr[c]);
        }
    }
    const int count = n * n;
    if (!(mx > kFlatSpectrum)) {
        // A flat (all-zero) patch is left unweighted.
#pragma omp simd
        for (int k = 0; k < 2 * count; ++k) zf[k] *= norm;
        return;
    }
    const float scale = 1.0f / mx;
    // The smoothed spectrum of an amplitude is never negative; the clamp keeps a
    // rounding residue from making the power NaN. The usual exponent 0.5 is a square
    // root (correctly rounded, where powf is within an ulp of it), which vectorises.
    if (alpha == 0.5f) {
#pragma omp simd
        for (int k = 0; k < count; ++k) {
            const float g = std::sqrt(std::max(S[k] * scale, 0.0f)) * norm;
            zf[2 * k] *= g;
            zf[2 * k + 1] *= g;
        }
    } else {
        for (int k = 0; k < count; ++k) {
            const float g = std::pow(std::max(S[k] * scale, 0.0f), alpha) * norm;
            zf[2 * k] *= g;
            zf[2 * k + 1] *= g;
        }
    }
}

// The phase of the n cells z into p, in radians, 0 where a part is NaN or both are 0.
// The arctangent of the smaller part over the larger (0..1) by a minimax polynomial
// (the coefficients of SLEEF's atanf), then moved to its octant and quadrant: within
// 3 ulp of atan2 (3.1e-7 rad at most), and one vector lane per cell where the
// library's atan2f is a call per cell, a quarter of the filter's time.
// Cells whose input sample `in` is 0 (no data: the invalid borders of bursts and
// subswaths) get phase 0 whatever the filter put there: the patch's spectrum spreads
// its neighbours' signal into them, which would paint a band of noise along every
// data edge.
GOLDSTEIN_VECTOR_LOOPS void phase_of_cells(const complr4* z, const complr4* in, float* p, int n)
{
    const float* zf = reinterpret_cast<const float*>(z);
    const float* inf = reinterpret_cast<const float*>(in);
#pragma omp simd
    for (int k = 0; k < n; ++k) {
        const float x = zf[2 * k], y = zf[2 * k + 1];
        const float ax = std::fabs(x), ay = std::fabs(y);
        const float lo = std::min(ax, ay), hi = std::max(ax, ay);
        const float a = hi > 0.0f ? lo / hi : 0.0f;
        const float t = a * a;
        float u = 0.00282363896258175373077393f;
        u = u * t - 0.0159569028764963150024414f;
        u = u * t + 0.0425049886107444763183594f;
        u = u * t - 0.0748900920152664184570312f;
        u = u * t + 0.106347933411598205566406f;
        u = u * t - 0.142027363181114196777344f;
        u = u * t + 0.199926957488059997558594f;
        u = u * t - 0.333331018686294555664062f;
        float r = a + a * (t * u);
        r = ay > ax ? 1.57079632679489661923f - r : r;
        r = x < 0.0f ? 3.14159265358979323846f - r : r;
        r = std::copysign(r, y);
        const bool empty = inf[2 * k] == 0.0f && inf[2 * k + 1] == 0.0f;
        p[k] = (empty || std::isnan(x) || std::isnan(y)) ? 0.0f : r;
    }
}

// Filters the n x n patch held in s.z in place.
void filter_patch(PatchScratch& s, const std::array<float, 5>& w, float alpha)
{
    const int n = static_cast<int>(s.z.lines());
    fft2d(s.z);
    weight_spectrum(s.z.data(), s.padded.data(), s.rowPass.data(), n, w.data(), alpha,
                    static_cast<float>(1.0 / (static_cast<double>(n) * n)));
    ifft2d_unscaled(s.z);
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

namespace {

// The threads that filter the patches of one group after another. Between groups
// they wait on a condition variable: the filter's parallel loop ends every ~10 ms in
// a hand-over to the reader and the writer, and OpenMP's spinning team, sharing a busy
// machine with other processes, spent more time spinning than filtering (a third to a
// half of the run time at loads of 20-40 on 8 cores).
class PatchTeam {
public:
    // The caller is worker 0; `helpers` threads more are started (none for 0). When a
    // thread cannot be started, those already started are stopped and the error is
    // rethrown.
    explicit PatchTeam(int helpers)
    {
        try {
            for (int k = 1; k <= helpers; ++k) threads_.emplace_back([this, k] { serve(k); });
        } catch (...) {
            stop();
            throw;
        }
    }
    ~PatchTeam() { stop(); }
    PatchTeam(const PatchTeam&) = delete;
    PatchTeam& operator=(const PatchTeam&) = delete;

    int size() const { return static_cast<int>(threads_.size()) + 1; }

    // Calls fn(item, worker) for every item of 0 .. count - 1 on all workers and
    // returns when all are done. After an exception the remaining items are skipped
    // and the first exception is rethrown here.
    void run(int count, const std::function<void(int, int)>& fn)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            fn_ = &fn;
            count_ = count;
            next_.store(0);
            failed_.store(false);
            error_ = nullptr;
            busy_ = static_cast<int>(threads_.size());
            ++round_;
        }
        wake_.notify_all();
        work(0);
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return busy_ == 0; });
        if (error_) std::rethrow_exception(error_);
    }

private:
    // Items are taken in chunks: fine enough to balance, coarse enough that the
    // shared counter is not contended.
    static constexpr int kChunk = 16;

    void work(int worker)
    {
        for (;;) {
            const int first = next_.fetch_add(kChunk);
            if (first >= count_) return;
            const int end = std::min(count_, first + kChunk);
            for (int item = first; item < end && !failed_.load(std::memory_order_relaxed); ++item) {
                try {
                    (*fn_)(item, worker);
                } catch (...) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    if (!error_) error_ = std::current_exception();
                    failed_.store(true);
                }
            }
        }
    }

    void serve(int worker)
    {
        long seen = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return stopping_ || round_ != seen; });
                if (stopping_) return;
                seen = round_;
            }
            work(worker);
            std::lock_guard<std::mutex> lock(mutex_);
            if (--busy_ == 0) done_.notify_one();
        }
    }

    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_)
            if (t.joinable()) t.join();
        threads_.clear();
    }

    std::mutex mutex_;
    std::condition_variable wake_, done_;
    const std::function<void(int, int)>* fn_ = nullptr;
    int count_ = 0;
    std::atomic<int> next_{0};
    std::atomic<bool> failed_{false};
    std::exception_ptr error_;
    int busy_ = 0;
    long round_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// The rows of the group being filtered, the rows of the next group being read, and the
// phase rows of the last two groups (one filled while the other is written). The
// calling thread keeps them between rasters of one shape, as the FFT plans are kept:
// mapped afresh per raster they would cost a first touch of every page (~90 MB for a
// 25000-column raster), and in a virtual machine each such page fault takes
// microseconds, a third of a second per raster in all.
struct GroupBuffers {
    matrix<complr4> held, incoming;
    matrix<real4> phase[2];
};

template <class T>
void shape_kept(matrix<T>& m, std::uint32_t lines, std::uint32_t pixels)
{
    if (m.lines() == lines && m.pixels() == pixels) return;
    m = matrix<T>();
    m.resize(lines, pixels);
    coreg_detail::advise_huge_pages(m);
}

GroupBuffers& group_buffers(std::uint32_t rows, std::uint32_t outRows, std::uint32_t width)
{
    thread_local GroupBuffers b;
    shape_kept(b.held, rows, width);
    shape_kept(b.incoming, rows, width);
    shape_kept(b.phase[0], outRows, width);
    shape_kept(b.phase[1], outRows, width);
    return b;
}

// The per-thread scratch of blocks of n x n.
void size_scratch(PatchScratch& s, int n)
{
    s.z.resize(static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(n));
    s.padded.resize(static_cast<size_t>(n) * (n + 4));
    s.rowPass.resize(static_cast<size_t>(n) * n);
}

// Copies the n x n patch starting at column `start` of the n rows `rows` into s.z and
// filters it.
void filter_patch_at(PatchScratch& s, const complr4* const* rows, int start, const std::array<float, 5>& w,
                     float alpha)
{
    const int n = static_cast<int>(s.z.lines());
    for (int r = 0; r < n; ++r)
        std::memcpy(s.z[static_cast<std::uint32_t>(r)], rows[r] + start, sizeof(complr4) * static_cast<size_t>(n));
    filter_patch(s, w, alpha);
}

} // namespace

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
    std::vector<const complr4*> rows(static_cast<size_t>(n));
    for (int r = 0; r < n; ++r) rows[r] = strip[static_cast<std::uint32_t>(r)];

    const int count = static_cast<int>(patches.size());
    OmpExceptionCapture errors;
#pragma omp parallel
    {
        PatchScratch s;
        errors.run([&] { size_scratch(s, n); });
#pragma omp for schedule(dynamic, 8)
        for (int p = 0; p < count; ++p) {
            if (errors.failed()) continue;
            errors.run([&] {
                const GoldsteinBlock& b = patches[p];
                filter_patch_at(s, rows.data(), b.start, w, alpha);
                const size_t cols = static_cast<size_t>(b.last - b.first + 1);
                for (int r = 0; r < n; ++r)
                    std::memcpy(out[r] + b.start + b.first, s.z[r] + b.first, sizeof(complr4) * cols);
                // Cells without data (input 0) stay 0, as in goldstein_filter.
                for (int r = 0; r < n; ++r)
                    for (int c = b.start + b.first; c <= b.start + b.last; ++c)
                        if (rows[r][c] == complr4(0.0f, 0.0f)) out[r][c] = complr4(0.0f, 0.0f);
            });
        }
    }
    errors.rethrow();
    return out;
}

void goldstein_filter(const char* inPath, const char* outPath, int blockSize, float alpha, const SetCommit& commit)
{
    if (blockSize < kMinBlockSize)
        throw_proc_error("goldstein filter: block size %d is below %d \n", blockSize, kMinBlockSize);
    GdalImage in;
    {
        // GDAL takes the direct-read setting when the raster is opened.
        const GdalDirectReads direct;
        in.openRead(inPath);
    }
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
        const std::array<float, 5> w = {0.2f, 0.4f, 0.6f, 0.4f, 0.2f};
        const std::vector<GoldsteinBlock> strips = goldstein_blocks(height, blockSize);
        const std::vector<GoldsteinBlock> patches = goldstein_blocks(width, blockSize);
        // Strips are taken in groups whose rows are read in one piece: all patches of a
        // group are filtered in one parallel loop, each writing the phase of its own
        // cells, while the reader fetches the next group's rows and the writer stores
        // the previous group's phase rows.
        const int step = blockSize - 2 * (blockSize / 4);
        const int perGroup = std::max(1, (kGroupRows - blockSize) / step + 1);
        struct Group {
            int firstStrip, endStrip, row0, rows, outRow0, outRows;
        };
        std::vector<Group> groups;
        for (int i = 0; i < static_cast<int>(strips.size()); i += perGroup) {
            Group g;
            g.firstStrip = i;
            g.endStrip = std::min(static_cast<int>(strips.size()), i + perGroup);
            const GoldsteinBlock& a = strips[g.firstStrip];
            const GoldsteinBlock& b = strips[g.endStrip - 1];
            g.row0 = a.start;
            g.rows = b.start + blockSize - a.start;
            g.outRow0 = a.start + a.first;
            g.outRows = b.start + b.last + 1 - g.outRow0;
            groups.push_back(g);
        }
        int maxRows = 0, maxOutRows = 0;
        for (const Group& g : groups) {
            maxRows = std::max(maxRows, g.rows);
            maxOutRows = std::max(maxOutRows, g.outRows);
        }
        GroupBuffers& buffers = group_buffers(static_cast<std::uint32_t>(maxRows), static_cast<std::uint32_t>(maxOutRows),
                                              static_cast<std::uint32_t>(width));
        matrix<complr4>& held = buffers.held;
        matrix<complr4>& incoming = buffers.incoming;
        // The input was opened for direct reads: each group is read straight into its
        // buffer, not strip by strip through GDAL's block cache. Each written group is
        // flushed at once, so the file writes run beside the filtering instead of
        // piling up for close().
        auto read_group = [&](size_t k) { in.readBlock(0, groups[k].row0, width, groups[k].rows, incoming); };
        // As many workers as OpenMP would use, each with its own patch scratch.
        PatchTeam team(std::max(1, omp_get_max_threads()) - 1);
        std::vector<PatchScratch> scratch(static_cast<size_t>(team.size()));
        for (PatchScratch& s : scratch) {
            size_scratch(s, blockSize);
            s.rows.resize(static_cast<size_t>(blockSize));
        }
        std::future<void> reading = std::async(std::launch::async, read_group, size_t{0});
        std::future<void> writing;
        const int patchCount = static_cast<int>(patches.size());
        for (size_t k = 0; k < groups.size(); ++k) {
            const Group& g = groups[k];
            reading.get();
            std::swap(held, incoming);
            if (k + 1 < groups.size()) reading = std::async(std::launch::async, read_group, k + 1);

            matrix<real4>& ph = buffers.phase[k % 2];
            const int items = (g.endStrip - g.firstStrip) * patchCount;
            team.run(items, [&](int item, int worker) {
                PatchScratch& s = scratch[static_cast<size_t>(worker)];
                std::vector<const complr4*>& rows = s.rows;
                const GoldsteinBlock& st = strips[g.firstStrip + item / patchCount];
                const GoldsteinBlock& pa = patches[item % patchCount];
                for (int r = 0; r < blockSize; ++r) rows[r] = held[static_cast<std::uint32_t>(st.start - g.row0 + r)];
                filter_patch_at(s, rows.data(), pa.start, w, alpha);
                for (int r = st.first; r <= st.last; ++r)
                    phase_of_cells(s.z[static_cast<std::uint32_t>(r)] + pa.first, rows[r] + pa.start + pa.first,
                                   ph[static_cast<std::uint32_t>(st.start + r - g.outRow0)] + pa.start + pa.first,
                                   pa.last - pa.first + 1);
            });
            if (writing.valid()) writing.get();
            writing = std::async(std::launch::async, [&out, &ph, width, g] {
                out.writeBlock(0, g.outRow0, width, g.outRows, ph);
                out.flush();
            });
        }
        if (writing.valid()) writing.get();
    }
    out.close();
    commit_or_hand_over(files, commit);
}
