// Pair bookkeeping of the secondary loop: date groups from product names, done-list
// keys and the move of the secondary products.
#include "coreg/secondary_loop.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/proc_error.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;

// Both the start and the stop field of the name get the same stamp; the remaining fields are
// fixed, so folders differ only by start stamp and id.
std::string safe_name(const std::string& start, const std::string& id)
{
    return "S1A_IW_SLC__1SDV_" + start + "_" + start + "_032518_03C421_" + id + ".SAFE";
}

TEST(GroupProductsByDate, SlicesAcrossMidnightFormOneDate)
{
    testsupport::TempDir dir;
    // Folder names in name order differ from acquisition order.
    const std::vector<std::string> names = {
        safe_name("20200512T000012", "B000"), // the slice after midnight of the 11th's pass
        safe_name("20200511T235946", "A000"),
        safe_name("20200523T235950", "C000"),
        safe_name("20200525T000010", "D000"), // two days after the 23rd: a date of its own
        safe_name("20200604T120000", "E000"),
    };
    for (const std::string& n : names) fs::create_directories(dir / n);
    std::vector<std::vector<std::string>> groups;
    std::vector<std::string> dates;
    // group_products_by_date fills dates and groups in acquisition order. A000 (23:59:46 on the
    // 11th) comes before B000 (00:00:12 on the 12th), and both fall under 20200511. D000, two days
    // after C000, gets its own date.
    group_products_by_date(dir.path(), groups, dates);
    EXPECT_EQ(dates, (std::vector<std::string>{"20200511", "20200523", "20200525", "20200604"}));
    const std::vector<std::vector<std::string>> expected = {
        {dir / names[1], dir / names[0]}, {dir / names[2]}, {dir / names[3]}, {dir / names[4]}};
    EXPECT_EQ(groups, expected);
}

TEST(GroupProductsByDate, NamesWithoutADateAreErrorsNamingThem)
{
    testsupport::TempDir dir;
    // A folder with no product folders is refused, and the message names the folder.
    EXPECT_EQ(testsupport::error_text([&] {
                  std::vector<std::vector<std::string>> g;
                  std::vector<std::string> d;
                  group_products_by_date(dir.path(), g, d);
              }),
              "No folders found in: " + dir.path() + " \n");
    // Each bad name has a non-digit in the date, month 13, or no date at all. It is placed beside
    // one valid product, so the error can only come from the bad name, which the message must
    // contain.
    for (const std::string& bad : {std::string("S1A_IW_SLC__1SDV_2020x511T235946_x.SAFE"),
                                   std::string("S1A_IW_SLC__1SDV_20201311T235946_x.SAFE"), std::string("notes")}) {
        testsupport::TempDir d;
        fs::create_directories(d / safe_name("20200511T235946", "A000"));
        fs::create_directories(d / bad);
        std::vector<std::vector<std::string>> g;
        std::vector<std::string> dates;
        const std::string message = testsupport::error_text([&] { group_products_by_date(d.path(), g, dates); });
        EXPECT_NE(message.find(bad), std::string::npos) << message;
    }
}

TEST(PairKey, DateAndBurstFolderWithBackslashes)
{
    // The key joins the date and the burst folder with backslashes, including where the folder
    // path itself used a forward slash.
    EXPECT_EQ(pair_key("20200523", "subswath2/burst011_43_26"), "20200523\\subswath2\\burst011_43_26");
}

TEST(MoveProducts, ExistingTargetStaysAnErrorAndTheOthersMove)
{
    testsupport::TempDir dir;
    const std::string a = dir / "in/A.SAFE", b = dir / "in/B.SAFE";
    fs::create_directories(a + "/measurement");
    fs::create_directories(b);
    testsupport::write_bytes(a + "/measurement/x.tiff", "a");
    testsupport::write_bytes(b + "/manifest.safe", "b");
    fs::create_directories(dir / "done/B.SAFE");
    // B's target already exists under done, so move_products reports an error. A is still moved, B
    // stays where it was, and the existing target is left empty.
    const std::string message = testsupport::error_text([&] { move_products({a, b}, dir / "done"); });
    EXPECT_NE(message.find("B.SAFE already exists in " + (dir / "done")), std::string::npos) << message;
    EXPECT_EQ(testsupport::file_bytes(dir / "done/A.SAFE/measurement/x.tiff"), "a");
    // A's source folder is gone, so the move did not leave a copy behind.
    EXPECT_FALSE(fs::exists(a));
    EXPECT_EQ(testsupport::file_bytes(b + "/manifest.safe"), "b");
    EXPECT_TRUE(fs::is_empty(dir / "done/B.SAFE"));
}

} // namespace
