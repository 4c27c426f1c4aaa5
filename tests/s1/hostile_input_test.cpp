// Hostile and malformed inputs of the product, orbit and area readers: each is read in a
// child process whose address space may grow by at most 200 MB and must end within 1 s of
// processor time, with the reader's own message (or, for a well-formed oddity, a normal read).
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "foundation/polygon.h"
#include "foundation/proc_error.h"
#include "s1/precise_orbit.h"
#include "s1/safe_reader.h"
#include "tests/bounded_run.h"
#include "tests/s1/s1_fixture.h"
#include "tests/test_support.h"

using namespace s1fixture;

namespace {

// 200 << 20 is 209,715,200 bytes. The BoundedRun test at the end shows what this cap means: an
// allocation of 300 << 20 bytes fails under it and one of 100 << 20 bytes succeeds.
constexpr unsigned long long kMemoryBound = 200ull << 20;
// Processor seconds, not wall time. The same bound is given to run_bounded and checked again
// against the measured cpuSeconds after the child has exited.
constexpr double kTimeBound = 1.0;

// The label becomes the test-name suffix through the generators passed to
// INSTANTIATE_TEST_SUITE_P. It must be unique within its suite and made only of letters, digits
// and underscores. The same label may appear in different suites, as LastLineBeforeFirst does.
struct HostileCase {
    const char* label;
    // Writes the input into the scratch folder and returns the read to run on it.
    std::function<std::function<void()>(const std::string& dir)> prepare;
    // A part of the expected message; empty when the read must succeed.
    std::string expected;
};

// A fixture without state. The three suites below each instantiate it and share the single test
// body.
class HostileInput : public ::testing::TestWithParam<HostileCase> {};

// Work is split across two processes. prepare writes the input in this process, and only the read
// it returns runs in the bounded child. A slow or huge file write therefore never counts against
// the child's limits.
TEST_P(HostileInput, GivesItsErrorWithinBoundedTimeAndMemory)
{
    const HostileCase& c = GetParam();
    // Kept alive until run_bounded has returned, so the files the child opens are still in place.
    testsupport::TempDir tmp;
    const std::function<void()> read = c.prepare(tmp.path());
    const testsupport::BoundedOutcome out = testsupport::run_bounded(read, kMemoryBound, kTimeBound);
    // If the child was killed by a limit or crashed, none of the other fields of the outcome can
    // be trusted, so the test stops here.
    ASSERT_TRUE(out.exited) << "the read was killed or crashed";
    EXPECT_LE(out.cpuSeconds, kTimeBound);
    // An empty expected text means the input is an oddity the reader must accept. Any thrown
    // message is printed to show why it failed.
    if (c.expected.empty()) {
        EXPECT_FALSE(out.threw) << out.message;
    } else {
        // A non-empty expected text is matched as a substring of the message, not as the whole
        // message.
        ASSERT_TRUE(out.threw);
        EXPECT_NE(out.message.find(c.expected), std::string::npos) << out.message;
    }
}

// Builds the deep-nesting inputs. For example, repeat("<x>", 40000) is 120,000 characters of
// unclosed tags. Reserving the final size up front keeps the loop from regrowing the buffer.
std::string repeat(const std::string& s, int n)
{
    std::string out;
    out.reserve(s.size() * static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) out += s;
    return out;
}

// ---- SAFE products: one alteration of the IW1 annotation of a small product

std::function<std::function<void()>(const std::string&)> product_with(
    const std::function<void(const std::string& annotation)>& alter)
{
    // The outer lambda is the case's prepare step. It writes a default ProductPlan product,
    // applies one alteration to annotation number 1, then hands back a read of the "vv"
    // polarisation.
    return [alter](const std::string& dir) -> std::function<void()> {
        const ProductPlan plan;
        const std::string product = write_product(dir, plan);
        alter(annotation_path(product, plan, 1));
        // The product path is captured by value because the read runs later in the child. The
        // scene is discarded; only whether and how the read throws matters.
        return [product] {
            SceneRecord scene;
            read_safe_product(scene, product, "vv");
        };
    };
}

// Plain text replacement in the annotation. The trailing "<" in patterns such as
// "<numberOfSamples>10<" pins the whole value, so a value like 100 could not match by its prefix.
auto replacing(const std::string& from, const std::string& to)
{
    return product_with([from, to](const std::string& a) { replace_in_file(a, from, to); });
}

// The cases cover 32-bit limits (INT_MIN and INT_MAX), a number beyond int, non-numeric counts,
// out-of-range valid-sample lists, impossible years and broken XML. The two cases with "" show
// that 40,000 balanced nesting levels or 80,000 attributes are read normally. Unclosed nesting or
// a cut-off multi-byte character must end in the XML reader's message.
const std::vector<HostileCase> kProductCases = {
    {"SampleCountIntMin", replacing("<numberOfSamples>10<", "<numberOfSamples>-2147483648<"),
     "element \"numberOfSamples\" holds -2147483648, outside 1..100000, in"},
    {"SampleCountBeyondInt", replacing("<numberOfSamples>10<", "<numberOfSamples>99999999999<"),
     "element \"numberOfSamples\" holds \"99999999999\", not an integer, in"},
    {"LineCountNotANumber", replacing("<numberOfLines>12<", "<numberOfLines>12 lines<"),
     "element \"numberOfLines\" holds \"12 lines\", not an integer"},
    {"SamplesPerBurstIntMax", replacing("<samplesPerBurst>10<", "<samplesPerBurst>2147483647<"),
     "a burst of 4 lines of 2147483647 samples in"},
    {"LinesPerBurstIntMin", replacing("<linesPerBurst>4<", "<linesPerBurst>-2147483648<"),
     "a burst of -2147483648 lines of 10 samples in"},
    {"BurstCountNotANumber", replacing("<burstList count=\"3\"", "<burstList count=\"three\""),
     "element \"burstList\" has the count \"three\", not an integer"},
    {"ValidSampleBeyondTheBurst",
     replacing("<lastValidSample count=\"4\">-1 8 9 -1", "<lastValidSample count=\"4\">-1 8 2147483647 -1"),
     "element \"lastValidSample\" holds 2147483647, outside -1..9, in"},
    {"ValidSampleListShorterThanTheBurst",
     replacing("<firstValidSample count=\"4\">-1 2 1 -1", "<firstValidSample count=\"3\">-1 2 1"),
     "burst 1 lists 3 first and 4 last valid samples for 4 lines in"},
    {"FirstLineYearIntMin", replacing("<productFirstLineUtcTime>2020", "<productFirstLineUtcTime>-2147483648"),
     "(element \"productFirstLineUtcTime\" in"},
    {"BurstYearIntMax", replacing("<burst><azimuthTime>2020", "<burst><azimuthTime>2147483647"),
     "(element \"azimuthTime\" in"},
    {"OrbitYearBeyondFourDigits", replacing("<orbit><time>2020", "<orbit><time>99999"), "(element \"time\" in"},
    {"GridYearZero", replacing("<geolocationGridPoint><azimuthTime>2020", "<geolocationGridPoint><azimuthTime>0000"),
     "(element \"azimuthTime\" in"},
    {"LastLineBeforeFirst", replacing("<productLastLineUtcTime>2020-05-11T13:", "<productLastLineUtcTime>2020-05-11T12:"),
     "lies before the first"},
    {"EndsInsideAUtf8Character",
     product_with([](const std::string& a) { write_text(a, read_text(a).substr(0, 200) + "\xC3"); }),
     "can read xml file"},
    {"UnclosedDeepNesting",
     product_with([](const std::string& a) { write_text(a, "<product>" + repeat("<x>", 40000)); }),
     "can read xml file"},
    {"ClosedDeepNestingReadsNormally",
     replacing("<product>\n", "<product>\n" + repeat("<x>", 40000) + repeat("</x>", 40000)), ""},
    {"ManyAttributesReadNormally", product_with([](const std::string& a) {
         // Builds 80,000 distinct attributes such as ` a12="12"`. Each name differs because XML
         // forbids repeating an attribute name within one tag.
         std::string attributes;
         for (int k = 0; k < 80000; ++k) attributes += " a" + std::to_string(k) + "=\"" + std::to_string(k) + "\"";
         // Inserts all the attributes into the opening product tag itself.
         replace_in_file(a, "<product>", "<product" + attributes + ">");
     }),
     ""},
};

// Produces test names such as
// Products/HostileInput.GivesItsErrorWithinBoundedTimeAndMemory/SampleCountIntMin.
INSTANTIATE_TEST_SUITE_P(Products, HostileInput, ::testing::ValuesIn(kProductCases),
                         [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.label); });

// ---- orbit files: 181 vectors 10 s apart from 13:40:02 around an acquisition at 13:51:19

std::string orbit_stamp(int k)
{
    // tm_year 120 and tm_mon 4 are 2020 and May, since tm counts years from 1900 and months from
    // 0.
    std::tm tm{};
    tm.tm_year = 120;
    tm.tm_mon = 4;
    tm.tm_mday = 11;
    tm.tm_hour = 13;
    tm.tm_min = 40;
    // tm_sec may exceed 59, and timegm normalises it. For example, k = 70 gives 702 s, which is
    // 13:51:42, and k = 180 gives 1802 s, which is 14:10:02, the last vector.
    tm.tm_sec = 2 + 10 * k;
    const std::time_t t = timegm(&tm);
    // Converts the normalised time back into calendar fields so strftime prints a valid clock
    // time.
    gmtime_r(&t, &tm);
    char buf[64];
    // The stamps are whole seconds, so the microsecond part is written as fixed zeros.
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.000000", &tm);
    return buf;
}

// Every vector has the same position and velocity, so only the time stamps vary. mutate edits the
// stamp strings before they are turned into XML, which lets one case corrupt a single vector's
// time.
std::string orbit_xml(const std::function<void(std::vector<std::string>&)>& mutate = {})
{
    std::vector<std::string> stamps;
    for (int k = 0; k < 181; ++k) stamps.push_back(orbit_stamp(k));
    if (mutate) mutate(stamps);
    std::string x = "<?xml version=\"1.0\"?>\n<Earth_Explorer_File><Data_Block type=\"xml\"><List_of_OSVs count=\"181\">";
    for (const std::string& s : stamps)
        x += "<OSV><UTC>UTC=" + s + "</UTC><X>7000000</X><Y>1</Y><Z>2</Z><VX>3</VX><VY>4</VY><VZ>7500</VZ></OSV>\n";
    return x + "</List_of_OSVs></Data_Block></Earth_Explorer_File>\n";
}

// The file name's validity dates, 20200510 to 20200512, bracket reference day 11. The
// precise-orbit tests show that the reader picks a file by a start date the day before or a stop
// date the day after.
std::function<std::function<void()>(const std::string&)> orbit_case(const std::string& first, const std::string& last,
                                                                     const std::string& fileText)
{
    // [=] copies the three strings, so both the prepare step and the read outlive the caller's
    // arguments.
    return [=](const std::string& dir) -> std::function<void()> {
        write_text(dir + "/S1A_OPER_AUX_POEORB_OPOD_20200531T121200_V20200510T225942_20200512T005942.EOF", fileText);
        return [=] {
            SubswathRecord rec;
            rec.firstLineUtc = first;
            rec.lastLineUtc = last;
            // The day of month of the first-line time 2020-05-11.
            rec.referenceDay = 11;
            read_precise_orbit(rec, "S1A", dir);
        };
    };
}

// About 24.6 s before kLast. Both fall inside the file's span of 13:40:02 to 14:10:02.
const std::string kFirst = "2020-05-11T13:51:19.418775";
const std::string kLast = "2020-05-11T13:51:44.000000";

// The cases cover a last line about ten minutes before the first, a last line in year 9999 (too
// far apart), year overflow in a line time or in vector 70's stamp, a file cut off inside a
// multi-byte character, and 40,000 unclosed tags.
const std::vector<HostileCase> kOrbitCases = {
    {"ReadsTheWindow", orbit_case(kFirst, kLast, orbit_xml()), ""},
    {"LastLineBeforeFirst", orbit_case(kFirst, "2020-05-11T13:41:44.000000", orbit_xml()),
     "the last line time 2020-05-11T13:41:44.000000 lies before the first line time"},
    {"LinesSpanningYears", orbit_case(kFirst, "9999-05-11T13:41:44.000000", orbit_xml()), "lie too far apart"},
    {"FirstLineYearIntMin", orbit_case("-2147483648-05-11T13:51:19", kLast, orbit_xml()),
     "malformed UTC time stamp"},
    {"VectorYearIntMax",
     orbit_case(kFirst, kLast,
                orbit_xml([](std::vector<std::string>& s) { s[70] = "2147483647-05-11T13:51:42.000000"; })),
     "(element \"UTC\" in"},
    {"EndsInsideAUtf8Character", orbit_case(kFirst, kLast, orbit_xml().substr(0, 300) + "\xE2\x82"),
     "can read precise orbit xml"},
    {"UnclosedDeepNesting", orbit_case(kFirst, kLast, "<Earth_Explorer_File>" + repeat("<a>", 40000)),
     "can read precise orbit xml"},
};

// Labels repeated from the product suite stay distinct because this suite's prefix differs.
INSTANTIATE_TEST_SUITE_P(OrbitFiles, HostileInput, ::testing::ValuesIn(kOrbitCases),
                         [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.label); });

// ---- areas of interest: the KML reader answers false, the text reader throws

const std::string kKml = "<kml><Document><Placemark><Polygon><outerBoundaryIs><LinearRing><coordinates>"
                         "10,45 11,45 11,46 10,45</coordinates></LinearRing></outerBoundaryIs></Polygon>"
                         "</Placemark></Document></kml>";

// The KML reader reports failure by returning false. The read turns that answer into a ProcError
// so the shared test body sees a thrown message. It also demands exactly the four points of kKml,
// whose ring repeats 10,45 to close.
std::function<std::function<void()>(const std::string&)> kml_case(const std::string& text)
{
    return [text](const std::string& dir) -> std::function<void()> {
        const std::string path = dir + "/area.kml";
        write_text(path, text);
        return [path] {
            std::vector<GeoPoint> ring;
            if (!read_kml_polygon(path, ring)) throw ProcError("the KML reader answered false");
            if (ring.size() != 4) throw ProcError("the KML ring has " + std::to_string(ring.size()) + " points");
        };
    };
}

// The text reader throws on its own, so its result is not checked.
std::function<std::function<void()>(const std::string&)> text_area_case(const std::string& text)
{
    return [text](const std::string& dir) -> std::function<void()> {
        const std::string path = dir + "/area.txt";
        write_text(path, text);
        return [path] {
            std::vector<GeoPoint> ring;
            read_txt_polygon(path, ring);
        };
    };
}

// 1e999 is beyond the range of a double. The KML reader must answer false and the text reader must
// say "which is not a number". kKml.substr(5) drops the five characters of "<kml>", so the
// balanced 40,000-level block sits inside the same kml element, ahead of Document.
const std::vector<HostileCase> kAreaCases = {
    {"KmlReads", kml_case(kKml), ""},
    {"KmlEndsInsideAUtf8Character", kml_case(kKml.substr(0, 90) + "\xF0\x9F"), "the KML reader answered false"},
    {"KmlUnclosedDeepNesting", kml_case("<kml>" + repeat("<Document>", 40000)), "the KML reader answered false"},
    {"KmlClosedDeepNestingBeforeTheArea",
     kml_case("<kml><x>" + repeat("<y>", 40000) + repeat("</y>", 40000) + "</x>" + kKml.substr(5)), ""},
    {"KmlHugeNumber", kml_case("<kml><Document><Placemark><Polygon><outerBoundaryIs><LinearRing><coordinates>"
                               "1e999,45 11,45 11,46</coordinates></LinearRing></outerBoundaryIs></Polygon>"
                               "</Placemark></Document></kml>"),
     "the KML reader answered false"},
    {"TextAreaHugeNumber", text_area_case("10 45 11 45 1e999 46"), "which is not a number"},
};

// Same name generator as the other two suites.
INSTANTIATE_TEST_SUITE_P(Areas, HostileInput, ::testing::ValuesIn(kAreaCases),
                         [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.label); });

} // namespace

namespace {

// The cap itself: an allocation beyond it fails in the child, one within it succeeds.
TEST(BoundedRun, AllocationsBeyondTheCapFail)
{
    // Fills every byte so the pages are really written, not just reserved. It then reads the
    // middle byte back.
    auto allocate = [](std::size_t bytes) {
        return [bytes] {
            std::vector<char> block(bytes, 1);
            if (block[bytes / 2] != 1) throw ProcError("not written");
        };
    };
    // 314,572,800 bytes is over the 209,715,200-byte cap. The 5 s bound leaves room to fill the
    // block. The check relies on the bad_alloc exception's text reaching the message.
    const testsupport::BoundedOutcome over = testsupport::run_bounded(allocate(300u << 20), kMemoryBound, 5);
    ASSERT_TRUE(over.exited);
    EXPECT_TRUE(over.threw);
    EXPECT_NE(over.message.find("bad_alloc"), std::string::npos) << over.message;
    // 104,857,600 bytes fits under the cap, so this read must finish without throwing.
    const testsupport::BoundedOutcome within = testsupport::run_bounded(allocate(100u << 20), kMemoryBound, 5);
    ASSERT_TRUE(within.exited);
    EXPECT_FALSE(within.threw) << within.message;
}

} // namespace
