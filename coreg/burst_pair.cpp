#include "coreg/burst_pair.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <condition_variable>
#include <deque>
#include <future>
#include <filesystem>
#include <thread>
#include <memory>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <gdal_priv.h>
#include <omp.h>
#include <unistd.h>

#include "coreg/burst_resample.h"
#include "coreg/fast_sincos.h"
#include "coreg/huge_pages.h"
#include "coreg/interp_kernel.h"
#include "coreg/triangle_interp.h"
#include "foundation/delaunay.h"
#include "foundation/dem_window.h"
#include "foundation/gdal_image.h"
#include "foundation/pending_files.h"
#include "foundation/platform.h"
#include "foundation/proc_error.h"
#include "foundation/range_doppler.h"
#include "foundation/window_stats.h"
#include "s1/burst_geometry.h"
#include "s1/records.h"
#include "s1/safe_reader.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDegToRad = kPi / 180.0;
constexpr int kCoherenceLines = 4;
constexpr int kCoherencePixels = 16;
// Rows of the bands in which a pair's products are computed and written; a multiple of
// the coherence's row bands, so that the coherence has the values of the whole burst.
constexpr int kBandLines = 4 * kCoherenceBandLines;
static_assert(kBandLines >= kCoherenceLines, "a band holds the rows a box reaches below");
// Highest terrain the DEM window must allow for when it is cut around a burst, and
// the DEM steps added to its margins.
constexpr double kMaxTerrainHeight_m = 8000.0;
constexpr int kDemWindowSteps = 2;

// Times one stage after another and reports each to the observer (if any).
class StageClock {
public:
    explicit StageClock(const PairStageObserver& observer) : observer_(observer), start_(now()) {}
    void end(PairStage stage)
    {
        const auto t = now();
        if (observer_) observer_(stage, std::chrono::duration<double>(t - start_).count());
        start_ = t;
    }
    void restart() { start_ = now(); }

private:
    static std::chrono::steady_clock::time_point now() { return std::chrono::steady_clock::now(); }
    const PairStageObserver& observer_;
    std::chrono::steady_clock::time_point start_;
};

// Writes `count` doubles (machine order, little-endian here) to `path`; messages name
// `shownPath`, the file the caller is producing.
void write_float64_file(const std::string& path, const std::string& shownPath, const std::vector<double>& values,
                        size_t count)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw_proc_error("can not open doppler binary file :%s\n", shownPath.c_str());
    const size_t written = count ? std::fwrite(values.data(), sizeof(double), count, f) : 0;
    const int closed = std::fclose(f);
    if (written != count || closed != 0)
        throw_proc_error("can not write doppler binary file :%s\n", shownPath.c_str());
}

void require_burst(const SubswathRecord& sw, int burst, const char* which)
{
    if (burst < 0 || burst >= sw.burstCount)
        throw_proc_error("%s burst index %d outside 0..%d \n", which, burst, sw.burstCount - 1);
    if (sw.dopplerRate.size() <= static_cast<size_t>(burst) ||
        sw.derampReference.size() <= static_cast<size_t>(burst) ||
        sw.dopplerCentroid.size() <= static_cast<size_t>(burst) ||
        sw.dopplerRate[burst].size() < static_cast<size_t>(sw.samplesPerBurst) ||
        sw.derampReference[burst].size() < static_cast<size_t>(sw.samplesPerBurst) ||
        sw.dopplerCentroid[burst].size() < static_cast<size_t>(sw.samplesPerBurst))
        throw_proc_error("%s subswath has no Doppler arrays for burst %d \n", which, burst);
}

// Latitude and longitude (radians) of DEM node (r, c), from the block's single
// precision origin and steps; its height with no data read as 0 m.
inline void node_position(const DemBlock& dem, int r, int c, double& lat, double& lon, double& h)
{
    const float lat_deg = dem.north - static_cast<float>(r) * dem.latStep;
    const float lon_deg = dem.west + static_cast<float>(c) * dem.lonStep;
    lat = static_cast<double>(lat_deg) * kDegToRad;
    lon = static_cast<double>(lon_deg) * kDegToRad;
    const int16 v = dem.heights[r][c];
    h = v == -32768 ? 0.0 : v;
}

// Calls f(r, c, lat, lon, h) for every node of the block (node_position), rows in
// parallel (static schedule); the first error is rethrown after the loop.
template <class F>
void for_each_node(const DemBlock& dem, F f)
{
    OmpExceptionCapture capture;
#pragma omp parallel for schedule(static)
    for (int r = 0; r < dem.rows; ++r) {
        if (capture.failed()) continue;
        capture.run([&] {
            for (int c = 0; c < dem.cols; ++c) {
                double lat, lon, h;
                node_position(dem, r, c, lat, lon, h);
                f(r, c, lat, lon, h);
            }
        });
    }
    capture.rethrow();
}

std::uint64_t height_checksum(const DemBlock& dem)
{
    std::uint64_t sum = 1469598103934665603ULL;
    const int16* h = dem.heights.data();
    for (std::uint32_t k = 0; k < dem.heights.size(); ++k)
        sum = (sum ^ static_cast<std::uint16_t>(h[k])) * 1099511628211ULL;
    return sum;
}

bool same_params(const BurstParams& a, const BurstParams& b)
{
    return a.lines == b.lines && a.samples == b.samples && a.azimuthStart == b.azimuthStart &&
           a.rangeStart == b.rangeStart && a.azimuthTimeInterval == b.azimuthTimeInterval &&
           a.rangeSampleTime == b.rangeSampleTime && a.wavelength == b.wavelength &&
           a.azimuthOffsetLines == b.azimuthOffsetLines && a.rangeOffsetSamples == b.rangeOffsetSamples &&
           a.rangePixelSpacing == b.rangePixelSpacing && a.azimuthPixelSpacing == b.azimuthPixelSpacing &&
           a.rangeBandwidth == b.rangeBandwidth && a.azimuthBandwidth == b.azimuthBandwidth &&
           a.midSwathRangeTime == b.midSwathRangeTime && a.heading == b.heading &&
           a.midAzimuthTime == b.midAzimuthTime && a.midRangeTime == b.midRangeTime &&
           a.centre.x == b.centre.x && a.centre.y == b.centre.y && a.centre.z == b.centre.z;
}

// The DEM nodes in the primary burst: line and pixel (float32, the triangulation's
// points) and the one-way range time (double: the geometric phase needs it to well
// below a thousandth of a sample), with the Delaunay triangles of the points (line,
// pixel * ratio). It depends on the primary alone and serves every secondary date.
struct PrimaryProjection {
    BurstParams bp;
    float north = 0, west = 0, lonStep = 0, latStep = 0;
    int rows = 0, cols = 0;
    std::uint64_t heightSum = 0;
    double ratio = 0;
    matrix<real4> line, pixel;
    std::vector<double> rangeTime;
    std::vector<DelaunayTriangle> triangles;

    // Made for this block and primary geometry: same parameters and nodes, and three
    // nodes projected again give the same positions (the orbit is the same).
    bool matches(const DemBlock& dem, const BurstParams& bpP, const Orbit& orbitP) const
    {
        if (!same_params(bp, bpP) || north != dem.north || west != dem.west || lonStep != dem.lonStep ||
            latStep != dem.latStep || rows != dem.rows || cols != dem.cols || heightSum != height_checksum(dem))
            return false;
        const Ellipsoid ell;
        const int probes[3][2] = {{0, 0}, {rows / 2, cols / 2}, {rows - 1, cols - 1}};
        for (const auto& rc : probes) {
            double lat, lon, h, l, p;
            node_position(dem, rc[0], rc[1], lat, lon, h);
            ell2lp(l, p, ell, bpP, orbitP, lat, lon, h);
            const size_t k = static_cast<size_t>(rc[0]) * cols + rc[1];
            if (line[rc[0]][rc[1]] != static_cast<float>(l) || pixel[rc[0]][rc[1]] != static_cast<float>(p) ||
                rangeTime[k] != p * bpP.rangeSampleTime + bpP.rangeStart)
                return false;
        }
        return true;
    }
};

std::shared_ptr<PrimaryProjection> project_primary(const DemBlock& dem, const BurstParams& bpP, const Orbit& orbitP)
{
    auto pp = std::make_shared<PrimaryProjection>();
    pp->bp = bpP;
    pp->north = dem.north;
    pp->west = dem.west;
    pp->lonStep = dem.lonStep;
    pp->latStep = dem.latStep;
    pp->rows = dem.rows;
    pp->cols = dem.cols;
    pp->heightSum = height_checksum(dem);
    pp->ratio = ground_pixel_ratio(bpP, orbitP);
    const auto rows = static_cast<std::uint32_t>(dem.rows), cols = static_cast<std::uint32_t>(dem.cols);
    pp->line.resize(rows, cols);
    pp->pixel.resize(rows, cols);
    pp->rangeTime.resize(static_cast<size_t>(rows) * cols);
    const Ellipsoid ell;
    for_each_node(dem, [&](int r, int c, double lat, double lon, double h) {
        double l, p;
        ell2lp(l, p, ell, bpP, orbitP, lat, lon, h);
        pp->line[r][c] = static_cast<float>(l);
        pp->pixel[r][c] = static_cast<float>(p);
        pp->rangeTime[static_cast<size_t>(r) * dem.cols + c] = p * bpP.rangeSampleTime + bpP.rangeStart;
    });
    return pp;
}

// The values carried from the DEM nodes to the primary grid: secondary line,
// secondary pixel and geometric phase.
struct SecondaryNodes {
    matrix<real4> line, pixel, phase;
};

SecondaryNodes project_secondary(const DemBlock& dem, const PrimaryProjection& primary, const BurstParams& bpS,
                                 const Orbit& orbitS)
{
    SecondaryNodes n;
    const auto rows = static_cast<std::uint32_t>(dem.rows), cols = static_cast<std::uint32_t>(dem.cols);
    n.line.resize(rows, cols);
    n.pixel.resize(rows, cols);
    n.phase.resize(rows, cols);
    // Interferometric phase of a ground point, p conj(s): -4 pi (R_P - R_S) / lambda,
    // with R = c * tau (one-way times).
    const double k = -4.0 * kPi * kSpeedOfLight / bpS.wavelength;
    const Ellipsoid ell;
    for_each_node(dem, [&](int r, int c, double lat, double lon, double h) {
        double l, p;
        ell2lp(l, p, ell, bpS, orbitS, lat, lon, h);
        const double tauP = primary.rangeTime[static_cast<size_t>(r) * dem.cols + c];
        const double tauS = p * bpS.rangeSampleTime + bpS.rangeStart;
        n.line[r][c] = static_cast<float>(l);
        n.pixel[r][c] = static_cast<float>(p);
        n.phase[r][c] = static_cast<float>(k * (tauP - tauS));
    });
    return n;
}

// `m` shaped lines x pixels: kept when it has that shape (its old values stay; the caller
// overwrites or clears them), else allocated afresh (zero) with 2 MB pages where the
// system allows. Returns true when fresh.
template <class T>
bool shape_buffer(matrix<T>& m, std::uint32_t lines, std::uint32_t pixels)
{
    if (!m.empty() && m.lines() == lines && m.pixels() == pixels) return false;
    m.resize(lines, pixels);
    coreg_detail::advise_huge_pages(m);
    return true;
}

// Both bursts of a pair as read from their measurement rasters, the secondary's chirp
// (it is deramped band by band where it is interpolated), and the matrix the resampled
// secondary goes into (every pixel of it is written).
struct BurstReads {
    matrix<compli16> secondary;
    BurstChirp chirp;
    matrix<compli16> primary;
    matrix<complr4> resampled;
    double secondaryRead_s = 0, primaryRead_s = 0;
};

// Reads both bursts into the buffers of `r` (shaped as needed; see shape_buffer).
void read_bursts(const SubswathRecord& secondarySubswath, int secondaryBurst, const std::string& secondarySlcPath,
                 const SubswathRecord& primarySubswath, const std::string& primarySlcPath, int primaryBurst, int L,
                 int S, BurstReads& r)
{
    using clock = std::chrono::steady_clock;
    const auto seconds = [](clock::time_point t0) { return std::chrono::duration<double>(clock::now() - t0).count(); };
    const SubswathRecord& sw = secondarySubswath;
    // The primary burst is read beside the secondary.
    std::future<double> primaryRead = std::async(std::launch::async, [&] {
        const auto t0 = clock::now();
        shape_buffer(r.primary, static_cast<std::uint32_t>(L), static_cast<std::uint32_t>(S));
        const GdalDirectReads direct;
        GdalImage image;
        open_measurement(image, primarySlcPath, primarySubswath);
        image.readBlock(0, primaryBurst * L, S, L, r.primary);
        image.close();
        return seconds(t0);
    });
    try {
        const auto t0 = clock::now();
        shape_buffer(r.secondary, static_cast<std::uint32_t>(sw.linesPerBurst),
                     static_cast<std::uint32_t>(sw.samplesPerBurst));
        {
            const GdalDirectReads direct;
            GdalImage image;
            open_measurement(image, secondarySlcPath, sw);
            image.readBlock(0, secondaryBurst * sw.linesPerBurst, sw.samplesPerBurst, sw.linesPerBurst, r.secondary);
            image.close();
        }
        r.secondaryRead_s = seconds(t0);
        r.chirp.dopplerRate_Hz_s = sw.dopplerRate[secondaryBurst];
        r.chirp.derampReference_s = sw.derampReference[secondaryBurst];
        r.chirp.dopplerCentroid_Hz = sw.dopplerCentroid[secondaryBurst];
        r.chirp.azimuthTimeInterval_s = sw.azimuthTimeInterval;
    } catch (...) {
        primaryRead.wait();
        throw;
    }
    r.primaryRead_s = primaryRead.get();
    shape_buffer(r.resampled, static_cast<std::uint32_t>(L), static_cast<std::uint32_t>(S));
}

// Raster errors name the file being produced, not its temporary name.
[[noreturn]] void rethrow_with_name(const ProcError& e, const std::string& tmp, const std::string& final)
{
    std::string text = e.what();
    for (size_t at = text.find(tmp); at != std::string::npos; at = text.find(tmp, at + final.size()))
        text.replace(at, tmp.size(), final);
    throw ProcError(text);
}

// An open file, closed with the object.
struct FileDescriptor {
    explicit FileDescriptor(int f) : fd(f) {}
    ~FileDescriptor()
    {
        if (fd >= 0) ::close(fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    const int fd;
};

// One product raster written by a thread of its own, band of rows after band of
// rows, in order, while the pipeline computes the next bands. The pipeline takes a
// free band buffer (acquire), fills it and hands it over (push); a few buffers
// circulate, so the pipeline waits when it runs ahead of the writes. The first error
// of the writer is thrown to the pipeline by its next acquire or by finish.
template <class T>
class BandWriter {
public:
    // The band buffers come from `pool` (shaped as needed) and go back to it when the
    // writer is destroyed.
    BandWriter(std::string tmpPath, std::string finalPath, int typeCode, int width, int height, int bandLines,
               std::vector<matrix<T>>& pool)
        : tmp_(std::move(tmpPath)), final_(std::move(finalPath)), typeCode_(typeCode), width_(width),
          height_(height), pool_(pool)
    {
        for (int k = 0; k < kBuffers; ++k) {
            matrix<T> m;
            if (!pool_.empty()) {
                m = std::move(pool_.back());
                pool_.pop_back();
            }
            shape_buffer(m, static_cast<std::uint32_t>(bandLines), static_cast<std::uint32_t>(width));
            buffers_.push_back(std::move(m));
            free_.push_back(k);
        }
        thread_ = std::thread([this] { run(); });
    }
    BandWriter(const BandWriter&) = delete;
    BandWriter& operator=(const BandWriter&) = delete;
    ~BandWriter()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
        for (matrix<T>& b : buffers_) pool_.push_back(std::move(b));
    }

    // A free band buffer (bandLines x width; the pipeline fills its first rows).
    matrix<T>& acquire(int& slot)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return !free_.empty() || failure_; });
        if (failure_) std::rethrow_exception(failure_);
        slot = free_.front();
        free_.pop_front();
        return buffers_[static_cast<size_t>(slot)];
    }
    // Rows y0 .. y0 + rows - 1 of the raster are the first rows of buffer `slot`.
    void push(int slot, int y0, int rows)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            jobs_.push_back(Job{slot, y0, rows});
        }
        wake_.notify_all();
    }
    // Waits until every pushed band is written and the raster closed.
    void finish()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ending_ = true;
        }
        wake_.notify_all();
        thread_.join();
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    static constexpr int kBuffers = 3;
    struct Job {
        int slot, y0, rows;
    };

    void run()
    {
        try {
            GdalImage img;
            img.create(tmp_, typeCode_, width_, height_);
            // The pair's commit syncs the raster to the disk (some 200 MB at real size).
            // Its writeback is started band by band, beside the computation of the next
            // bands, so that the commit waits for the last bands alone.
            const FileDescriptor written(::open(tmp_.c_str(), O_RDONLY | O_CLOEXEC));
            for (;;) {
                Job job{};
                {
                    std::unique_lock<std::mutex> lock(mutex_);
                    wake_.wait(lock, [this] { return stop_ || ending_ || !jobs_.empty(); });
                    if (stop_) return;
                    if (jobs_.empty()) break; // ending, all written
                    job = jobs_.front();
                    jobs_.pop_front();
                }
                img.writeBlock(0, job.y0, width_, job.rows, buffers_[static_cast<size_t>(job.slot)]);
                img.flush();
                if (written.fd >= 0) ::sync_file_range(written.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    free_.push_back(job.slot);
                }
                wake_.notify_all();
            }
            img.close();
        } catch (const ProcError& e) {
            try {
                rethrow_with_name(e, tmp_, final_);
            } catch (...) {
                fail(std::current_exception());
            }
        } catch (...) {
            fail(std::current_exception());
        }
    }
    void fail(std::exception_ptr e)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            failure_ = e;
        }
        wake_.notify_all();
    }

    const std::string tmp_, final_;
    const int typeCode_, width_, height_;
    std::vector<matrix<T>>& pool_;
    std::vector<matrix<T>> buffers_;
    std::deque<int> free_;
    std::deque<Job> jobs_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false, ending_ = false;
    std::exception_ptr failure_;
    std::thread thread_;
};

// Bytes the products of a width x height pair take: the complex interferogram, the
// coherence, the Doppler rates, and room for the TIFF headers and directories.
std::uintmax_t product_bytes(int width, int height)
{
    const std::uintmax_t samples = static_cast<std::uintmax_t>(width) * static_cast<std::uintmax_t>(height);
    return samples * (sizeof(complr4) + sizeof(real4)) + static_cast<std::uintmax_t>(width) * sizeof(double) +
           (1u << 20);
}

// A full disk is found before a pair's products are begun, with a message naming the
// first of them (the writes themselves fail too, but later and less clearly).
void require_free_space(const std::string& firstProduct, std::uintmax_t bytes)
{
    std::uint64_t available = 0;
    std::string why;
    if (free_space(std::filesystem::path(firstProduct).parent_path().string(), available, why) && available < bytes)
        throw_proc_error("not enough free space to write %s: %.1f MB needed, %.1f MB free \n", firstProduct.c_str(),
                         static_cast<double>(bytes) / 1048576.0, static_cast<double>(available) / 1048576.0);
}

// The three products of a pair, written under temporary names and put in place as one
// set once all are complete: the two rasters band by band in the background
// (BandWriter), the Doppler rates at the end. A failure anywhere removes every
// temporary file, so nothing of the pair is left behind.
class ProductWriter {
public:
    ProductWriter(const std::string& dintPath, const std::string& cohPath, const std::string& dopplerRatePath,
                  int width, int height, int bandLines, std::vector<matrix<complr4>>& dintPool,
                  std::vector<matrix<real4>>& cohPool)
        : final_{dintPath, cohPath, dopplerRatePath},
          tmp_{files_.add(dintPath), files_.add(cohPath), files_.add(dopplerRatePath)},
          dint(tmp_[0], final_[0], kGdalCFloat32, width, height, bandLines, dintPool),
          coh(tmp_[1], final_[1], kGdalFloat32, width, height, bandLines, cohPool), width_(width)
    {
    }
    ProductWriter(const ProductWriter&) = delete;
    ProductWriter& operator=(const ProductWriter&) = delete;

    // The pair's set, for further files of the pair.
    PendingFiles& files() { return files_; }

    // Completes the set and commits it, or hands it to `commit` when given.
    void finish(const std::vector<double>& dopplerRate, const SetCommit& commit)
    {
        std::exception_ptr failure;
        try {
            dint.finish();
        } catch (...) {
            failure = std::current_exception();
        }
        try {
            coh.finish();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
        if (failure) std::rethrow_exception(failure);
        write_float64_file(tmp_[2], final_[2], dopplerRate, static_cast<size_t>(width_));
        commit_or_hand_over(files_, commit);
    }

private:
    // Removes the temporary files unless the pair finished; declared first, so it is
    // destroyed last, after both writer threads have stopped.
    PendingFiles files_;
    const std::string final_[3];
    const std::string tmp_[3];

public:
    BandWriter<complr4> dint;
    BandWriter<real4> coh;

private:
    const int width_;
};

} // namespace

// The primary side of a DemBlock's nodes, kept for the next secondary date.
struct DemBlockPrimaryNodes {
    std::mutex mutex;
    std::shared_ptr<const PrimaryProjection> projection;
};

DemBlock::DemBlock() : primaryNodes(std::make_shared<DemBlockPrimaryNodes>()) {}

struct PairWorkspace::Buffers {
    matrix<compli16> secondary, primary;
    std::array<matrix<real4>, 3> grids; // secondary line, secondary pixel, geometric phase
    matrix<complr4> resampled;
    DerampedBurst bands[2];
    std::vector<matrix<complr4>> dintBands;
    std::vector<matrix<real4>> cohBands;
};

PairWorkspace::PairWorkspace() : buffers_(std::make_unique<Buffers>()) {}
PairWorkspace::~PairWorkspace() = default;
PairWorkspace::PairWorkspace(PairWorkspace&&) noexcept = default;
PairWorkspace& PairWorkspace::operator=(PairWorkspace&&) noexcept = default;

namespace {

// Ground points at height 0 of the burst's corners: (0, 0), (0, last sample),
// (last line, 0), (last line, last sample).
void burst_corners(const BurstParams& bp, const Orbit& orbit, Vec3& c00, Vec3& c0s, Vec3& cl0, Vec3& cls)
{
    const Ellipsoid ell;
    lp2xyz(0, 0, ell, bp, orbit, c00, 0.0);
    lp2xyz(0, bp.samples - 1, ell, bp, orbit, c0s, 0.0);
    lp2xyz(bp.lines - 1, 0, ell, bp, orbit, cl0, 0.0);
    lp2xyz(bp.lines - 1, bp.samples - 1, ell, bp, orbit, cls, 0.0);
}

} // namespace

double ground_pixel_ratio(const BurstParams& bp, const Orbit& orbit, PixelSizeDivisor divisor)
{
    const int less = divisor == PixelSizeDivisor::Steps ? 1 : 0;
    const double samples = bp.samples - less, lines = bp.lines - less;
    if (samples < 1 || lines < 1)
        throw_proc_error("ground pixel size of a %d x %d grid is undefined \n", bp.lines, bp.samples);
    Vec3 c00, c0s, cl0, cls;
    burst_corners(bp, orbit, c00, c0s, cl0, cls);
    const double rangeSize = (norm(c00 - c0s) + norm(cl0 - cls)) / 2.0 / samples;
    const double azimuthSize = (norm(c00 - cl0) + norm(c0s - cls)) / 2.0 / lines;
    return rangeSize / azimuthSize;
}

double ground_line_spacing(const BurstParams& bp, const Orbit& orbit)
{
    Vec3 c00, c0s, cl0, cls;
    burst_corners(bp, orbit, c00, c0s, cl0, cls);
    return 0.5 * (norm(c00 - cl0) + norm(c0s - cls)) / (bp.lines - 1);
}

const char* pair_stage_name(PairStage stage)
{
    switch (stage) {
    case PairStage::DemProjection: return "DEM projection";
    case PairStage::Gridding: return "gridding";
    case PairStage::SecondaryRead: return "secondary read";
    case PairStage::Deramp: return "deramp";
    case PairStage::Resampling: return "resampling";
    case PairStage::PrimaryRead: return "primary read";
    case PairStage::Coherence: return "coherence";
    case PairStage::Interferogram: return "interferogram";
    case PairStage::Writes: return "writes";
    case PairStage::ReadWait: return "wait for the reads";
    case PairStage::Triangulation: return "triangulation";
    }
    return "?";
}

void transtime(double seconds, int* minute, int* second)
{
    if (!(seconds > 0)) throw ProcError("transtime, time should be positive \n");
    const double inHour = seconds - std::trunc(seconds / 3600.0) * 3600.0;
    const int m = static_cast<int>(std::trunc(inHour / 60.0));
    const int s = static_cast<int>(std::trunc(inHour - m * 60.0));
    if (minute) *minute = m;
    if (second) *second = s;
}

std::string burst_folder_name(int subswathNumber, int burstNumber, double midTime)
{
    int minute = 0, second = 0;
    transtime(midTime, &minute, &second);
    return strfmt("subswath%d/burst%03d_%02d_%02d", subswathNumber, burstNumber, minute, second);
}

void read_burst_dem_block(const SubswathRecord& subswath, int burst, const Orbit& orbit, DemBlock& block,
                          const std::string& demPath)
{
    if (burst < 0 || burst >= subswath.burstCount)
        throw_proc_error("burst index %d outside 0..%d \n", burst, subswath.burstCount - 1);
    BurstParams bp;
    get_burst_params(subswath, bp, burst);

    DemRaster dem;
    dem.open(demPath, DemRaster::OpenMessage::Image);
    const DemWindow win =
        burst_dem_window(dem, bp, orbit, DemWindowSpec::fixedHeights(kMaxTerrainHeight_m, kDemWindowSteps));
    if (!win.inside(dem)) throw ProcError("the size of dem is small than it is requested \n");
    const int r0 = win.firstRow, c0 = win.firstCol, rows = win.rows(), cols = win.cols();
    matrix<int16> heights = dem.readBlock(c0, r0, cols, rows);
    const double north = dem.north, west = dem.west, latStep = dem.latStep, lonStep = dem.lonStep;
    dem.close();

    block.north = static_cast<float>(north - r0 * latStep);
    block.west = static_cast<float>(west + c0 * lonStep);
    block.lonStep = static_cast<float>(lonStep);
    block.latStep = static_cast<float>(latStep);
    block.rows = rows;
    block.cols = cols;
    block.heights = std::move(heights);
    block.primaryNodes = std::make_shared<DemBlockPrimaryNodes>();
}

namespace {

void check_pair_shapes(const matrix<compli16>& primary, const matrix<real4>& phase,
                       const matrix<complr4>& resampled)
{
    const std::uint32_t L = resampled.lines(), S = resampled.pixels();
    if (primary.lines() != L || primary.pixels() != S || phase.lines() != L || phase.pixels() != S)
        throw ProcError("to compute cohernce , the size of master or slave is wrong \n");
}

// Row i of the pair: s' = s exp(i phase) in place of the resampled secondary, and the
// flattened interferogram |s'| exp(i arg(p conj(s'))) into `dint` (S values; 0 where
// p conj(s') is 0, see form_burst_interferogram). The coherence is then computed from the primary and s' (coherence_magnitude), so the
// interferogram can be written meanwhile.
void rotate_and_form_line(const compli16* pr, const real4* ph, complr4* sr, complr4* out, std::uint32_t S)
{
    for (std::uint32_t j = 0; j < S; ++j) {
        double sn, cs;
        coreg_detail::sin_cos(ph[j], sn, cs);
        const double re = sr[j].real(), im = sr[j].imag();
        const complr4 s1(static_cast<float>(re * cs - im * sn), static_cast<float>(re * sn + im * cs));
        sr[j] = s1;
        const double sre = s1.real(), sim = s1.imag();
        const double pre = pr[j].re, pim = pr[j].im;
        const double amp = std::sqrt(sre * sre + sim * sim);
        // z = p conj(s')
        const double zr = pre * sre + pim * sim;
        const double zi = pim * sre - pre * sim;
        const double zabs = std::sqrt(zr * zr + zi * zi);
        out[j] = zabs > 0 ? complr4(static_cast<float>(amp * zr / zabs), static_cast<float>(amp * zi / zabs))
                          : complr4(0.0f, 0.0f);
    }
}

// The flattened interferogram of n samples of a row whose secondary s' already
// carries the geometric phase: p conj(s') / |p|, which is |s'| exp(i arg(p conj(s')))
// (|p conj(s')| = |p| |s'|), and 0 where p or s' is 0 (see form_burst_interferogram).
// Double arithmetic on the float and int16 inputs, vectorised.
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target_clones("arch=haswell", "default")))
#endif
void form_span(const compli16* pr, const complr4* sr, complr4* out, std::uint32_t n)
{
    const int16* p = reinterpret_cast<const int16*>(pr);
    const float* s = reinterpret_cast<const float*>(sr);
    float* o = reinterpret_cast<float*>(out);
#pragma omp simd
    for (std::uint32_t j = 0; j < n; ++j) {
        const double pre = p[2 * j], pim = p[2 * j + 1];
        const double sre = s[2 * j], sim = s[2 * j + 1];
        const double pp = pre * pre + pim * pim;
        const double inv = pp > 0 ? 1.0 / std::sqrt(pp) : 0.0;
        o[2 * j] = static_cast<float>((pre * sre + pim * sim) * inv);
        o[2 * j + 1] = static_cast<float>((pim * sre - pre * sim) * inv);
    }
}

// n samples of a row of the primary and of the resampled secondary both set to 0 where
// either is 0 (no data there: the primary's invalid border, positions the resampling
// could not fill): they take no part in the coherence boxes around them, whose sums
// would otherwise hold the power of one image without the other and come out too low.
void clear_unpaired_samples(compli16* pr, complr4* sr, std::uint32_t n)
{
    for (std::uint32_t j = 0; j < n; ++j)
        if (sr[j] == complr4(0.0f, 0.0f) || pr[j] == compli16{}) {
            pr[j] = compli16{};
            sr[j] = complr4(0.0f, 0.0f);
        }
}

// Rows r0 .. r1 - 1 of the coherence (rows 0 .. r1 - r0 - 1 of `band`) set to 0 where
// the interferogram holds no data: the primary or the resampled secondary is 0 there, and
// a box of its neighbours would give it a coherence it does not have.
void clear_coherence_without_data(const matrix<compli16>& primary, const matrix<complr4>& resampled, int r0, int r1,
                                  matrix<real4>& band)
{
    const std::uint32_t S = primary.pixels();
#pragma omp parallel for schedule(static)
    for (int i = r0; i < r1; ++i) {
        const compli16* p = primary[static_cast<std::uint32_t>(i)];
        const complr4* s = resampled[static_cast<std::uint32_t>(i)];
        real4* c = band[static_cast<std::uint32_t>(i - r0)];
        for (std::uint32_t j = 0; j < S; ++j)
            if ((p[j].re == 0 && p[j].im == 0) || s[j] == complr4(0.0f, 0.0f)) c[j] = 0.0f;
    }
}

} // namespace

void form_burst_interferogram(const matrix<compli16>& primary, const matrix<real4>& phase,
                              matrix<complr4>& resampled, matrix<real4>& coherence,
                              const PairStageObserver& observer)
{
    check_pair_shapes(primary, phase, resampled);
    StageClock clock(observer);
    const std::uint32_t L = resampled.lines(), S = resampled.pixels();
    matrix<complr4> dint(L, S);
#pragma omp parallel for schedule(static)
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(L); ++i)
        rotate_and_form_line(primary[i], phase[i], resampled[i], dint[i], S);
    clock.end(PairStage::Interferogram);
    coherence.resize(L, S);
    matrix<compli16> paired = primary;
    for (std::uint32_t i = 0; i < L; ++i) clear_unpaired_samples(paired[i], resampled[i], S);
    coherence_magnitude(paired, resampled, coherence, kCoherenceLines, kCoherencePixels);
    clear_coherence_without_data(paired, resampled, 0, static_cast<int>(L), coherence);
    resampled = std::move(dint);
    clock.end(PairStage::Coherence);
}

bool process_burst_pair(const SincTable& sincTable, const SubswathRecord& primarySubswath,
                        const SubswathRecord& secondarySubswath, const Orbit& primaryOrbit,
                        const Orbit& secondaryOrbit, int primaryBurst, int secondaryBurst,
                        const DemBlock& demBlock, const std::string& primarySlcPath,
                        const std::string& secondarySlcPath, const std::string& dintPath,
                        const std::string& cohPath, const std::string& dopplerRatePath,
                        const PairStageObserver& observer, PairWorkspace* workspace,
                        const PairFilesWriter& moreFiles, const SetCommit& commit)
{
    require_burst(primarySubswath, primaryBurst, "primary");
    require_burst(secondarySubswath, secondaryBurst, "secondary");
    if (demBlock.rows < 1 || demBlock.cols < 1 ||
        demBlock.heights.lines() != static_cast<std::uint32_t>(demBlock.rows) ||
        demBlock.heights.pixels() != static_cast<std::uint32_t>(demBlock.cols))
        throw ProcError("the elevation block of the burst is empty \n");

    StageClock clock(observer);
    BurstParams bpP, bpS;
    get_burst_params(primarySubswath, bpP, primaryBurst);
    get_burst_params(secondarySubswath, bpS, secondaryBurst);
    // The primary's DEM-to-SAR offsets apply to the secondary as well, converted to the
    // secondary's own sampling.
    bpS.azimuthStart -= bpP.azimuthOffsetLines / bpP.azimuthPixelSpacing * bpS.azimuthPixelSpacing *
                        bpS.azimuthTimeInterval;
    bpS.rangeStart -= bpP.rangeOffsetSamples / bpP.rangePixelSpacing * bpS.rangePixelSpacing *
                      bpS.rangeSampleTime;
    const int L = bpP.lines, S = bpP.samples;

    // The bursts do not depend on the geometry: read both while the nodes are
    // projected and triangulated. Nothing of it is used (nor any of its errors reported) when the bursts
    // turn out not to overlap. The worker's parallel regions use as many threads as
    // the caller's.
    PairWorkspace localWorkspace;
    PairWorkspace::Buffers& ws = (workspace ? *workspace : localWorkspace).buffers();
    const int threads = omp_get_max_threads();
    BurstReads readInto;
    readInto.secondary = std::move(ws.secondary);
    readInto.primary = std::move(ws.primary);
    readInto.resampled = std::move(ws.resampled);
    std::future<BurstReads> reads = std::async(std::launch::async, [&, r = std::move(readInto)]() mutable {
        omp_set_num_threads(threads);
        read_bursts(secondarySubswath, secondaryBurst, secondarySlcPath, primarySubswath, primarySlcPath, primaryBurst, L,
                    S, r);
        return std::move(r);
    });
    // The three grids of the primary burst are zeroed meanwhile (only kept ones need it:
    // fresh ones are zero pages).
    std::future<std::array<matrix<real4>, 3>> gridsZeroed =
        std::async(std::launch::async, [L, S, grids = std::move(ws.grids)]() mutable {
            for (matrix<real4>& g : grids)
                if (!shape_buffer(g, static_cast<std::uint32_t>(L), static_cast<std::uint32_t>(S)))
                    std::memset(static_cast<void*>(g.data()), 0, sizeof(real4) * static_cast<size_t>(g.size()));
            return std::move(grids);
        });
    // The primary side of the nodes: from an earlier date of this primary burst, or
    // projected now (and triangulated below).
    const std::shared_ptr<DemBlockPrimaryNodes> slot = demBlock.primaryNodes;
    std::unique_lock<std::mutex> slotLock;
    std::shared_ptr<const PrimaryProjection> primary;
    if (slot) {
        slotLock = std::unique_lock<std::mutex>(slot->mutex);
        if (slot->projection && slot->projection->matches(demBlock, bpP, primaryOrbit)) primary = slot->projection;
    }
    std::shared_ptr<PrimaryProjection> fresh;
    std::future<std::vector<DelaunayTriangle>> triangles;
    if (!primary) {
        fresh = project_primary(demBlock, bpP, primaryOrbit);
        // The triangles run beside the secondary projection; both only read the
        // primary positions. The DEM lattice's own triangles where the projection does
        // not fold it (a parallel pass), else the Delaunay triangulation (one thread).
        triangles = std::async(std::launch::async, [&fresh, threads] {
            omp_set_num_threads(threads);
            return grid_triangles(fresh->line, fresh->pixel, fresh->ratio);
        });
    }
    SecondaryNodes nodes;
    try {
        nodes = project_secondary(demBlock, primary ? *primary : *fresh, bpS, secondaryOrbit);
    } catch (...) {
        if (triangles.valid()) triangles.wait();
        throw;
    }
    std::array<matrix<real4>, 3> grids = gridsZeroed.get();
    clock.end(PairStage::DemProjection);

    if (fresh) {
        fresh->triangles = triangles.get();
        primary = fresh;
        if (slot) slot->projection = primary;
        clock.end(PairStage::Triangulation);
    }
    if (slotLock.owns_lock()) slotLock.unlock();
    matrix<real4> secondaryLine = std::move(grids[0]), secondaryPixel = std::move(grids[1]),
                  phase = std::move(grids[2]);
    triangle_interp_llh(secondaryLine, secondaryPixel, phase, nodes.line, nodes.pixel, nodes.phase, primary->line,
                        primary->pixel, 0, 0, primary->triangles);
    nodes = SecondaryNodes();
    if (count_covered(secondaryLine) < kMinCoveredPositions) {
        // The buffers go back to the workspace; the reads' errors do not matter here.
        try {
            BurstReads unused = reads.get();
            ws.secondary = std::move(unused.secondary);
            ws.primary = std::move(unused.primary);
            ws.resampled = std::move(unused.resampled);
        } catch (...) {
        }
        ws.grids = {std::move(secondaryLine), std::move(secondaryPixel), std::move(phase)};
        return false;
    }
    // Positions whose kernel reaches into the secondary's invalid border are left out:
    // the interferogram and the coherence hold no data (0) there.
    restrict_to_kernel_support(secondaryLine, secondaryPixel, burst_valid_window(secondarySubswath, secondaryBurst),
                               sincTable.taps());
    clock.end(PairStage::Gridding);

    BurstReads bursts = reads.get();
    clock.end(PairStage::ReadWait);
    if (observer) {
        observer(PairStage::SecondaryRead, bursts.secondaryRead_s);
        observer(PairStage::PrimaryRead, bursts.primaryRead_s);
    }
    // Streamed in bands of rows: each band is resampled with the geometric phase in the
    // reramp's rotation and formed into the interferogram, whose band goes to its writer;
    // the coherence of the band before (its boxes reach two rows into this one) is
    // computed and goes to its writer. The rasters are thus written while the next bands
    // are computed.
    check_pair_shapes(bursts.primary, phase, bursts.resampled);
    matrix<complr4> resampled = std::move(bursts.resampled);
    double coherence_s = 0;
    BandTimes band_s;
    const auto timed = [](double& total, auto&& f) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    const auto streamStart = std::chrono::steady_clock::now();
    {
        require_free_space(dintPath, product_bytes(S, L));
        ProductWriter writer(dintPath, cohPath, dopplerRatePath, S, L, kBandLines, ws.dintBands, ws.cohBands);
        if (moreFiles) moreFiles(writer.files());
        const auto coherenceBand = [&](int r0) {
            const int r1 = std::min(L, r0 + kBandLines);
            int slot = 0;
            matrix<real4>& band = writer.coh.acquire(slot);
            timed(coherence_s, [&] {
                coherence_magnitude_rows(bursts.primary, resampled, r0, r1, band, kCoherenceLines,
                                         kCoherencePixels);
                clear_coherence_without_data(bursts.primary, resampled, r0, r1, band);
            });
            writer.coh.push(slot, r0, r1 - r0);
        };
        // The secondary lines each band reaches are deramped into one of two band buffers
        // (one band's lines while the band before is interpolated): no deramped copy of
        // the burst.
        const BandResampler resampler(sincTable, bursts.secondary, bursts.chirp);
        int dintSlot = 0;
        matrix<complr4>* dintBand = nullptr;
        std::uint32_t bandFirst = 0;
        BandHooks hooks;
        hooks.bandStart = [&](std::uint32_t r0, std::uint32_t) {
            dintBand = &writer.dint.acquire(dintSlot);
            bandFirst = r0;
        };
        hooks.stretchDone = [&](std::uint32_t i, std::uint32_t j0, std::uint32_t j1) {
            form_span(bursts.primary[i] + j0, resampled[i] + j0, (*dintBand)[i - bandFirst] + j0, j1 - j0);
            clear_unpaired_samples(bursts.primary[i] + j0, resampled[i] + j0, j1 - j0);
        };
        hooks.bandDone = [&](std::uint32_t r0, std::uint32_t r1) {
            writer.dint.push(dintSlot, static_cast<int>(r0), static_cast<int>(r1 - r0));
            if (r0 > 0) coherenceBand(static_cast<int>(r0) - kBandLines);
        };
        band_s = resample_in_bands(resampler, secondaryLine, secondaryPixel, &phase, resampled, kBandLines,
                                   ws.bands, hooks);
        coherenceBand((L - 1) / kBandLines * kBandLines);
        // The buffers go back to the workspace (or are freed with the local one) before
        // the last writes are waited for.
        ws.secondary = std::move(bursts.secondary);
        ws.primary = std::move(bursts.primary);
        ws.resampled = std::move(resampled);
        ws.grids = {std::move(secondaryLine), std::move(secondaryPixel), std::move(phase)};
        writer.finish(primarySubswath.dopplerRate[primaryBurst], commit);
    }
    // The writes run beside the bands; what they cost the pipeline is the rest of its
    // time: waiting for a free band buffer and for the last bands to be written (and
    // setting up and releasing the buffers).
    if (observer) {
        const double stream_s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - streamStart).count();
        observer(PairStage::Deramp, band_s.deramp_s);
        observer(PairStage::Resampling, band_s.total_s - band_s.deramp_s);
        observer(PairStage::Coherence, coherence_s);
        observer(PairStage::Writes, stream_s - band_s.total_s - coherence_s);
    }
    return true;
}
