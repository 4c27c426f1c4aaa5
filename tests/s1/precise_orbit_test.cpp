// Orbit-file choice and the state-vector window, on small synthetic orbit files whose
// vectors are known functions of their time.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>

#include "foundation/proc_error.h"
#include "s1/precise_orbit.h"
#include "tests/s1/s1_fixture.h"
#include "tests/test_support.h"

using s1fixture::error_of;

namespace {

// UTC calendar time of the POSIX time t, "yyyy-mm-ddThh:mm:ss.ffffff".
std::string utc_stamp(std::time_t t)
{
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.000000", &tm);
    return buf;
}

std::time_t utc(int y, int mo, int d, int h, int mi, int s)
{
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return timegm(&tm);
}

// Position components are simple functions of the vector's POSIX time, so a read vector
// can be checked against the time it was read for.
double x_of(std::time_t t) { return 7.0e6 + static_cast<double>(t % 100000); }

// Writes `count` vectors 10 s apart from `first`; `mutate` may alter the stamp list.
// Y is yOffset + the vector's index, which tells the files apart.
void write_orbit_file(const std::string& path, std::time_t first, int count,
                      const std::function<void(std::vector<std::string>&)>& mutate = {}, int yOffset = 0)
{
    std::vector<std::string> stamps;
    for (int k = 0; k < count; ++k) stamps.push_back(utc_stamp(first + 10 * k));
    if (mutate) mutate(stamps);
    std::ofstream out(path);
    out.precision(15);
    out << "<?xml version=\"1.0\"?>\n<Earth_Explorer_File><Earth_Explorer_Header/><Data_Block type=\"xml\">"
           "<List_of_OSVs count=\""
        << count << "\">\n";
    for (int k = 0; k < count; ++k) {
        const std::time_t t = first + 10 * k;
        out << "<OSV><TAI>TAI=x</TAI><UTC>UTC=" << stamps[k] << "</UTC><Absolute_Orbit>+1</Absolute_Orbit>"
            << "<X unit=\"m\">" << x_of(t) << "</X><Y unit=\"m\">" << yOffset + k << "</Y><Z unit=\"m\">-5</Z>"
            << "<VX unit=\"m/s\">1.5</VX><VY unit=\"m/s\">2.5</VY><VZ unit=\"m/s\">7500</VZ>"
            << "<Quality>NOMINAL</Quality></OSV>\n";
    }
    out << "</List_of_OSVs></Data_Block></Earth_Explorer_File>\n";
}

std::string orbit_name(const std::string& mission, const std::string& start, const std::string& stop)
{
    return mission + "_OPER_AUX_POEORB_OPOD_20200531T121200_V" + start + "T225942_" + stop + "T005942.EOF";
}

SubswathRecord record(const std::string& first, const std::string& last, int referenceDay)
{
    SubswathRecord r;
    r.firstLineUtc = first;
    r.lastLineUtc = last;
    r.referenceDay = referenceDay;
    r.orbitCount = 2;
    r.orbitTime = {1, 2};
    r.orbitX = {3, 4};
    r.orbitY = {5, 6};
    r.orbitZ = {7, 8};
    r.orbitVx = {9, 10};
    r.orbitVy = {11, 12};
    r.orbitVz = {13, 14};
    return r;
}

TEST(PreciseOrbit, ReadsTheWindowAroundTheAcquisition)
{
    testsupport::TempDir tmp;
    // A 25 s acquisition: (25 / 10) + 24 = 26 vectors from the slot of 13:51:19 (13:51:12)
    // minus six vectors, i.e. from 13:50:12.
    write_orbit_file(tmp / orbit_name("S1A", "20200510", "20200512"), utc(2020, 5, 11, 13, 40, 2), 181);
    const SubswathRecord rec = record("2020-05-11T13:51:19.123456", "2020-05-11T13:51:44.654321", 11);
    std::string notice;
    const OrbitStateVectors sv = read_precise_orbit(rec, "S1A", tmp.path(), [&](const std::string& n) { notice = n; });
    EXPECT_TRUE(notice.empty());
    ASSERT_EQ(sv.count, 26);
    ASSERT_EQ(sv.time.size(), 26u);
    for (int k = 0; k < 26; ++k) {
        const double expected = 13 * 3600 + 50 * 60 + 12 + 10.0 * k;
        EXPECT_DOUBLE_EQ(sv.time[k], expected);
        EXPECT_DOUBLE_EQ(sv.x[k], x_of(utc(2020, 5, 11, 13, 50, 12) + 10 * k));
    }
    EXPECT_DOUBLE_EQ(sv.vz[3], 7500);
    EXPECT_DOUBLE_EQ(sv.vx[3], 1.5);
}

TEST(PreciseOrbit, AfterMidnightOnTheFirstOfAMonthTheWindowStartsTheDayBefore)
{
    testsupport::TempDir tmp;
    // First line 2019-03-01T00:00:35: the file names are searched for start 20190300 or
    // stop 20190302, so the file valid 2019-02-28 .. 2019-03-02 is found by its stop date.
    // The window starts at 23:59:30 of the day before: negative seconds of day.
    write_orbit_file(tmp / orbit_name("S1A", "20190228", "20190302"), utc(2019, 2, 28, 23, 50, 0), 200);
    const SubswathRecord rec = record("2019-03-01T00:00:35.5", "2019-03-01T00:01:00.1", 1);
    const OrbitStateVectors sv = read_precise_orbit(rec, "S1A", tmp.path());
    ASSERT_EQ(sv.count, 26);
    EXPECT_DOUBLE_EQ(sv.time[0], -30.0);
    EXPECT_DOUBLE_EQ(sv.time[3], 0.0);
    EXPECT_DOUBLE_EQ(sv.x[0], x_of(utc(2019, 2, 28, 23, 59, 30)));
}

TEST(PreciseOrbit, ChoosesTheFirstFileOfTheMissionByStartOrStopDate)
{
    struct Case {
        const char* label;
        std::vector<std::string> names; // files placed in the folder (orbit content for all)
        std::string first;              // first line stamp
        int chosen;                     // index into names, -1: annotation orbit
    };
    const std::vector<Case> cases = {
        {"start the day before", {orbit_name("S1A", "20200510", "20200520")}, "2020-05-11T13:51:19", 0},
        {"stop the day after", {orbit_name("S1A", "20200501", "20200512")}, "2020-05-11T13:51:19", 0},
        {"neither", {orbit_name("S1A", "20200511", "20200513")}, "2020-05-11T13:51:19", -1},
        {"other mission only", {orbit_name("S1B", "20200510", "20200512")}, "2020-05-11T13:51:19", -1},
        {"first in name order wins",
         {"S1A_OPER_AUX_POEORB_OPOD_20200531T121200_V20200510T225942_20200512T005942.EOF",
          "S1A_OPER_AUX_RESORB_OPOD_20200511T161500_V20200510T120000_20200512T150000.EOF"},
         "2020-05-11T13:51:19",
         0},
        {"short names are skipped", {"README.txt", "S1A_x.EOF", orbit_name("S1A", "20200510", "20200512")},
         "2020-05-11T13:51:19", 2},
        {"a download not yet whole is skipped",
         {"S1A_OPER_AUX_POEORB_OPOD_20200531T121200_V20200510T225942_20200512T005942.EOF.part",
          "S1A_OPER_AUX_RESORB_OPOD_20200511T161500_V20200510T120000_20200512T150000.EOF"},
         "2020-05-11T13:51:19",
         1},
        {"last day of the month by start date", {orbit_name("S1A", "20200530", "20200601")}, "2020-05-31T13:51:19",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        testsupport::TempDir tmp;
        int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
        std::sscanf(c.first.c_str(), "%d-%d-%dT%d:%d:%d", &y, &mo, &d, &h, &mi, &s);
        const std::time_t first = utc(y, mo, d, h, mi, s);
        for (std::size_t k = 0; k < c.names.size(); ++k)
            write_orbit_file(tmp / c.names[k], first - 600, 200, {}, 1000 * static_cast<int>(k));
        const SubswathRecord rec = record(c.first, utc_stamp(first + 25), d);
        std::string notice;
        const OrbitStateVectors sv =
            read_precise_orbit(rec, "S1A", tmp.path(), [&](const std::string& n) { notice = n; });
        if (c.chosen < 0) {
            EXPECT_EQ(notice, "can not find precise orbit file  in path: " + tmp.path());
            EXPECT_EQ(sv.count, 2);
            EXPECT_EQ(sv.time, rec.orbitTime);
            EXPECT_EQ(sv.vz, rec.orbitVz);
        } else {
            EXPECT_TRUE(notice.empty());
            ASSERT_EQ(sv.count, 26);
            EXPECT_GE(sv.y[0], 1000 * c.chosen);
            EXPECT_LT(sv.y[0], 1000 * c.chosen + 1000);
        }
    }
}

TEST(PreciseOrbit, FailuresNameTheirCause)
{
    const SubswathRecord rec = record("2020-05-11T13:51:19", "2020-05-11T13:51:44", 11);
    const std::string name = orbit_name("S1A", "20200510", "20200512");
    EXPECT_EQ(error_of([&] { read_precise_orbit(rec, "S1A", ""); }), "please check the precise orbit path ");
    // An orbit file emptied or cut short names itself.
    for (const char* text : {"", "<Earth"}) {
        testsupport::TempDir tmp;
        std::ofstream(tmp / name) << text;
        EXPECT_EQ(error_of([&] { read_precise_orbit(rec, "S1A", tmp.path()); }),
                  "can read precise orbit xml ! " + (tmp / name) + "\n");
    }
    {
        testsupport::TempDir tmp;
        write_orbit_file(tmp / name, utc(2020, 5, 11, 15, 0, 2), 50);
        EXPECT_EQ(error_of([&] { read_precise_orbit(rec, "S1A", tmp.path()); }),
                  "can not find utc time 2020-05-11T13:51:1 in file " + (tmp / name) + " \n");
    }
    {
        // The slot is the file's fourth vector: the window would start before the list.
        testsupport::TempDir tmp;
        write_orbit_file(tmp / name, utc(2020, 5, 11, 13, 50, 42), 100);
        EXPECT_NE(error_of([&] { read_precise_orbit(rec, "S1A", tmp.path()); }).find("outside the list"),
                  std::string::npos);
    }
    {
        // The list ends before the window does.
        testsupport::TempDir tmp;
        write_orbit_file(tmp / name, utc(2020, 5, 11, 13, 40, 2), 80);
        EXPECT_NE(error_of([&] { read_precise_orbit(rec, "S1A", tmp.path()); }).find("outside the list"),
                  std::string::npos);
    }
    {
        // A repeated stamp inside the window.
        testsupport::TempDir tmp;
        write_orbit_file(tmp / name, utc(2020, 5, 11, 13, 40, 2), 181,
                         [](std::vector<std::string>& stamps) { stamps[80] = stamps[79]; });
        EXPECT_NE(error_of([&] { read_precise_orbit(rec, "S1A", tmp.path()); }).find("do not increase"),
                  std::string::npos);
    }
}

} // namespace
