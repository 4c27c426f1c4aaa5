/*
 * Builds map footprints of the primary date's bursts and moves burst selections between
 * BurstSelection flag lists, the burst cover file and Coregan's SystemOutputAoi.txt.
 * load_master_bursts is the map's entry point: it reads the products, emits their footprints,
 * parses the AOI file, colours each selected burst by a running index counted IW1 to IW3 like the
 * footprint ids, and publishes the selection through SharedBurstSelection. write_burst_cover and
 * read_burst_cover share one text format: a count, then that many flags, on one line per subswath.
 */
#include "interferogram/burst_cover.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "foundation/external_ui.h"
#include "foundation/files.h"
#include "foundation/param_store.h"
#include "foundation/pending_files.h"
#include "foundation/proc_error.h"
#include "s1/safe_reader.h"

void burst_footprints(const std::vector<SceneRecord>& scenes, std::vector<burst_geo>& out)
{
    // The id keeps counting across scenes and subswaths. For example, two scenes with 9 IW1 bursts
    // each give ids 0..17, and IW2 starts at 18.
    std::int32_t id = 0;
    for (int s = 0; s < 3; ++s) {
        for (const SceneRecord& scene : scenes) {
            const SubswathRecord& rec = scene.subswaths[s];
            for (int b = 0; b < rec.burstCount; ++b) {
                // at() throws when burstCount exceeds the lengths of the time lists.
                const double t1 = rec.burstStartTime.at(static_cast<std::size_t>(b));
                const double t2 = rec.burstEndTime.at(static_cast<std::size_t>(b));
                const double r1 = rec.nearRangeTime, r2 = rec.farRangeTime;
                // The geolocation lookups take a 1-based subswath, while s runs 0..2.
                auto lon = [&](double t, double r) { return static_cast<float>(scene.longitudeAt(t, r, s + 1)); };
                auto lat = [&](double t, double r) { return static_cast<float>(scene.latitudeAt(t, r, s + 1)); };
                burst_geo g;
                g.id = id++;
                // The corners go round the burst in order, so the polygon does not cross itself.
                g.lon1 = lon(t1, r1), g.lat1 = lat(t1, r1);
                g.lon2 = lon(t1, r2), g.lat2 = lat(t1, r2);
                g.lon3 = lon(t2, r2), g.lat3 = lat(t2, r2);
                g.lon4 = lon(t2, r1), g.lat4 = lat(t2, r1);
                out.push_back(g);
            }
        }
    }
}

bool first_last_subswath(int& first, int& last, const BurstSelection& selection)
{
    int lo = -1, hi = -1;
    for (int s = 0; s < 3; ++s) {
        const std::vector<bool>& flags = selection.subswath(s);
        bool used = false;
        // An empty flag list counts as unused, like a list of zeros.
        for (bool f : flags) used = used || f;
        if (!used) continue;
        if (lo < 0) lo = s;
        hi = s;
    }
    if (lo < 0) return false;
    first = lo;
    last = hi;
    return true;
}

bool write_burst_cover(const std::string& path, const BurstSelection& selection)
{
    std::string text;
    for (int s = 0; s < 3; ++s) {
        const std::vector<bool>& flags = selection.subswath(s);
        // The count is written even when it is zero. For example, flags {1,0,1} give "3 1 0 1
        // \r\n".
        text += std::to_string(flags.size()) + " ";
        for (bool f : flags) text += f ? "1 " : "0 ";
        text += "\r\n";
    }
    // The later steps trust the file once the run has ended: it is replaced whole, on the
    // disk, never written through a link.
    try {
        replace_file_contents(path, text);
    } catch (const ProcError&) {
        std::printf("can not create burstcoverpath : %s \n", path.c_str());
        return false;
    }
    return true;
}

bool read_burst_cover(const std::string& path, BurstSelection& selection)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ProcError(strfmt("can not open burstcoverpath : %s \n", path.c_str()));
    std::size_t bursts = 0;
    // An unreadable value counts as 0, and the end of the data ends every list.
    auto next = [&in](long& v) {
        v = 0;
        if (in >> v) return true;
        // After a failed read that is not at the end, the stream is cleared and one character is
        // skipped. For example, "3 1 x 1" yields the flags 1, 0, 1.
        if (!in.eof()) in.clear(), in.ignore(1);
        return !in.eof();
    };
    for (int s = 0; s < 3; ++s) {
        long count = 0;
        // When no count can be read, this subswath and every later one stay unread.
        if (!next(count)) break;
        std::vector<bool>& flags = selection.subswath(s);
        for (long k = 0; k < count; ++k) {
            long v = 0;
            if (!next(v)) break;
            // Flags are appended, so any flags already in `selection` stay in front of the file's.
            flags.push_back(v != 0);
            ++bursts;
        }
    }
    // A file such as "0 0 0" has counts but no flag, and so throws.
    if (bursts == 0) throw ProcError(strfmt("the burst cover file %s lists no burst \n", path.c_str()));
    return true;
}

void load_master_bursts(ExternalUI* ui, SharedBurstSelection& shared)
{
    const std::string masterDir = get_param("masterdata_dir");
    const std::string outputDir = get_param("output_dir");
    require_folder("masterdata_dir", masterDir);
    require_folder("output_dir", outputDir);

    std::vector<std::string> paths;
    // Products are listed and read with the Tessellan flavour and the "vv" polarisation.
    list_s1_products(masterDir, paths, ReaderFlavour::Tessellan);
    std::vector<SceneRecord> scenes(paths.size());
    for (std::size_t k = 0; k < paths.size(); ++k)
        read_safe_product(scenes[k], paths[k], "vv", ReaderFlavour::Tessellan);
    std::vector<burst_geo> footprints;
    burst_footprints(scenes, footprints);
    if (ui) emit ui->addPolygin(footprints);
    // The scene arrays are released once the footprints have been built.
    for (SceneRecord& scene : scenes) release_scene_arrays(scene);

    // Cleared first, so other tasks see an empty selection rather than the earlier one while the
    // file is being read.
    shared.clear();
    BurstSelection selection;
    const std::string aoiPath = outputDir + "/SystemOutputAoi.txt";
    std::ifstream in(aoiPath, std::ios::binary);
    if (!in) {
        if (ui) emit ui->appendShowText(QString::fromStdString(aoiPath + "--Open failed!"));
    } else {
        int id = 0;
        for (int s = 0; s < 3; ++s) {
            std::string line;
            // A missing line is treated as empty and so still adds one flag 0.
            if (!std::getline(in, line)) line.clear();
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // Every blank separates two flags, so an empty line is one flag 0.
            std::size_t start = 0;
            // Splits on single blanks. For example, "1 0 " gives "1", "0" and "", the last of
            // which is flag 0, and a double blank adds a 0 too.
            for (;;) {
                const std::size_t blank = line.find(' ', start);
                const std::string part = line.substr(start, blank == std::string::npos ? std::string::npos : blank - start);
                // atoi reads anything that is not a number as 0, that is, not selected.
                const bool set = std::atoi(part.c_str()) != 0;
                selection.subswath(s).push_back(set);
                if (set && ui) emit ui->changePolyginColor(id, QString(), 0.0);
                ++id;
                if (blank == std::string::npos) break;
                start = blank + 1;
            }
        }
    }
    // Once the file is open, each line adds at least one flag, so IW1 is empty only when the file
    // could not be opened. The test is taken before the move.
    const bool empty = selection.IW1.empty();
    // The selection is published even when the throw follows.
    shared.set(std::move(selection));
    if (empty)
        throw ProcError("Please check if the OUTPUT path is correct. \nIf it is correct, the files "
                        "\"SystemOutputAoi.txt\" in it have been deleted, \nplease use \"Coregan\" to re-process.");
}
