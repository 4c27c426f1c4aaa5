#pragma once
// Records of one Sentinel-1 IW SLC product (a SAFE folder): a SceneRecord holding exactly
// three SubswathRecords (IW1, IW2, IW3), filled by read_safe_product (s1/safe_reader.h),
// completed by the TOPS Doppler model (s1/tops_doppler.h) and the burst geometry
// (s1/burst_geometry.h).
//
// Units and frames used by every field:
// - Azimuth times are seconds of day counted from midnight of the product's reference day
//   (`referenceDay`, the day of month in the IW1 annotation file name): a stamp on a later
//   day of month carries +86400 s, one on an earlier day -86400 s.
// - Range times are one-way slant-range times in seconds (annotation values halved), except
//   the polynomial origins `TimePolynomial::t0`, which stay two-way as annotated.
// - Angles in degrees, distances in metres, positions Earth-fixed (WGS84) in metres.
//
// The per-burst and grid arrays are shared handles (ListArray): a copy of a record shares
// them with its source, the last holder frees them, and release_scene_arrays drops the
// scene's own references (calling it twice is harmless).
#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// One FM-rate or Doppler-centroid estimate of an annotation. Value at two-way range time T:
// c0 + c1 (T - t0) + c2 (T - t0)^2.
struct TimePolynomial {
    double azimuthTime = 0; // seconds of day
    double t0 = 0;          // two-way slant-range time origin (s)
    double c0 = 0;
    double c1 = 0;
    double c2 = 0;
    friend bool operator==(const TimePolynomial& a, const TimePolynomial& b)
    {
        return a.azimuthTime == b.azimuthTime && a.t0 == b.t0 && a.c0 == b.c0 && a.c1 == b.c1 && a.c2 == b.c2;
    }
};

// Shared handle to an array of lists (per burst, or per geolocation-grid row). Copies share
// the data; a default-constructed handle is null (size 0).
template <class T>
class ListArray {
public:
    ListArray() = default;
    // `count` lists of `length` values equal to `fill`.
    static ListArray create(std::size_t count, std::size_t length = 0, const T& fill = T())
    {
        ListArray a;
        a.data_ = std::make_shared<std::vector<std::vector<T>>>(count, std::vector<T>(length, fill));
        return a;
    }
    bool is_null() const { return !data_; }
    explicit operator bool() const { return static_cast<bool>(data_); }
    std::size_t size() const { return data_ ? data_->size() : 0; }
    std::vector<T>& operator[](std::size_t i) { return (*data_)[i]; }
    const std::vector<T>& operator[](std::size_t i) const { return (*data_)[i]; }
    std::vector<T>& at(std::size_t i) { return data_->at(i); }
    const std::vector<T>& at(std::size_t i) const { return data_->at(i); }
    // Drops this handle's reference; the arrays are freed when no other copy holds them.
    void release() { data_.reset(); }
    // True when both handles refer to the same arrays (or both are null).
    bool shares_with(const ListArray& other) const { return data_ == other.data_; }

private:
    std::shared_ptr<std::vector<std::vector<T>>> data_;
};

// Latitude/longitude extent (degrees).
struct GeoExtent {
    double latMax = 0;
    double latMin = 0;
    double lonMax = 0;
    double lonMin = 0;
};

// Bracketing cell of a geolocation-grid lookup (s1/burst_geometry.h). row0 = row1 = -1 when
// no bracketing row was found; the fractions extrapolate outside the grid.
struct GeoGridCell {
    int row0 = -1;
    int row1 = -1;
    int col0 = 0;
    int col1 = 1;
    double colFraction = 0;
    double rowFraction = 0;
};

// One flag per burst of each subswath, over all products of the primary date (product order
// of list_s1_products, bursts in annotation order); true means selected.
struct BurstSelection {
    std::vector<bool> IW1;
    std::vector<bool> IW2;
    std::vector<bool> IW3;
    // 0-based subswath index 0..2.
    std::vector<bool>& subswath(int index) { return index == 0 ? IW1 : (index == 1 ? IW2 : IW3); }
    const std::vector<bool>& subswath(int index) const { return index == 0 ? IW1 : (index == 1 ? IW2 : IW3); }
};

// Everything read for one subswath. Numbers start at 0, texts and lists empty, handles null.
struct SubswathRecord {
    std::string polarisation;
    std::string firstLineUtc;
    std::string lastLineUtc;
    int numberOfLines = 0;
    int numberOfSamples = 0;
    double firstLineTime = 0;
    double lastLineTime = 0;
    double firstValidTime = 0;
    double lastValidTime = 0;
    double nearRangeTime = 0;
    double farRangeTime = 0;
    double firstValidRangeTime = 0;
    double lastValidRangeTime = 0;
    double azimuthTimeInterval = 0;
    double rangePixelSpacing = 0;
    double azimuthPixelSpacing = 0;
    double radarFrequency = 0;
    double wavelength = 0;
    double rangeSamplingRate = 0;
    double azimuthSteeringRate = 0; // degrees per second
    double ascendingNodeTime = 0;
    int firstValidSample = 0;
    int lastValidSample = 0;
    double rangeBandwidth = 0;
    double azimuthBandwidth = 0;
    double prf = 0;
    double azimuthLineFrequency = 0;
    double platformHeading = 0;
    double midSwathRangeTime = 0; // IW2's mid-swath one-way range time, in all three records
    int referenceDay = 0;
    int burstCount = 0;
    int linesPerBurst = 0;
    int samplesPerBurst = 0;
    std::vector<double> burstStartTime;
    std::vector<double> burstEndTime;
    std::vector<double> firstValidLineTime;
    std::vector<double> lastValidLineTime;
    std::vector<int> firstValidLine; // -1 when the burst has no valid line
    std::vector<int> lastValidLine;  // -1 when the burst has no valid line
    ListArray<int> firstValidSampleLists; // [burst][line], -1 marks an invalid line
    ListArray<int> lastValidSampleLists;
    ListArray<double> fmRate;          // [burst][sample] Hz/s
    ListArray<double> dopplerRate;     // [burst][sample] Hz/s
    ListArray<double> derampReference; // [burst][sample] s from the burst's first line
    ListArray<double> dopplerCentroid; // [burst][sample] Hz
    std::vector<TimePolynomial> fmRates;
    std::vector<TimePolynomial> dcEstimates;
    std::vector<double> burstSensingTime;
    std::string azimuthWindowType;
    double azimuthWindowCoefficient = 0;
    std::string rangeWindowType;
    double rangeWindowCoefficient = 0;
    std::vector<double> azimuthOffsetLines;  // DEM-to-SAR offsets per burst (zeros until set)
    std::vector<double> rangeOffsetSamples;
    int gridRows = 0;
    int gridCols = 0;
    ListArray<double> gridAzimuthTime;    // [row][col] s of day
    ListArray<double> gridSlantRangeTime; // [row][col] one-way s
    ListArray<double> gridLatitude;
    ListArray<double> gridLongitude;
    ListArray<double> gridIncidenceAngle;
    double latMax = 0;
    double latMin = 0;
    double lonMax = 0;
    double lonMin = 0;
    std::vector<double> burstCentreLat;
    std::vector<double> burstCentreLon;
    int orbitCount = 0;
    std::vector<double> orbitTime;
    std::vector<double> orbitX;
    std::vector<double> orbitY;
    std::vector<double> orbitZ;
    std::vector<double> orbitVx;
    std::vector<double> orbitVy;
    std::vector<double> orbitVz;
};

// Lists taken from an annotation while it is parsed by read_safe_product, so that the
// Doppler model and the metadata writers need not parse it again. A list that could not be
// read keeps the reader's message, which is thrown when the list is used.
struct AnnotationLists {
    std::vector<TimePolynomial> fmRates;
    std::vector<TimePolynomial> dcEstimates;
    int terrainHeightCount = 0;
    double terrainHeightMean = 0;
    std::string fmError;
    std::string dcError;
    std::string terrainError;
};

struct SceneRecord {
    std::array<SubswathRecord, 3> subswaths; // IW1, IW2, IW3
    std::vector<std::string> measurementFiles;
    std::vector<std::string> annotationFiles;
    std::string mission; // "S1A" or "S1B"
    double rangePixelSpacing = 0;   // mean of the three subswaths
    double azimuthPixelSpacing = 0; // mean of the three subswaths
    int relativeOrbit = 0;
    std::string polarisationMode; // "SINGLE", "DUAL" or "Partial Dual"
    double latMax = 0;
    double latMin = 0;
    double lonMax = 0;
    double lonMin = 0;
    unsigned char dcLoaded = 0;
    unsigned char fmLoaded = 0;

    // Filled by read_safe_product from the parsed annotations (IW1..IW3); empty when the
    // scene was filled otherwise, in which case readers fall back to the annotation files.
    std::shared_ptr<const std::array<AnnotationLists, 3>> annotationLists;

    // Latitude / longitude (degrees) at a radar position of subswath 1..3 (1-based),
    // bilinear in the geolocation grid, extrapolating outside it. NaN when the grid gives no
    // bracketing row. Defined in s1/burst_geometry.cpp.
    double latitudeAt(double azimuthTime, double rangeTime, int subswathNumber) const;
    double longitudeAt(double azimuthTime, double rangeTime, int subswathNumber) const;
};

// Drops the scene's references to the eleven arrays of each subswath (IW1..IW3). Copies of
// the records taken earlier keep their own references. Calling it twice is harmless.
void release_scene_arrays(SceneRecord& scene);
