/*
 * Reads the primary date's products through the interferogram chain's loaders and fits the primary
 * orbit for the PS export. scan_s1_images fills its three outputs only after loading has
 * succeeded. fit_primary_orbit turns merged state vectors into an Orbit or throws.
 */
#include "vartrance/product_scan.h"

#include <vector>

#include "foundation/files.h"
#include "foundation/proc_error.h"
#include "interferogram/intf_run.h"
#include "s1/safe_reader.h"

void scan_s1_images(const std::string& masterdataDir, const std::string& preciseOrbitDir,
                    const BurstSelection& selection, int firstSubswath, int lastSubswath, std::string& primaryDate,
                    BurstParams& primaryParams, OrbitStateVectors& primaryStateVectors, ExternalUI* ui)
{
    std::vector<std::string> products;
    list_s1_products(masterdataDir, products, ReaderFlavour::Tessellan);
    const std::string date = date_from_safe_path(products.front());
    PrimaryGeometry primary =
        load_primary_geometry(products, preciseOrbitDir, selection, firstSubswath, lastSubswath, ui);
    // The outputs are assigned only after load_primary_geometry returns, so a throw leaves the
    // caller's values untouched.
    primaryDate = date;
    primaryParams = primary.mosaic;
    primaryStateVectors = std::move(primary.mergedVectors);
}

Orbit fit_primary_orbit(const OrbitStateVectors& stateVectors)
{
    Orbit orbit;
    orbit.initialize(stateVectors, kOrbitAutoPolynomial);
    // An empty orbit after initialize means the fit failed; the orbit's own reason is put into the
    // error.
    if (orbit.empty()) throw_proc_error("can not fit the primary orbit: %s", orbit.failureReason().c_str());
    return orbit;
}
