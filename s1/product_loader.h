#pragma once
// One Sentinel-1 product made ready for processing: its records read, the TOPS Doppler
// model computed (Doppler-centroid rate and deramp reference of every burst), its
// orbit read from the precise orbit folder and fitted, and the burst centres placed
// with that orbit. Every program that works with bursts loads its products this way.
#include <string>
#include <vector>

#include "foundation/orbit.h"
#include "s1/records.h"
#include "s1/safe_reader.h"

class ExternalUI;

struct LoadedProduct {
    std::string path;                // the SAFE folder
    SceneRecord scene;
    OrbitStateVectors stateVectors;  // as read, for the metadata files
    Orbit orbit;                     // fitted with the code given to load_s1_product
};

struct ProductLoadOptions {
    // Orbit interpolation code (Coregan interpolates primary and secondary products
    // with kOrbitLagrange).
    int orbitCode = kOrbitAutoPolynomial;
    ReaderFlavour flavour = ReaderFlavour::Coregan;
    // Drop the per-sample FM-rate arrays once the Doppler rate and the deramp reference
    // exist: the burst pipeline needs only those two and the data Doppler centroid (with
    // which the resampling demodulates), so a long series of secondary products holds a
    // quarter less of the per-burst arrays.
    bool releaseFmRateArrays = false;
};

// Loads the product at `safePath` ("vv" polarisation) with its orbit from `orbitDir`.
// When no orbit file covers the acquisition, the notice of read_precise_orbit goes to
// the hub's log (ui may be null) and the annotation's state vectors are used. Throws
// the readers' errors, and "can not fit the orbit of <path>: <reason>" when the state
// vectors cannot be fitted.
LoadedProduct load_s1_product(const std::string& safePath, const std::string& orbitDir, ExternalUI* ui,
                              const ProductLoadOptions& options = {});

// The same for every path, in order.
std::vector<LoadedProduct> load_s1_products(const std::vector<std::string>& safePaths, const std::string& orbitDir,
                                            ExternalUI* ui, const ProductLoadOptions& options = {});
