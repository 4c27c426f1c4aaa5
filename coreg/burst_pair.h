#pragma once
// One primary burst and the matching burst of one secondary date turned into the
// three burst-pair products in the burst folder:
//   dint1.tif        complex float32, S x L: the flattened interferogram, amplitude of
//                    the resampled secondary;
//   coh.tif          float32, S x L: coherence in [0, 1];
//   DopplerRate.dat  S little-endian float64: the primary burst's Doppler-centroid rate
//                    per range sample (Hz/s).
// Coregistration is geometric: the elevation block under the primary burst is
// projected into both radar geometries with the two orbits, which gives for every
// primary pixel the secondary line/pixel that sees the same ground and the geometric
// (flat-earth + topographic) phase to remove.
//
// Angles of a DemBlock are degrees; heights metres; times seconds of day (azimuth)
// and one-way seconds (range), as in BurstParams.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/matrix.h"
#include "foundation/pending_files.h"

struct SubswathRecord;
struct BurstParams;
class Orbit;
class SincTable;

struct DemBlockPrimaryNodes;

// The elevation samples under one primary burst (with margins). Row r, column c lies
// at latitude north - r * latStep and longitude west + c * lonStep (single precision).
// -32768 marks no data. Owns its heights; move-only.
//
// A block serves every secondary date of its primary burst. The nodes' positions in
// the primary burst and their triangles depend on the primary alone, so
// process_burst_pair keeps them with the block (primaryNodes) and reuses them for the
// next date; they are recomputed whenever the primary burst geometry or the block's
// nodes differ from those they were made for. read_burst_dem_block drops them.
struct DemBlock {
    float north = 0.0f;   // latitude of row 0, degrees
    float west = 0.0f;    // longitude of column 0, degrees
    float lonStep = 0.0f; // column spacing, degrees (positive)
    float latStep = 0.0f; // row spacing, degrees (positive; rows go south)
    std::int32_t rows = 0;
    std::int32_t cols = 0;
    matrix<int16> heights; // rows x cols, metres
    std::shared_ptr<DemBlockPrimaryNodes> primaryNodes; // see above; null in a moved-from block

    DemBlock();
    DemBlock(const DemBlock&) = delete;
    DemBlock& operator=(const DemBlock&) = delete;
    DemBlock(DemBlock&&) = default;
    DemBlock& operator=(DemBlock&&) = default;
};

// Stages of process_burst_pair, reported to an observer with their wall-clock time.
enum class PairStage {
    DemProjection, // DEM nodes into both radar geometries
    Gridding,      // linear gridding of the secondary line, pixel and geometric phase
                   // onto the primary grid over the nodes' triangles
    SecondaryRead, // secondary burst read (runs beside the projection and gridding)
    Deramp,        // secondary lines deramped, band by band: the first band's alone, the
                   // next ones inside the loop that resamples the band before (their
                   // thread-seconds there over the thread count)
    PrimaryRead,   // primary burst read (beside the secondary's read and deramp)
    Resampling,    // deramped secondary interpolated onto the primary grid and reramped;
                   // in process_burst_pair also the geometric phase (in the reramp's
                   // rotation) and the flattened interferogram, formed stretch by
                   // stretch as each is interpolated (without the deramp's share)
    Coherence,     // coherence (4 x 16 box) and its magnitude
    Interferogram, // flattened interferogram (form_burst_interferogram only)
    Writes,        // dint1.tif, coh.tif, DopplerRate.dat; process_burst_pair writes the
                   // rasters band by band beside the computation, so this is what
                   // remains after the last band
    ReadWait,      // time the resampling waited for the reads
    Triangulation, // triangles of the nodes in the primary burst (the DEM lattice's, or
                   // Delaunay where the projection folds the lattice; first
                   // secondary date of a DemBlock only; reused for the next dates)
};
const char* pair_stage_name(PairStage stage);

// Called once per stage, on the calling thread, after the stage ended. The reads and
// the deramp run concurrently with the DEM projection and the gridding; they are
// reported after them, with the time the pipeline then still waited for them.
using PairStageObserver = std::function<void(PairStage stage, double seconds)>;

// The large buffers of a pair - both bursts, the secondary line, pixel and geometric
// phase on the primary grid, the resampled burst, the deramp's band buffers and the
// writers' band buffers, about 1.2 GB for a real burst - kept from one pair to the next
// of a run. Fresh ones per pair would be mapped and faulted in anew (page faults are the
// largest single cost of several stages on a virtual machine), and the peak memory stays
// that of one pair whatever the number of dates. Serves one pair at a time; its contents
// are of no use to the caller. Move-only.
class PairWorkspace {
public:
    PairWorkspace();
    ~PairWorkspace();
    PairWorkspace(PairWorkspace&&) noexcept;
    PairWorkspace& operator=(PairWorkspace&&) noexcept;
    PairWorkspace(const PairWorkspace&) = delete;
    PairWorkspace& operator=(const PairWorkspace&) = delete;

    struct Buffers;
    Buffers& buffers() { return *buffers_; }

private:
    std::unique_ptr<Buffers> buffers_;
};

// Fills `block` with the part of band 1 of the elevation GeoTIFF `demPath` under
// primary burst `burst` (0-based) of `subswath`, with margins for heights up to
// 8000 m and two DEM steps. Throws ProcError "can not open image file: %s \n" when the
// raster cannot be opened and "the size of dem is small than it is requested \n" when
// the window reaches beyond it.
void read_burst_dem_block(const SubswathRecord& subswath, int burst, const Orbit& orbit, DemBlock& block,
                          const std::string& demPath);

// Writes further files of a pair into the pair's set of products (CrlfWriter(set, path)
// and the like), so that they are put in place with the three products as one set.
using PairFilesWriter = std::function<void(PendingFiles& set)>;

// Resamples secondary burst `secondaryBurst` onto primary burst `primaryBurst` and
// writes dint1.tif, coh.tif and DopplerRate.dat to the three paths. Both subswath
// records must carry their Doppler arrays. Returns false, writing nothing and leaving
// earlier files in place, when fewer than 500 primary positions are covered by the
// secondary burst; true when the three files were written. Positions whose interpolation
// kernel reaches beyond the secondary burst's valid lines and samples hold no data (0)
// in both rasters, as the primary's invalid border does. Throws ProcError on every
// failure; a failed pair leaves none of its output files behind (each is written under
// a temporary name). The products are one durable set (PendingFiles, dint1.tif its first
// file): when the function returns true they are on the disk, and a kill or power cut
// leaves the earlier set or the new one. `moreFiles`, when given, is called once the
// bursts are known to overlap, with the set after the three products joined it; the
// files it writes into the set are put in place with them. `commit`, when given, takes
// the complete set (its three products and what `moreFiles` added) in place of the
// commit, for a commit made beside the next pair (the function then returns true with
// the set handed over, not yet on the disk). With a workspace the pair
// takes its large buffers from it and leaves them there for the next pair; without
// one it allocates them afresh. The products do not depend on it.
bool process_burst_pair(const SincTable& sincTable, const SubswathRecord& primarySubswath,
                        const SubswathRecord& secondarySubswath, const Orbit& primaryOrbit,
                        const Orbit& secondaryOrbit, int primaryBurst, int secondaryBurst,
                        const DemBlock& demBlock, const std::string& primarySlcPath,
                        const std::string& secondarySlcPath, const std::string& dintPath,
                        const std::string& cohPath, const std::string& dopplerRatePath,
                        const PairStageObserver& observer = {}, PairWorkspace* workspace = nullptr,
                        const PairFilesWriter& moreFiles = {}, const SetCommit& commit = {});

// The products of a resampled pair, on the primary grid (L x S each):
//   s' = s exp(i phase)                      the secondary with the geometric phase added
//   gamma = complex coherence of p and s'    over a 4 x 16 box (lines x samples)
//   dint = |s'| exp(i arg(p conj(s')))       written into `resampled`
//   coherence = min(1, |gamma|)
// Removing the geometric phase before the coherence keeps flat-earth and topographic
// fringes inside the box from biasing it low. Where p conj(s') is 0 the interferogram
// is 0: where the resampled secondary is 0 (uncovered areas), and where the primary
// sample is 0 (its invalid lines and samples at the burst edges), which has no phase;
// an amplitude |s'| there with a made-up phase of 0 would pull every later average of
// the phase (multilooking, the burst-overlap misregistration estimate) towards 0. The
// coherence is 0 wherever the interferogram is. `coherence` is resized to L x S.
// Throws ProcError when the shapes differ.
void form_burst_interferogram(const matrix<compli16>& primary, const matrix<real4>& phase,
                              matrix<complr4>& resampled, matrix<real4>& coherence,
                              const PairStageObserver& observer = {});

// How a corner-to-corner distance becomes a size per sample or line: divided by the
// number of samples and lines (S, L; the burst pair) or by the number of steps between
// the first and the last (S - 1, L - 1; the mosaic's radar coding).
enum class PixelSizeDivisor { Count, Steps };

// Mean ground distance per sample over mean ground distance per line of a burst or
// mosaic: the four corner pixels at height 0, each distance averaged over the two
// opposite edges. Scaling pixels by it makes one unit about one line's ground distance
// on both axes (the plane in which the DEM nodes are triangulated). Throws ProcError
// when a divisor would be 0 (fewer than two lines or samples with Steps, none with Count).
double ground_pixel_ratio(const BurstParams& bp, const Orbit& orbit,
                          PixelSizeDivisor divisor = PixelSizeDivisor::Count);

// Mean ground distance (m) from the first to the last line of a burst along its near and
// far edges (corners at height 0), divided by lines - 1.
double ground_line_spacing(const BurstParams& bp, const Orbit& orbit);

// Minute within the hour and second within the minute of a time of day (all
// truncations toward zero). Throws ProcError "transtime, time should be positive \n"
// when seconds <= 0.
void transtime(double seconds, int* minute, int* second);

// Relative folder of a burst's products: "subswath%d/burst%03d_%02d_%02d" with the
// subswath number 1..3, the burst number (1-based running number over the subswath)
// and minute/second of midTime (the burst's mid time of day, see transtime).
std::string burst_folder_name(int subswathNumber, int burstNumber, double midTime);
