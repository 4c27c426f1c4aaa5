// The project's baseline file: bytes written, hidden mark, one line per date, and the
// reader's field rules.
#include "foundation/baseline_file.h"

#include <gtest/gtest.h>

#include <fstream>

#include "foundation/platform.h"
#include "foundation/proc_error.h"
#include "tests/test_support.h"

namespace {

TEST(BaselineFile, WriterBytesAndHiddenMark)
{
    testsupport::TempDir dir;
    const std::string path = dir / baseline_file_name();
    // Two slices of 20200523: the first one's line wins.
    write_baseline_file(path, {"20200511", "20200523", "20200523", "20200604"}, {0.0, -3.5, 12.0, 147.25});
    EXPECT_EQ(testsupport::file_bytes(path), "Time Bperp\r\n20200511 0.00\r\n20200523 -3.50\r\n20200604 147.25\r\n");
    EXPECT_TRUE(is_hidden(path));
    // A hidden file of an earlier write is replaced; the other notation.
    write_baseline_file(path, {"20200511", "20200604"}, {0.0, 147.25612}, BaselineNotation::SixDigits);
    EXPECT_EQ(testsupport::file_bytes(path), "Time Bperp\r\n20200511 0\r\n20200604 147.256\r\n");
    EXPECT_TRUE(is_hidden(path));
    // Nothing but the header for an empty list.
    write_baseline_file(path, {}, {});
    EXPECT_EQ(testsupport::file_bytes(path), "Time Bperp\r\n");

    // Bad input writes nothing.
    EXPECT_THROW(write_baseline_file(path, {"20200511"}, {}), ProcError);
    EXPECT_THROW(write_baseline_file(path, {"2020-05-11"}, {1.0}), ProcError);
    EXPECT_EQ(testsupport::file_bytes(path), "Time Bperp\r\n");
    EXPECT_THROW(write_baseline_file(dir / "none/x.txt", {"20200511"}, {1.0}), ProcError);
}

TEST(BaselineFile, ReaderFields)
{
    testsupport::TempDir dir;
    struct Case {
        const char* what;
        std::string text;
        std::vector<BaselineEntry> expected;
    } cases[] = {
        {"written file", "Time Bperp\r\n20200511 0.00\r\n20200523 -3.50\r\n", {{"20200511", "0.00"}, {"20200523", "-3.50"}}},
        {"LF, repeated date, two blanks, no baseline, empty line",
         "Time Bperp\n20200511 1.5\n20200511 9\n20200523  7\n20200604\n\n",
         {{"20200511", "1.5"}, {"20200523", ""}, {"20200604", ""}}},
        {"header only", "Time Bperp\r\n", {}},
    };
    for (const Case& c : cases) {
        testsupport::write_bytes(dir / "b.txt", c.text);
        std::vector<BaselineEntry> entries;
        EXPECT_TRUE(read_baseline_file(dir / "b.txt", entries)) << c.what;
        EXPECT_EQ(entries, c.expected) << c.what;
    }
    std::vector<BaselineEntry> entries{{"x", "y"}};
    EXPECT_FALSE(read_baseline_file(dir / "missing.txt", entries));
    EXPECT_EQ(entries.size(), 1u);
}

} // namespace
