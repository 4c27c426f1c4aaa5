#pragma once
// The shift between the elevation model and the primary SAR images, measured by
// correlating, burst by burst, the amplitude simulated from the DEM with the burst's real
// multilooked amplitude (2 lines x 8 samples), and stored as per-burst azimuth and range
// offsets in the primary records (full-resolution lines and samples). get_burst_params
// then moves the bursts' start times by them, so the radar coding and the burst pair see
// the corrected geometry.
#include <string>
#include <vector>

struct SceneRecord;
struct BurstSelection;
class Orbit;
class ExternalUI;

// Measures every selected burst of subswaths firstSw..lastSw (0-based) of `scenes` (the
// primary products; `orbits` one per scene, same order; the selection flags of a
// subswath run over the bursts of all scenes in order) against the DEM at demPath.
// A burst is measured when at least 20 of its match windows have a radar-coded height
// deviation above 3 m, and yields an estimate when more than 20 windows correlate; the
// medians of the estimates (upper median for an even count, 0 when there is none) are
// written to azimuthOffsetLines and rangeOffsetSamples of every selected burst of those
// subswaths. Unselected bursts and other subswaths keep their values. Progress lines go
// to ui->appendShowText (ui may be null). Throws ProcError on the first failure
// ("Error in simulate_radarcode_amp", "Error in amp_corr", the simulation's and the
// raster's own failures), leaving every record as it was.
void correct_dem_sar_offset(std::vector<SceneRecord>& scenes, const std::vector<Orbit>& orbits,
                            const BurstSelection& selection, int firstSw, int lastSw, std::string demPath,
                            ExternalUI* ui);
