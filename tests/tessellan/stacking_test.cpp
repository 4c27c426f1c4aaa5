// Stacking of unwrapped pairs into the mean line-of-sight rate: the sum against rates
// known in closed form, and the stacking task's outcomes on small pair folders.
#include <QSignalSpy>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>

#include "apps/tessellan/stacking.h"
#include "foundation/external_ui.h"
#include "foundation/param_store.h"
#include "raster_test_io.h"
#include "testing/s1sim.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Sentinel-1's wavelength (from its radar frequency) and the calendar year: what real
// and generated data are made with.
const double kC_BandWavelengthM = 299792458.0 / 5.405000454334350e9;
constexpr double kYearDays = 365.25;

matrix<real4> filled(unsigned lines, unsigned pixels, float value)
{
    matrix<real4> m(lines, pixels);
    m.fill(value);
    return m;
}

} // namespace

TEST(PhaseStack, RateOfPairsMadeFromAKnownVelocityField)
{
    // A velocity field (m/year) over 7 x 6 cells, and pairs of several spans whose phases
    // carry it, each with its own constant (the unwrapper's free offset).
    const auto velocity = [](int r, int c) { return 0.01 * r - 0.02 * c + 0.003 * r * c; };
    const int spans[] = {12, 24, 36, 6};
    PhaseStack stack;
    for (int k = 0; k < 4; ++k) {
        matrix<real4> phase(7, 6);
        const double offset = 2 * M_PI * (k - 1) + 0.37 * k;
        for (int r = 0; r < 7; ++r)
            for (int c = 0; c < 6; ++c)
                phase[r][c] = static_cast<real4>(4 * M_PI * velocity(r, c) * spans[k] / kYearDays / kC_BandWavelengthM +
                                                 offset);
        stack.add(phase, spans[k], "pair" + std::to_string(k));
    }
    EXPECT_EQ(stack.pairs(), 4);
    EXPECT_EQ(stack.daySum(), 78);
    const matrix<real4> rate = stack.rate();
    ASSERT_EQ(rate.lines(), 7u);
    ASSERT_EQ(rate.pixels(), 6u);
    // The rate relative to the centre cell (row 3, column 3), scaled by the bias of the
    // kept constants: 0.056 m against the true wavelength, 365.15 days against the year.
    const double bias = (0.056 / kC_BandWavelengthM) * (365.15 / kYearDays);
    EXPECT_NEAR(bias, 1.009355, 1e-6);
    for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 6; ++c)
            EXPECT_NEAR(rate[r][c], (velocity(r, c) - velocity(3, 3)) * bias, 2e-6) << r << "," << c;
}

TEST(PhaseStack, EachPairIsTakenRelativeToItsCentreCellAndCellsWithoutDataStayEmpty)
{
    // 5 rows x 4 columns: the centre is row 2, column 2. Every other cell lies 1 rad above
    // it, so two 12-day pairs give 2 rad over 24 days everywhere but at the centre. Cell
    // (0, 3) of the second pair holds no data (0).
    PhaseStack stack;
    for (float base : {3.0f, -40.0f}) {
        matrix<real4> phase = filled(5, 4, base + 1.0f);
        phase[2][2] = base;
        if (base < 0) phase[0][3] = 0;
        stack.add(phase, 12, "p");
    }
    const matrix<real4> rate = stack.rate();
    const double expected = 2.0 / (24 / 365.15) / (4 * M_PI / 0.056);  // about 0.1356 m/year
    EXPECT_NEAR(expected, 0.1356, 1e-4);
    for (unsigned r = 0; r < 5; ++r)
        for (unsigned c = 0; c < 4; ++c) {
            const bool empty = (r == 2 && c == 2) || (r == 0 && c == 3);
            EXPECT_NEAR(rate[r][c], empty ? 0.0 : expected, 1e-6) << r << "," << c;
        }
}

TEST(PhaseStack, RefusesARasterOfAnotherSizeAndAnEmptyStack)
{
    PhaseStack stack;
    EXPECT_EQ(testsupport::error_text([&] { stack.rate(); }), "No unwrapped interferogram to stack!");
    stack.add(filled(5, 4, 1), 12, "a/unwrap_pha.tif");
    EXPECT_EQ(testsupport::error_text([&] { stack.add(filled(4, 5, 1), 12, "b/unwrap_pha.tif"); }),
              "The size of b/unwrap_pha.tif (5 x 4) differs from that of a/unwrap_pha.tif (4 x 5)!\nThe pairs of "
              "one stack must come from one processing run.");
    EXPECT_EQ(stack.pairs(), 1);
    EXPECT_EQ(stack.daySum(), 12);
}

// The task on pair folders in a scratch folder. Its geocoding step finds no burst cover
// there, so a run that gets that far reports that error after writing Stacking.tif.
class StackingTaskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        set_param("outputIntfList_dir", dir.path());
        set_param("masterdata_dir", dir / "primary");
        set_param("multi_az", "1");
        set_param("multi_rg", "1");
    }
    // A pair folder with an unwrapped phase of `lines` x `pixels` cells: `value`
    // everywhere, its centre cell 1 rad lower.
    void pair(const std::string& name, unsigned lines = 5, unsigned pixels = 4, float value = 2.0f)
    {
        matrix<real4> phase = filled(lines, pixels, value);
        phase[lines / 2][pixels / 2] = value - 1;
        pair(name, phase);
    }
    void pair(const std::string& name, const matrix<real4>& phase)
    {
        fs::create_directories(dir / name);
        testsupport::write_float(dir / name + "/unwrap_pha.tif", phase);
    }
    struct Reports {
        std::vector<QString> messages, log;
        std::vector<QString> progress;  // "value text min..max"
        QString lastProgress() const { return progress.empty() ? QString() : progress.back(); }
    };
    Reports run(const std::vector<std::string>& workList)
    {
        ExternalUI hub;
        QSignalSpy messages(&hub, &ExternalUI::setMessageBoxInfo);
        QSignalSpy log(&hub, &ExternalUI::appendShowText);
        QSignalSpy progress(&hub, &ExternalUI::setProgressBar);
        stackingTask({workList, dir.path()}, &hub);
        Reports r;
        for (const auto& m : messages) {
            EXPECT_EQ(m[0].toString(), "Prompt");
            r.messages.push_back(m[1].toString());
        }
        for (const auto& l : log) r.log.push_back(l[0].toString());
        for (const auto& p : progress)
            r.progress.push_back(
                QString("%1 %2 %3..%4").arg(p[0].toInt()).arg(p[1].toString()).arg(p[2].toInt()).arg(p[3].toInt()));
        return r;
    }
    bool written() const { return fs::exists(dir / "Stacking.tif") || fs::exists(dir / "Stacking.tif.part"); }

    testsupport::TempDir dir;
};

TEST_F(StackingTaskTest, SkipsAMissingPairFolderAndWritesTheRateOfTheOthers)
{
    pair("20200101-20200113");
    pair("20200113-20200125");
    const Reports r = run({"20200101-20200113", "20191220-20200101", "20200113-20200125"});
    EXPECT_NE(std::find(r.log.begin(), r.log.end(), "20191220-20200101 Folder does not exist, skipped!"), r.log.end());
    // Two of three pairs counted: the bar reaches 66 % before the geocoding.
    EXPECT_EQ(r.progress, (std::vector<QString>{"33 calculating...  0..100", "66 calculating...  0..100",
                                                "0 geocoding 0..0", "0  0..100"}));
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0], "can not open burstcoverpath : " + QString::fromStdString(dir / "burstcover.txt") + " \n");
    
    // The rate of the two 12-day pairs, 1 rad each against the centre.
    const matrix<real4> rate = testsupport::read_float(dir / "Stacking.tif");
    ASSERT_EQ(rate.lines(), 5u);
    ASSERT_EQ(rate.pixels(), 4u);
    EXPECT_NEAR(rate[0][0], 2.0 / (24 / 365.15) / (4 * M_PI / 0.056), 1e-6);
    EXPECT_EQ(rate[2][2], 0.0f);
    EXPECT_FALSE(fs::exists(dir / "Stacking_geocode.tif"));
}

TEST_F(StackingTaskTest, StopsWithAMessageAndWritesNothing)
{
    pair("20200101-20200113");
    pair("20200101-20200125", 4, 5);
    pair("20200125-20200206", filled(5, 4, 0)); // no data anywhere
    fs::create_directories(dir / "20200113-20200125");
    const std::string missing = dir / "20200113-20200125/unwrap_pha.tif";
    pair("20200206-20200218");
    const std::string emptied = dir / "20200206-20200218/unwrap_pha.tif";  // as a crash leaves it
    fs::resize_file(emptied, 0);
    const struct {
        std::vector<std::string> workList;
        std::string message;
    } cases[] = {
        {{"20200101-20200113", "20200113-20200125"}, "Path does not exist!\n" + missing},
        {{"20200101-20200113", "20200206-20200218"},
         "The unwrapped phase of the pair 20200206-20200218 is not whole: " + emptied +
             ": it is empty\nUnwrap the pair again.\nNothing was written."},
        {{"20200101-20200113", "20200101-20200125"},
         "The size of " + (dir / "20200101-20200125/unwrap_pha.tif") + " (5 x 4) differs from that of " +
             (dir / "20200101-20200113/unwrap_pha.tif") + " (4 x 5)!\nThe pairs of one stack must come from one "
                                                          "processing run."},
        {{"20200101-20200113", "20200125-20200206"},
         "No cell holds data in every pair: the stack has no common reference.\nNothing was written."},
        {{"20191220-20200101"}, "No unwrapped interferogram to stack: none of the 1 pairs has a folder.\nNothing was "
                                "written."},
        {{}, "No unwrapped interferogram to stack: none of the 0 pairs has a folder.\nNothing was written."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const Reports r = run(c.workList);
        ASSERT_EQ(r.messages.size(), 1u);
        EXPECT_EQ(r.messages[0].toStdString(), c.message);
        EXPECT_EQ(r.lastProgress(), "0  0..100");
        EXPECT_FALSE(written());
    }
}

TEST_F(StackingTaskTest, APairWithoutDataAtTheCentreIsReferencedWhereEveryPairHasData)
{
    // Three pairs over the generator's deformation bowl, 9 x 8 cells about 400 m apart, each
    // with its own constant offset. The second holds no data at the centre (row 4, column 4)
    // and at two of its neighbours, the third at a third neighbour: the nearest cell with
    // data in every pair is row 5, column 4.
    s1sim::SimConfig config;
    config.los_velocity_m_per_year = 0.3;
    const auto velocity = [&](unsigned r, unsigned c) {
        return s1sim::los_velocity_m_per_year(config, config.centre_lat_deg + 0.0036 * (r - 4.0),
                                              config.centre_lon_deg + 0.0046 * (c - 4.0));
    };
    const struct {
        std::string name;
        int days;
        double offset;
        std::vector<StackCell> empty;
    } pairs[] = {{"20200511-20200523", 12, 0.4, {}},
                 {"20200523-20200604", 12, 2 * M_PI + 0.37, {{4, 4}, {3, 4}, {4, 3}}},
                 {"20200511-20200604", 24, -0.8, {{4, 5}, {0, 7}}}};
    std::vector<std::string> workList;
    for (const auto& p : pairs) {
        matrix<real4> phase(9, 8);
        for (unsigned r = 0; r < 9; ++r)
            for (unsigned c = 0; c < 8; ++c)
                phase[r][c] = static_cast<real4>(4 * M_PI * velocity(r, c) * p.days / kYearDays / kC_BandWavelengthM +
                                                 p.offset);
        for (const StackCell& e : p.empty) phase[e.row][e.col] = 0;
        pair(p.name, phase);
        workList.push_back(p.name);
    }
    const Reports r = run(workList);
    const QString note = QString::fromStdString(dir / "20200523-20200604/unwrap_pha.tif") +
                         " holds no data at the centre cell (row 4, column 4): every pair is taken relative to row 5, "
                         "column 4, the nearest cell with data in every pair.";
    EXPECT_EQ(std::count(r.log.begin(), r.log.end(), note), 1);
    EXPECT_EQ(std::count_if(r.log.begin(), r.log.end(), [](const QString& l) { return l.contains("centre cell"); }), 1);

    // The generator's velocity relative to the reference cell, times the bias of the kept
    // constants; no data where any pair has none.
    const matrix<real4> rate = testsupport::read_float(dir / "Stacking.tif");
    ASSERT_EQ(rate.lines(), 9u);
    ASSERT_EQ(rate.pixels(), 8u);
    const double bias = (0.056 / kC_BandWavelengthM) * (365.15 / kYearDays);
    EXPECT_GT(velocity(4, 4) - velocity(0, 0), 0.2); // the bowl is there to be matched
    for (unsigned row = 0; row < 9; ++row)
        for (unsigned col = 0; col < 8; ++col) {
            bool empty = false;
            for (const auto& p : pairs)
                for (const StackCell& e : p.empty) empty = empty || e == StackCell{row, col};
            EXPECT_NEAR(rate[row][col], empty ? 0.0 : (velocity(row, col) - velocity(5, 4)) * bias, 2e-6)
                << row << "," << col;
        }
}
