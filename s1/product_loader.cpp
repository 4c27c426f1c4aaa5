/*
 * Turns one SAFE folder into a LoadedProduct in a fixed order. The records are read first, then
 * the Doppler rate and the deramp reference are computed from them. The IW1 record's acquisition
 * then chooses the orbit state vectors, and the fitted orbit places the burst centres.
 * load_s1_products repeats this for each path and keeps the paths' order.
 */
#include "s1/product_loader.h"

#include "foundation/external_ui.h"
#include "foundation/proc_error.h"
#include "s1/burst_geometry.h"
#include "s1/precise_orbit.h"
#include "s1/tops_doppler.h"

LoadedProduct load_s1_product(const std::string& safePath, const std::string& orbitDir, ExternalUI* ui,
                              const ProductLoadOptions& options)
{
    LoadedProduct p;
    p.path = safePath;
    read_safe_product(p.scene, safePath, "vv", options.flavour);
    compute_doppler_rate(p.scene);
    compute_deramp_reference(p.scene);
    if (options.releaseFmRateArrays)
        for (SubswathRecord& sw : p.scene.subswaths) sw.fmRate.release();
    // The lambda captures the pointer by value, so a null ui makes the notice a no-op.
    const OrbitNotice notice = [ui](const std::string& text) {
        if (ui) emit ui->appendShowText(QString::fromStdString(text));
    };
    p.stateVectors = read_precise_orbit(p.scene.subswaths[0], p.scene.mission, orbitDir, notice);
    p.orbit.initialize(p.stateVectors, options.orbitCode);
    // An empty orbit after initialize means the fit failed; burst centres need the orbit, so
    // loading stops here.
    if (p.orbit.empty())
        throw_proc_error("can not fit the orbit of %s: %s", safePath.c_str(), p.orbit.failureReason().c_str());
    compute_burst_centres(p.scene, p.orbit);
    return p;
}

std::vector<LoadedProduct> load_s1_products(const std::vector<std::string>& safePaths, const std::string& orbitDir,
                                            ExternalUI* ui, const ProductLoadOptions& options)
{
    std::vector<LoadedProduct> out;
    out.reserve(safePaths.size());
    for (const std::string& path : safePaths) out.push_back(load_s1_product(path, orbitDir, ui, options));
    return out;
}
