// Area-of-interest burst selection on the metadata of a synthetic product: the three
// AOI sources, the bursts they select (against the generator's own geolocation grid),
// map ids, and the burst-selection file.
#include "coreg/aoi_selection.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "foundation/platform.h"
#include "foundation/proc_error.h"
#include "s1/safe_reader.h"
#include "tests/generated_stack.h"
#include "tests/recording_hub.h"
#include "tests/test_support.h"

namespace {

class AoiSelection : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s1sim::SimConfig c;
        c.dates = 1;
        c.write_slc = false;
        c.write_truth_rasters = false;
        stack_ = std::make_unique<testsupport::GeneratedStack>(c);
        scene_ = std::make_unique<SceneRecord>();
        read_safe_product(*scene_, stack_->truth.dates[0].safe_path, "vv");
    }
    static void TearDownTestSuite()
    {
        scene_.reset();
        stack_.reset();
    }

    // The generator's ground point of subswath `sw` (0-based), see grid_ground_point.
    static GeoPoint burst_point(int sw, int burst, int col, double fraction = 0.5)
    {
        const auto p = testsupport::grid_ground_point(stack_->truth.dates[0].subswaths[static_cast<size_t>(sw)],
                                                      burst, col, fraction);
        return {p.first, p.second};
    }

    // A thin quadrilateral in the middle of IW2 from the start of burst 0 to the middle
    // of burst 1: it touches those two bursts of IW2 and nothing else.
    static std::vector<GeoPoint> two_iw2_bursts()
    {
        const int mid = stack_->truth.dates[0].subswaths[1].grid_cols / 2;
        const GeoPoint a = burst_point(1, 0, mid, 0.05), b = burst_point(1, 1, mid), c = burst_point(1, 1, mid + 1),
                       d = burst_point(1, 0, mid + 1, 0.05);
        return {a, b, c, d, a};
    }

    static std::unique_ptr<testsupport::GeneratedStack> stack_;
    static std::unique_ptr<SceneRecord> scene_;
};
std::unique_ptr<testsupport::GeneratedStack> AoiSelection::stack_;
std::unique_ptr<SceneRecord> AoiSelection::scene_;

TEST_F(AoiSelection, FileKindFromTheFlagAndTheName)
{
    EXPECT_EQ(aoi_file_kind(false, "/a/aoi.kml"), AoiFileKind::None);
    EXPECT_EQ(aoi_file_kind(true, "/a/aoi.kml"), AoiFileKind::Kml);
    EXPECT_EQ(aoi_file_kind(true, "/a/aoi.kml.txt"), AoiFileKind::Kml);
    EXPECT_EQ(aoi_file_kind(true, "/a/aoi.txt"), AoiFileKind::Text);
    EXPECT_EQ(aoi_file_kind(true, "/a/aoi.shp"), AoiFileKind::None);
}

TEST_F(AoiSelection, DrawnPolygonNeedsThreeDistinctVertices)
{
    // Completed on the map: the first vertex repeated at the end.
    EXPECT_EQ(drawn_aoi_ring({45, 7, 45, 8, 46, 8, 45, 7}),
              (std::vector<GeoPoint>{{7, 45}, {8, 45}, {8, 46}, {7, 45}}));
    // Not completed: the ring is closed here.
    EXPECT_EQ(drawn_aoi_ring({45, 7, 45, 8, 46, 8}), (std::vector<GeoPoint>{{7, 45}, {8, 45}, {8, 46}, {7, 45}}));
    EXPECT_TRUE(drawn_aoi_ring({45, 7, 45, 8, 45, 7}).empty()); // a line drawn back
    EXPECT_TRUE(drawn_aoi_ring({45, 7, 45, 8}).empty());
    EXPECT_TRUE(drawn_aoi_ring({45, 7, 45, 8, 46}).empty());
    EXPECT_TRUE(drawn_aoi_ring({}).empty());
}

// KML, text and drawn AOIs over bursts 0 and 1 of IW2 select exactly those.
TEST_F(AoiSelection, EachSourceSelectsTheTwoBurstsUnderIt)
{
    const std::vector<GeoPoint> quad = two_iw2_bursts();
    std::string kmlText, txtText;
    std::vector<double> drawn;
    for (const GeoPoint& p : quad) {
        kmlText += strfmt("%.8f,%.8f,0 ", p.lon, p.lat);
        txtText += strfmt("%.8f %.8f\n", p.lon, p.lat);
        drawn.push_back(p.lat);
        drawn.push_back(p.lon);
    }
    testsupport::write_bytes(stack_->dir / "aoi.kml",
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document>"
                "<Placemark><Polygon><outerBoundaryIs><LinearRing><coordinates>" +
                    kmlText + "</coordinates></LinearRing></outerBoundaryIs></Polygon></Placemark></Document></kml>");
    testsupport::write_bytes(stack_->dir / "aoi.txt", txtText);

    struct Case {
        const char* what;
        AoiFileKind kind;
        std::string path;
        std::vector<double> drawn;
    } cases[] = {
        {"kml", AoiFileKind::Kml, stack_->dir / "aoi.kml", {}},
        {"text", AoiFileKind::Text, stack_->dir / "aoi.txt", {}},
        // A drawn polygon wins over the file (here one that cannot be read).
        {"drawn", AoiFileKind::Kml, stack_->dir / "missing.kml", drawn},
    };
    for (const Case& c : cases) {
        ExternalUI hub;
        testsupport::Recorder rec;
        testsupport::connect_all(hub, rec);
        rec.drawn_polygon = c.drawn;
        std::vector<GeoPoint> aoi;
        testsupport::run_on_worker(rec, [&] { aoi = area_of_interest(&hub, c.kind, c.path); });
        EXPECT_EQ(rec.calls, std::vector<std::string>{"getPolylinePath"}) << c.what;
        ASSERT_EQ(aoi.size(), quad.size()) << c.what;
        for (size_t k = 0; k < quad.size(); ++k) {
            EXPECT_NEAR(aoi[k].lon, quad[k].lon, 1e-8) << c.what;
            EXPECT_NEAR(aoi[k].lat, quad[k].lat, 1e-8) << c.what;
        }
        BurstSelection selection;
        int first = -1, last = -1;
        EXPECT_EQ(select_bursts_in_aoi(std::vector<SceneRecord>{*scene_}, aoi, &first, &last, selection), 2)
            << c.what;
        EXPECT_EQ(selection.IW1, std::vector<bool>(3, false)) << c.what;
        EXPECT_EQ(selection.IW2, (std::vector<bool>{true, true, false})) << c.what;
        EXPECT_EQ(selection.IW3, std::vector<bool>(3, false)) << c.what;
        EXPECT_EQ(first, 1);
        EXPECT_EQ(last, 1);
    }

    // No file, nothing drawn: every burst (empty AOI). An unreadable file is an error
    // naming it.
    EXPECT_TRUE(area_of_interest(nullptr, AoiFileKind::None, "").empty());
    EXPECT_EQ(testsupport::error_text([&] { area_of_interest(nullptr, AoiFileKind::Text, stack_->dir / "none.txt"); }),
              "Can not read region from " + (stack_->dir / "none.txt") + " or the polygon drawn on the map \n");
}

TEST_F(AoiSelection, ProductsConcatenateAndIdsCountEveryBurst)
{
    // The same product twice stands for two slices of one date.
    const std::vector<GeoPoint> quad = two_iw2_bursts();
    BurstSelection selection;
    int first = -1, last = -1;
    EXPECT_EQ(select_bursts_in_aoi(std::vector<SceneRecord>{*scene_, *scene_}, quad, &first, &last, selection), 4);
    EXPECT_EQ(selection.IW2, (std::vector<bool>{true, true, false, true, true, false}));
    // IW1 holds ids 0..5, IW2 6..11.
    EXPECT_EQ(selected_burst_ids(selection), (std::vector<int>{6, 7, 9, 10}));

    // An AOI inside one burst selects it although no edges cross.
    const GeoPoint c = burst_point(2, 2, stack_->truth.dates[0].subswaths[2].grid_cols / 2);
    const std::vector<GeoPoint> tiny = {{c.lon - 1e-3, c.lat - 1e-3}, {c.lon + 1e-3, c.lat - 1e-3},
                                        {c.lon + 1e-3, c.lat + 1e-3}, {c.lon - 1e-3, c.lat - 1e-3}};
    BurstSelection inside;
    EXPECT_EQ(select_bursts_in_aoi(std::vector<SceneRecord>{*scene_}, tiny, &first, &last, inside), 1);
    EXPECT_EQ(inside.IW3, (std::vector<bool>{false, false, true}));
    EXPECT_EQ(selected_burst_ids(inside), std::vector<int>{8});
    EXPECT_EQ(first, 2);

    // Far away: nothing selected, first and last untouched.
    first = last = -7;
    BurstSelection none;
    EXPECT_EQ(select_bursts_in_aoi(std::vector<SceneRecord>{*scene_}, {{0, 0}, {1, 0}, {1, 1}, {0, 0}}, &first,
                                   &last, none),
              0);
    EXPECT_EQ(first, -7);
    EXPECT_EQ(none.IW1.size() + none.IW2.size() + none.IW3.size(), 9u);

    // The path-list form reads the product itself.
    BurstSelection fromPath;
    EXPECT_EQ(select_bursts_in_aoi(std::vector<std::string>{stack_->truth.dates[0].safe_path}, quad, &first, &last,
                                   fromPath),
              2);
    EXPECT_EQ(fromPath.IW2, (std::vector<bool>{true, true, false}));
}

TEST_F(AoiSelection, SelectionFileBytes)
{
    testsupport::TempDir dir;
    const std::string path = dir / burst_selection_file_name();
    BurstSelection s;
    s.IW1 = {true, false, true};
    s.IW2 = std::vector<bool>(19, false);
    s.IW2[18] = true;
    s.IW3 = {false};
    write_burst_selection_file(path, s);
    EXPECT_EQ(testsupport::file_bytes(path), "1 0 1\r\n0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 1\r\n0\r\n");
    EXPECT_TRUE(is_hidden(path));
    // A hidden file of an earlier run is replaced.
    write_burst_selection_file(path, BurstSelection{{false}, {true}, {}});
    EXPECT_EQ(testsupport::file_bytes(path), "0\r\n1\r\n\r\n");
    EXPECT_THROW(write_burst_selection_file(dir / "none/x.txt", s), ProcError);
}

} // namespace
