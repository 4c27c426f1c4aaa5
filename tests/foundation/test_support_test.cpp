#include "tests/test_support.h"

#include <filesystem>
#include <gtest/gtest.h>

// The real product archive unpacks with its .SAFE folder at the root.
TEST(TestSupport, UnpacksRealProduct)
{
    testsupport::TempDir dir;
    const std::string safe = testsupport::unpack_real_product(dir.path());
    EXPECT_TRUE(std::filesystem::is_regular_file(safe + "/manifest.safe"));
    EXPECT_GT(std::filesystem::file_size(safe + "/manifest.safe"), 30000u);
    EXPECT_TRUE(std::filesystem::exists(
        safe + "/measurement/s1a-iw1-slc-vv-20200511t135119-20200511t135144-032518-03c421-004.tiff"));
}
