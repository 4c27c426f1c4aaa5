#include "coreg/dem_sar_offset.h"

#include <algorithm>
#include <cmath>

#include "coreg/amp_corr.h"
#include "coreg/amp_sim.h"
#include "foundation/external_ui.h"
#include "foundation/gdal_image.h"
#include "foundation/matrix.h"
#include "foundation/orbit.h"
#include "foundation/proc_error.h"
#include "s1/burst_geometry.h"
#include "s1/records.h"
#include "s1/safe_reader.h"

namespace {

constexpr int kLooksAz = 2;
constexpr int kLooksRg = 8;
constexpr int kDemOversampling = 2;
constexpr float kMinHeightStdDev_m = 3.0f;
constexpr int kMinCandidates = 20;
constexpr int kMinRecords = 20; // an estimate needs more than this many records

void show(ExternalUI* ui, const std::string& text)
{
    if (ui) emit ui->appendShowText(QString::fromStdString(text));
}

// The correlation set-up of a burst of lines x samples: reference windows of the real
// amplitude keep 30 lines from the burst's top and bottom and 1000 samples from its ends.
AmpCorrParams burst_corr_params(int lines, int samples)
{
    AmpCorrParams p;
    p.matchPointCount = 200;
    p.dataType1 = kAmpCorrValues;
    p.dataType2 = kAmpCorrValues;
    p.firstLine1 = static_cast<int>(std::ceil(30.0 / kLooksAz));
    p.lastLine1 = static_cast<int>(std::floor((lines - 30.0) / kLooksAz));
    p.firstPixel1 = 1000 / kLooksRg;
    p.lastPixel1 = (samples - 1000) / kLooksRg;
    p.firstLine2 = 0;
    p.lastLine2 = lines / kLooksAz - 1;
    p.firstPixel2 = 0;
    p.lastPixel2 = samples / kLooksRg - 1;
    p.refine = true;
    p.correlationThreshold = 0.2f;
    p.reservedLevel = 0.7f;
    p.pixelOffset = 0.0f;
    p.lineOffset = 0.0f;
    p.windowWidth = 128;
    p.windowHeight = 128;
    p.searchX = 16;
    p.searchY = 16;
    p.peakOversampling = 64;
    p.peakPatchSize = 16;
    return p;
}

// Mean modulus of every 2 x 8 block of the burst.
matrix<real4> multilooked_amplitude(const matrix<compli16>& burst, int rowsMl, int colsMl)
{
    matrix<real4> amp(static_cast<std::uint32_t>(rowsMl), static_cast<std::uint32_t>(colsMl));
#pragma omp parallel for schedule(static)
    for (int r = 0; r < rowsMl; ++r) {
        for (int c = 0; c < colsMl; ++c) {
            double sum = 0.0;
            for (int a = 0; a < kLooksAz; ++a) {
                const compli16* z = burst[static_cast<std::uint32_t>(kLooksAz * r + a)] + kLooksRg * c;
                for (int j = 0; j < kLooksRg; ++j) {
                    const float re = z[j].re, im = z[j].im;
                    sum += std::sqrt(re * re + im * im);
                }
            }
            amp[static_cast<std::uint32_t>(r)][c] = static_cast<float>(sum / (kLooksAz * kLooksRg));
        }
    }
    return amp;
}

// The burst as the multilooked amplitude samples it: amplitude pixel (r, c) is the mean
// of lines 2r..2r+1 and samples 8c..8c+7, centred half a look cell minus half a sample
// after line 2r and sample 8c, where the simulation puts its node (r, c). Simulated on
// the burst itself, every feature of the simulation would lie half a look cell
// (0.5 line, 3.5 samples) before the same feature in the amplitude, and the offsets found
// would carry that bias; simulated on a burst that starts that much later, both images
// sample the same points.
BurstParams look_cell_centres(const BurstParams& burst)
{
    BurstParams centred = burst;
    centred.azimuthStart += 0.5 * (kLooksAz - 1) * burst.azimuthTimeInterval;
    centred.rangeStart += 0.5 * (kLooksRg - 1) * burst.rangeSampleTime;
    return centred;
}

// Upper median (element n / 2 of the sorted list); 0 for an empty list.
double upper_median(std::vector<double> v)
{
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

void correct_dem_sar_offset(std::vector<SceneRecord>& scenes, const std::vector<Orbit>& orbits,
                            const BurstSelection& selection, int firstSw, int lastSw, std::string demPath,
                            ExternalUI* ui)
{
    if (orbits.size() < scenes.size()) throw ProcError("the DEM offset needs one orbit per primary product \n");
    if (firstSw < 0 || lastSw > 2) throw_proc_error("subswath range %d..%d outside 0..2 \n", firstSw, lastSw);
    show(ui, "Correct offset between DEM and SAR image");
    std::vector<double> azimuthEstimates, rangeEstimates;
    for (int sw = firstSw; sw <= lastSw; ++sw) {
        show(ui, strfmt("    process subswath %d of %d", sw + 1, lastSw + 1));
        const std::vector<bool>& flags = selection.subswath(sw);
        int k = 0;
        for (size_t s = 0; s < scenes.size(); ++s) {
            const SubswathRecord subswath = scenes[s].subswaths[sw];
            for (int b = 0; b < subswath.burstCount; ++b, ++k) {
                if (static_cast<size_t>(k) >= flags.size() || !flags[static_cast<size_t>(k)]) continue;
                show(ui, strfmt("        process burst %d of %d", k + 1, static_cast<int>(flags.size())));
                BurstParams bp;
                get_burst_params(subswath, bp, b);
                const int rowsMl = bp.lines / kLooksAz, colsMl = bp.samples / kLooksRg;
                AmpCorrParams params = burst_corr_params(bp.lines, bp.samples);
                matrix<real4> simAmp(static_cast<std::uint32_t>(rowsMl), static_cast<std::uint32_t>(colsMl));
                matrix<real4> radardem(static_cast<std::uint32_t>(rowsMl), static_cast<std::uint32_t>(colsMl));
                if (!simulate_radarcode_amp(simAmp, radardem, look_cell_centres(bp), orbits[s], kLooksAz, kLooksRg,
                                            demPath, kDemOversampling))
                    throw ProcError("Error in simulate_radarcode_amp");

                // Match windows where the terrain has relief.
                std::vector<int> x, y;
                select_match_points(x, y, radardem, kMinHeightStdDev_m, params);
                radardem.release();
                if (static_cast<int>(x.size()) < kMinCandidates) continue;

                matrix<real4> amp;
                {
                    if (sw >= static_cast<int>(scenes[s].measurementFiles.size()))
                        throw_proc_error("no measurement file of subswath %d \n", sw + 1);
                    GdalImage raster;
                    open_measurement(raster, scenes[s].measurementFiles[static_cast<size_t>(sw)], subswath);
                    matrix<compli16> data(static_cast<std::uint32_t>(bp.lines), static_cast<std::uint32_t>(bp.samples));
                    raster.readBlock(0, bp.lines * b, bp.samples, bp.lines, data);
                    raster.closeDataset();
                    amp = multilooked_amplitude(data, rowsMl, colsMl);
                }

                std::vector<MatchRecord> records;
                if (!amp_corr(records, amp, simAmp, params, y, x)) throw ProcError("Error in amp_corr");
                if (static_cast<int>(records.size()) <= kMinRecords) continue;
                double sumW = 0.0, sumLine = 0.0, sumPixel = 0.0;
                for (const MatchRecord& r : records) {
                    sumW += r.snr * r.peak;
                    sumLine += r.peak * r.lineShift * r.snr;
                    sumPixel += r.peak * r.pixelShift * r.snr;
                }
                azimuthEstimates.push_back(-(sumLine / sumW) * kLooksAz);
                rangeEstimates.push_back(-(sumPixel / sumW) * kLooksRg);
            }
        }
    }

    // Flat terrain, short bursts or weak correlation leave nothing to measure; the bursts
    // are then processed without a correction, which the user must know.
    if (azimuthEstimates.empty())
        show(ui, "Warning: no burst could be measured, the offset between DEM and SAR image is not corrected "
                 "(0 lines, 0 samples)");
    const double azimuthOffset = upper_median(azimuthEstimates);
    const double rangeOffset = upper_median(rangeEstimates);
    for (int sw = firstSw; sw <= lastSw; ++sw) {
        const std::vector<bool>& flags = selection.subswath(sw);
        int k = 0;
        for (SceneRecord& scene : scenes) {
            SubswathRecord& subswath = scene.subswaths[static_cast<size_t>(sw)];
            const size_t bursts = static_cast<size_t>(std::max(subswath.burstCount, 0));
            for (size_t b = 0; b < bursts; ++b, ++k) {
                if (static_cast<size_t>(k) >= flags.size() || !flags[static_cast<size_t>(k)]) continue;
                if (subswath.azimuthOffsetLines.size() < bursts) subswath.azimuthOffsetLines.resize(bursts, 0.0);
                if (subswath.rangeOffsetSamples.size() < bursts) subswath.rangeOffsetSamples.resize(bursts, 0.0);
                subswath.azimuthOffsetLines[b] = azimuthOffset;
                subswath.rangeOffsetSamples[b] = rangeOffset;
            }
        }
    }
}
