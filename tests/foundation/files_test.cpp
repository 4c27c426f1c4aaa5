// Folder listings, SAFE product names, text splitting and the small list files,
// checked byte for byte where the format is fixed.
#include "foundation/files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <stdexcept>

#include "foundation/platform.h"
#include "foundation/proc_error.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

// Binary mode stops newline translation, so the byte-exact checks see exactly text; the temporary
// stream flushes and closes at the end of the statement.
void write_file(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Reads the whole file as raw bytes, carriage returns included.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A complete product folder name; the tests below prefix it with different paths and separators.
const char* kSafe = "S1A_IW_SLC__1SDV_20200105T221506_20200105T221533_030654_038341_2A5E.SAFE";

} // namespace

TEST(Files, ListingsAreSortedByByteOrderAndSkipTheHiddenList)
{
    testsupport::TempDir dir;
    // Byte order puts upper case before underscore before lower case, so the files come back as
    // B.txt, _x, a.txt, b.txt.
    for (const char* f : {"b.txt", "a.txt", "B.txt", "_x"}) write_file(dir / f, "x");
    for (const char* d : {"zeta", "Mid", "alpha"}) fs::create_directory(dir / d);
    set_hidden(dir / "a.txt");  // hidden files are still listed
    // Named like a hidden list being rewritten; it must appear in no listing below.
    write_file(dir / ".hidden.tmp4242", "a.txt\n");  // a hidden list being rewritten

    std::vector<std::string> files = {"keep"};
    list_file_paths(dir.path(), files);
    // The entry already present stays first and the new paths follow it, sorted.
    EXPECT_EQ(files, (std::vector<std::string>{"keep", dir / "B.txt", dir / "_x", dir / "a.txt", dir / "b.txt"}));

    std::vector<std::string> names = {"n"};
    list_folder_names(dir.path(), names);
    // Unlike the file listing, the folder names are sorted together with what the vector already
    // held, so n lands between alpha and zeta.
    EXPECT_EQ(names, (std::vector<std::string>{"Mid", "alpha", "n", "zeta"}));

    std::vector<std::string> paths;
    list_folder_paths(dir.path(), paths);
    EXPECT_EQ(paths, (std::vector<std::string>{dir / "Mid", dir / "alpha", dir / "zeta"}));

    std::vector<std::string> none;
    // A missing folder adds nothing and throws nothing.
    list_file_paths(dir / "missing", none);
    list_folder_paths(dir / "missing", none);
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(file_exists(dir / "alpha"));
    EXPECT_TRUE(file_exists(dir / "b.txt"));
    EXPECT_FALSE(file_exists(dir / "c.txt"));
}

TEST(Files, MakeDirsAndRequireFolder)
{
    testsupport::TempDir dir;
    make_dirs(dir / "a/b/c");
    EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
    make_dirs(dir / "a/b/c");  // already there
    write_file(dir / "file", "x");
    // Creating a folder beneath a regular file fails with ProcError.
    EXPECT_THROW(make_dirs(dir / "file/sub"), ProcError);

    EXPECT_EQ(testsupport::error_text([] { require_folder("output_dir", ""); }),
              "Please select the corresponding path of \"output_dir\"");
    require_folder("output_dir", dir / "out");
    EXPECT_TRUE(fs::is_directory(dir / "out"));
    // Only the last level is made: a missing parent is an error, not a silent no-op.
    EXPECT_EQ(testsupport::error_text([&] { require_folder("output_dir", dir / "none/out"); }),
              "can not create folder " + (dir / "none/out") + ": No such file or directory \n");
    EXPECT_FALSE(fs::exists(dir / "none"));
}

TEST(Files, CheckPathCreatesNothing)
{
    testsupport::TempDir dir;
    write_file(dir / "file.txt", "x");
    check_path("output_dir", dir.path());
    EXPECT_EQ(testsupport::error_text([] { check_path("processed_dir", ""); }),
              "Please select the corresponding path of \"processed_dir\"");
    // A path that exists but is a file gets the same message as a missing one.
    for (const std::string& p : {dir / "none", dir / "file.txt"})
        EXPECT_EQ(testsupport::error_text([&] { check_path("output_dir", p); }), "Path does not exist: \n" + p);
    EXPECT_FALSE(fs::exists(dir / "none"));
}

TEST(Files, SafeNamesGiveDateAndStartTime)
{
    const std::string name = kSafe;
    // Slash, backslash and mixed separators all reduce to the final name before the date is read.
    for (const std::string& path : {name, "/data/s1/" + name, "D:\\data\\" + name, "x/y\\" + name})
        EXPECT_EQ(date_from_safe_path(path), "20200105") << path;
    // A name cut before the date field lets a std::out_of_range escape, while one that reaches the
    // field but is too short or holds a non-digit throws ProcError.
    EXPECT_THROW(date_from_safe_path("/data/S1A_IW_SLC__1SD"), std::out_of_range);
    EXPECT_THROW(date_from_safe_path("/data/S1A_IW_SLC__1SDV_2020"), ProcError);
    EXPECT_THROW(date_from_safe_path("/data/S1A_IW_SLC__1SDV_2020x105T221506"), ProcError);

    const std::string late = "/d/S1B_IW_SLC__1SDV_20200105T100005_20200105T100032_019999_025BC1_1111.SAFE";
    const std::string early = "/d/S1B_IW_SLC__1SDV_20200105T095959_20200105T100026_019999_025BC1_2222.SAFE";
    const std::string mid = "D:\\d\\" + name;  // 22:15:06
    // Sorted by the start time in the name, whatever the path or trailing fields, so the backslash
    // path sorts among the slash paths.
    EXPECT_EQ(sort_safe_by_start_time({mid, late, early}), (std::vector<std::string>{early, late, mid}));
    // A name ending before the start time surfaces the substring error's text instead of a
    // ProcError message.
    EXPECT_EQ(testsupport::error_text([] { sort_safe_by_start_time({"/d/S1B_IW_SLC__1SDV_20200105"}); }),
              "invalid string position");
}

TEST(Files, MatchByFileName)
{
    const std::vector<std::string> first = {"/a/x.xml", "/a/y.xml", "/a/z.xml"};
    const std::vector<std::string> second = {"C:\\b\\y.xml", "/b/x.xml", "/b/Y.xml", "/c/y.xml"};
    std::vector<int> i1, i2;
    // Index pairs follow the first list: x matches /b/x.xml as (0,1), y matches C:\b\y.xml as
    // (1,0) and /c/y.xml as (1,3); Y.xml does not match y.xml, and z has no partner.
    match_by_file_name(first, second, i1, i2);
    EXPECT_EQ(i1, (std::vector<int>{0, 1, 1}));
    EXPECT_EQ(i2, (std::vector<int>{1, 0, 3}));
}

TEST(Files, SplittingTable)
{
    using S = std::vector<std::string>;
    // Empty fields at the start and in the middle are kept, a trailing empty field is dropped, and
    // empty or null input gives no fields.
    EXPECT_EQ(split_at_char(",a,,b,", ','), (S{"", "a", "", "b"}));
    EXPECT_EQ(split_at_char("a b", ' '), (S{"a", "b"}));
    EXPECT_EQ(split_at_char("", ' '), S{});
    EXPECT_EQ(split_at_char(static_cast<const char*>(nullptr), ' '), S{});
    EXPECT_EQ(split_path("D:\\data/s1\\x.SAFE"), (S{"D:", "data", "s1", "x.SAFE"}));
    EXPECT_EQ(split_path("/a//b/"), (S{"", "a", "", "b"}));

    using D = std::vector<double>;
    EXPECT_EQ(split_to_doubles("1.5 2", ' '), (D{1.5, 2}));
    // Unlike split_at_char, a trailing empty field becomes 0 and an empty string gives one 0; an
    // unparsable field such as x also reads as 0.
    EXPECT_EQ(split_to_doubles("1 ", ' '), (D{1, 0}));
    EXPECT_EQ(split_to_doubles("", ' '), D{0});
    EXPECT_EQ(split_to_doubles("-2.5e3,x,7", ','), (D{-2500, 0, 7}));
    EXPECT_EQ(split_to_ints("20200105 12 -3", ' '), (std::vector<int>{20200105, 12, -3}));
    EXPECT_EQ(split_to_ints("4 ", ' '), (std::vector<int>{4, 0}));
}

TEST(Files, OffsetListAndSingleValueAreByteExactHiddenAndReadBack)
{
    testsupport::TempDir dir;
    const std::string list = dir / "alloffset.txt";
    write_file(list, "old content that is longer than the new one\r\n");
    set_hidden(list);
    // Each line is the value to four decimals, two spaces, the count and CRLF, so 0.12346 becomes
    // 0.1235; the longer old content is fully replaced and the file stays hidden.
    write_offset_list(list, {0.12346, -1}, {812, 0});
    EXPECT_EQ(read_file(list), "0.1235  812\r\n-1.0000  0\r\n");
    EXPECT_TRUE(is_hidden(list));
    std::vector<double> values;
    std::vector<int> counts;
    read_offset_list(list, values, counts);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_NEAR(values[0], 0.1235, 1e-7);
    EXPECT_EQ(values[1], -1.0);
    EXPECT_EQ(counts, (std::vector<int>{812, 0}));

    // A pair 0 0 ends the list; a leading one leaves it empty.
    write_file(list, "0.0000  0\r\n0.5000  400\r\n");
    values.clear();
    counts.clear();
    // The leading 0 0 pair stops reading before any entry is kept.
    read_offset_list(list, values, counts);
    EXPECT_TRUE(values.empty());
    EXPECT_TRUE(counts.empty());
    // The line before the 0 0 pair is read and the line after it never is.
    write_file(list, "0.5000  400\n0.0000  0\n0.7000  500\n");
    read_offset_list(list, values, counts);
    EXPECT_EQ(counts, std::vector<int>{400});

    // An overlap without a usable estimate is written as nan and does not end the
    // list.
    write_offset_list(list, {0.5, std::nan(""), 0.25}, {400, 0, 500});
    values.clear();
    counts.clear();
    read_offset_list(list, values, counts);
    ASSERT_EQ(values.size(), 3u);
    EXPECT_TRUE(std::isnan(values[1]));
    EXPECT_EQ(values[2], 0.25);
    EXPECT_EQ(counts, (std::vector<int>{400, 0, 500}));

    const std::string single = dir / "offset.txt";
    // Written to four decimals with a trailing space and no newline; reading returns the rounded
    // -0.0312, not the value written.
    write_single_value(single, -0.03125f);
    EXPECT_EQ(read_file(single), "-0.0312 ");
    EXPECT_TRUE(is_hidden(single));
    EXPECT_FLOAT_EQ(read_single_value(single), -0.0312f);
    write_single_value(single, std::nanf(""));
    EXPECT_TRUE(std::isnan(read_single_value(single))) << read_file(single);
    // Text that does not parse reads as 0.
    write_file(single, "abc");
    EXPECT_EQ(read_single_value(single), 0.0f);

    EXPECT_EQ(testsupport::error_text([&] { read_offset_list(dir / "none.txt", values, counts); }),
              "can not open file " + (dir / "none.txt") + " \n");
    EXPECT_EQ(testsupport::error_text([&] { read_single_value(dir / "none.txt"); }),
              "can not open file " + (dir / "none.txt") + " \n");
    EXPECT_EQ(testsupport::error_text([&] { write_offset_list(dir / "no/dir.txt", {1}, {1}); }),
              "can not create file " + (dir / "no/dir.txt") + " \n");
    // Value and count vectors of different lengths are rejected.
    EXPECT_THROW(write_offset_list(list, {1, 2}, {1}), ProcError);
}

TEST(Files, IntListsAndPairChecks)
{
    testsupport::TempDir dir;
    struct Case {
        std::string text;
        std::vector<int> expected;
    };
    // Reading stops at a 0 entry or at the first token that is not a number; CRLF and LF both
    // separate entries.
    for (const Case& c : {Case{"20200101 20200113\r\n20200107 20200119\r\n", {20200101, 20200113, 20200107, 20200119}},
                          Case{"20200101 20200113\n0\n20200107 20200119", {20200101, 20200113}},
                          Case{"20200101 20200113 end 20200107", {20200101, 20200113}}}) {
        write_file(dir / "l.txt", c.text);
        std::vector<int> out;
        EXPECT_TRUE(read_int_list(dir / "l.txt", out));
        EXPECT_EQ(out, c.expected);
    }
    write_file(dir / "empty.txt", "");
    std::vector<int> out;
    EXPECT_EQ(testsupport::error_text([&] { read_int_list(dir / "empty.txt", out); }),
              "No date found in file " + (dir / "empty.txt"));
    // An empty file throws, but a missing file only returns false.
    EXPECT_FALSE(read_int_list(dir / "none.txt", out));

    EXPECT_TRUE(check_pair_list({20200101, 20200113, 20200107, 20200119}));
    EXPECT_EQ(testsupport::error_text([] { check_pair_list({}); }), "no date in list file \n");
    EXPECT_EQ(testsupport::error_text([] { check_pair_list({20200101, 20200113, 20200107}); }),
              " dates in list file are not all in pairs \n");
    // Each pair's first date must be strictly below its second; with several bad pairs the message
    // names the last, counting from 1. In the next case pair 1 is reversed and pair 3 is equal,
    // and id 3 is reported.
    EXPECT_EQ(testsupport::error_text([] { check_pair_list({20200113, 20200101, 20200101, 20200107}); }),
              "id= 1 pair bad, master date should previous slave date\n");
    EXPECT_EQ(testsupport::error_text([] { check_pair_list({20200113, 20200101, 20200101, 20200107, 5, 5}); }),
              "id= 3 pair bad, master date should previous slave date\n");
}

TEST(Files, BinaryMatrixReadsAllOrFails)
{
    testsupport::TempDir dir;
    const std::vector<double> v = {1.5, -2, 3e10, 0.25, 7, 8};
    {
        std::ofstream out(dir / "m.dat", std::ios::binary);
        out.write(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(double));
    }
    matrix<real8> m(2, 3);
    // The six doubles fill the 2 x 3 matrix row by row from the file's raw bytes.
    ASSERT_TRUE(read_binary_matrix(dir / "m.dat", m));
    for (int k = 0; k < 6; ++k) EXPECT_EQ(m.data()[k], v[k]);

    matrix<real8> big(3, 3);
    big.fill(42);
    // Nine values are wanted but only six are stored: ProcError, and the matrix keeps its previous
    // contents.
    EXPECT_THROW(read_binary_matrix(dir / "m.dat", big), ProcError);
    for (real8 x : big) EXPECT_EQ(x, 42);
    EXPECT_FALSE(read_binary_matrix(dir / "none.dat", big));
    matrix<real8> empty;
    // An empty matrix reads nothing and returns false, as a missing file does.
    EXPECT_FALSE(read_binary_matrix(dir / "m.dat", empty));
}

TEST(Files, AppendLogWritesTimeStampedCrLfLines)
{
    testsupport::TempDir dir;
    const std::string log = dir / "run_log.txt";
    append_log(log, "first");
    append_log(log, "second line");
    // Each line is a date-time stamp, two spaces, a colon and a space, the text and CRLF, appended
    // in call order.
    const std::regex line(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}  : first\r\n)"
                          R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}  : second line\r\n)");
    EXPECT_TRUE(std::regex_match(read_file(log), line)) << read_file(log);
    append_log(dir / "no/dir/log.txt", "lost");  // nothing written, nothing thrown
    EXPECT_FALSE(fs::exists(dir / "no"));
}
