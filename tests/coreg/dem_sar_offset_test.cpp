// DEM-to-SAR offset correction on the synthetic generator's stacks.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "coreg/dem_sar_offset.h"
#include "foundation/external_ui.h"
#include "s1/product_loader.h"
#include "s1/records.h"
#include "tests/generated_stack.h"
#include "tests/recording_hub.h"
#include "tests/test_support.h"

namespace {

// Bursts too short for the correlation windows: no burst is measured, so every selected
// burst of the processed subswaths receives 0 and 0, and nothing else changes.
TEST(DemSarOffset, NoEstimateGivesZeroToSelectedBurstsOnly)
{
    s1sim::SimConfig c;
    c.dates = 1;
    c.write_slc = false;
    const testsupport::GeneratedStack stack(c, "/stack");
    std::vector<SceneRecord> scenes;
    std::vector<Orbit> orbits;
    {
        LoadedProduct p = load_s1_product(stack.truth.dates[0].safe_path, stack.truth.orbit_dir, nullptr);
        scenes.push_back(p.scene);
        orbits.push_back(p.orbit);
    }
    for (int sw = 0; sw < 3; ++sw) {
        scenes[0].subswaths[sw].azimuthOffsetLines.assign(3, 7.5);
        scenes[0].subswaths[sw].rangeOffsetSamples.assign(3, -2.5);
    }
    BurstSelection sel;
    sel.IW1 = {true, true, true};
    sel.IW2 = {true, false, true};
    sel.IW3 = {true, true, true};

    ExternalUI hub;
    testsupport::Recorder rec;
    testsupport::connect_all(hub, rec);
    testsupport::run_on_worker(rec, [&] { correct_dem_sar_offset(scenes, orbits, sel, 1, 1, stack.truth.dem_path, &hub); });

    const std::vector<std::string> expected = {"appendShowText Correct offset between DEM and SAR image",
                                               "appendShowText     process subswath 2 of 2",
                                               "appendShowText         process burst 1 of 3",
                                               "appendShowText         process burst 3 of 3"};
    EXPECT_EQ(rec.calls, expected);
    const SubswathRecord& iw2 = scenes[0].subswaths[1];
    EXPECT_EQ(iw2.azimuthOffsetLines, (std::vector<double>{0.0, 7.5, 0.0}));
    EXPECT_EQ(iw2.rangeOffsetSamples, (std::vector<double>{0.0, -2.5, 0.0}));
    for (int sw : {0, 2}) {
        EXPECT_EQ(scenes[0].subswaths[sw].azimuthOffsetLines, std::vector<double>(3, 7.5));
        EXPECT_EQ(scenes[0].subswaths[sw].rangeOffsetSamples, std::vector<double>(3, -2.5));
    }
}

} // namespace
