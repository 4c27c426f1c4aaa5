#pragma once
// Offset between two real images of the same scene on nearly the same grid, measured by
// normalised cross-correlation of windows around textured match points: an integer-lag
// search, then (optionally) a refinement on twice-oversampled windows whose correlation
// peak is interpolated with a weighted sinc to 1/peakOversampling of a sample.
//
// Images are indexed by line (row) and pixel (column). A shift is the position of a
// feature in image 2 minus its position in image 1 (pixels and lines), beyond the
// expected offsets of the parameters.
#include <string>
#include <vector>

#include "foundation/matrix.h"

class InterpKernel;

// Data types of AmpCorrParams: the samples as they are, or their absolute values.
constexpr int kAmpCorrValues = 200;
constexpr int kAmpCorrAbsolute = 202;

struct AmpCorrParams {
    int matchPointCount = 0; // match points select_match_points keeps
    int dataType1 = kAmpCorrValues;
    int dataType2 = kAmpCorrValues;
    // Usable regions, all bounds inclusive.
    int firstLine1 = 0, lastLine1 = 0, firstPixel1 = 0, lastPixel1 = 0;
    int firstLine2 = 0, lastLine2 = 0, firstPixel2 = 0, lastPixel2 = 0;
    bool refine = true;               // run the sub-pixel refinement
    float correlationThreshold = 0.f; // smallest accepted integer-lag peak; clamped to 0..1
    float reservedLevel = 0.f;        // read by nothing; negative values become 0
    float pixelOffset = 0.f;          // expected offset of image 2 against image 1 (search centre)
    float lineOffset = 0.f;
    int windowWidth = 128;     // reference window W (pixels), clamped to 8..512
    int windowHeight = 128;    // reference window H (lines), clamped to 8..512
    int searchX = 16;          // lags -searchX..searchX (pixels), clamped to 5..256
    int searchY = 16;          // lags in lines, clamped to 5..256
    int peakOversampling = 64; // sub-pixel factor of the peak interpolation, clamped to 8..64
    int peakPatchSize = 16;    // side of the interpolated surface patch, clamped to 8..16
};

// One accepted match point.
struct MatchRecord {
    int windowPixel = 0;    // first pixel of the reference window
    int windowLine = 0;     // first line of the reference window
    float pixelShift = 0.f; // measured offset beyond pixelOffset
    float lineShift = 0.f;  // measured offset beyond lineOffset
    float peak = 0.f;       // integer-lag correlation peak
    float snr = 0.f;        // its signal-to-noise ratio
};

// Peak of a correlation surface: lag column and row of the maximum, its value and SNR.
struct CorrelationPeak {
    int peakPixel = 0;
    int peakLine = 0;
    float peakValue = -100.f;
    float snr = -100.f;
};

// Appends window centres (xOut pixels, yOut lines) on a grid of about 5000 candidates over
// the overlap of the two regions, keeping those whose window of `image` has a sample
// standard deviation above minStdDev, thinned evenly to params.matchPointCount. When the
// overlap cannot hold a search window in either direction, nothing is appended and
// `message` (if given) receives "overlap region of the images is too small to match\n".
// Candidates whose window would leave `image` are not kept.
void select_match_points(std::vector<int>& xOut, std::vector<int>& yOut, const matrix<real4>& image,
                         float minStdDev, const AmpCorrParams& params, std::string* message = nullptr);

// Measures every match point (x[k], y[k]) (window centres in image 1) and appends a record
// per accepted point to `out`. `params` is clamped in place. Returns false, appending
// nothing, when a data type is not 200 or 202 or a region does not fit its image (the
// reason goes to `message` when given); true otherwise, even when no point was accepted.
// Points whose correlation fails or whose peak is below the threshold are skipped, and so
// are points whose reference, search or refinement window would leave its image.
// Throws ProcError when x and y differ in length. Points are measured in parallel, each
// thread with its own buffers; the records keep the list order.
bool amp_corr(std::vector<MatchRecord>& out, const matrix<real4>& image1, const matrix<real4>& image2,
              AmpCorrParams& params, std::vector<int> y, std::vector<int> x, std::string* message = nullptr);

// Normalised cross-correlation of the refHeight x refWidth window `ref` against every
// placement inside the searchHeight x searchWidth window `search` (both row-major):
// `surface` receives (searchHeight - refHeight + 1) x (searchWidth - refWidth + 1) values,
// `peak` the first largest and the SNR of its 19 x 19 neighbourhood. Returns false when
// there are fewer than two lags per axis (message given), more than 10% exact zeros in
// either window, a constant reference, a peak <= 0 or a peak on the surface's border.
bool correlate(std::vector<float>& surface, CorrelationPeak& peak, const float* ref, const float* search,
               int refWidth, int refHeight, int searchWidth, int searchHeight, std::string* message = nullptr);

// Oversamples `in` by `factor` in both directions by zero-padding its 2-D spectrum
// (out: rows*factor x cols*factor, resized). Returns false (message given) when a side
// of `in` is odd.
bool oversample_fft(matrix<complr8>& out, const matrix<complr8>& in, int factor, std::string* message = nullptr);

// out[k] = value of `in` (rows firstRow..lastRow, columns firstCol..lastCol in absolute
// numbering) at (rowCoords[k], colCoords[k]) with `kernel`, bilinear near the edges;
// elements outside [firstRow, lastRow) x [firstCol, lastCol) are left as they are.
// Returns false (message given) when in's size does not match the bounds.
bool resample_window(std::vector<float>& out, const std::vector<float>& rowCoords,
                     const std::vector<float>& colCoords, const matrix<real4>& in, int firstRow, int lastRow,
                     int firstCol, int lastCol, const InterpKernel& kernel, std::string* message = nullptr);
