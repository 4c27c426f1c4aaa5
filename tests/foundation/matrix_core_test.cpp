#include "foundation/matrix.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>

TEST(MatrixCore, AllocationZeroesAndIndexesRowMajor)
{
    matrix<real4> m(3, 5);
    ASSERT_EQ(m.lines(), 3u);
    ASSERT_EQ(m.pixels(), 5u);
    ASSERT_EQ(m.size(), 15u);
    for (float v : m) EXPECT_EQ(v, 0.0f);
    m[2][4] = 7.0f;
    EXPECT_EQ(m.data()[2 * 5 + 4], 7.0f);
    EXPECT_EQ(m(2, 4), 7.0f);
}

TEST(MatrixCore, CopyAssignFromEmptyKeepsTargetAndReleaseZeroesSizes)
{
    matrix<real8> a(2, 2);
    a(1, 1) = 4.0;
    matrix<real8> empty;
    a = empty;
    EXPECT_EQ(a(1, 1), 4.0);
    matrix<real8> b = a;
    b(1, 1) = 5.0;
    EXPECT_EQ(a(1, 1), 4.0);
    a.release();
    a.release();
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(a.lines() + a.pixels() + a.size(), 0u);
}

TEST(MatrixCore, ResizeKeepsSameShapeAndZeroesNewShape)
{
    matrix<real8> a(2, 3);
    a(0, 0) = 1.0;
    a.resize(2, 3);
    EXPECT_EQ(a(0, 0), 1.0);
    a.resize(3, 2);
    EXPECT_EQ(a(0, 0), 0.0);
}

TEST(MatrixCore, SizeOverflowThrows)
{
    EXPECT_THROW(matrix<real4>(70000, 70000), ProcError);
}

// An allocation the system refuses ends in ProcError naming the size, not in a
// matrix that cannot be used. Run in a child whose address space is capped a little
// above its current size. Exit codes: 0 as expected, 2 another error or text, 3 the
// allocation succeeded, 4 the cap could not be set.
[[noreturn]] static void allocate_beyond_capped_address_space()
{
    long pages = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    const rlim_t cap = static_cast<rlim_t>(pages) * 4096 + (64u << 20);
    const rlimit lim{cap, cap};
    if (pages == 0 || setrlimit(RLIMIT_AS, &lim) != 0) std::_Exit(4);
    try {
        matrix<complr4> m(20000, 20000); // 3.2 GB
        std::_Exit(3);
    } catch (const ProcError& e) {
        std::_Exit(std::string(e.what()) == "code 502: second allocation failed: size: 20000, 20000" ? 0 : 2);
    } catch (...) {
        std::_Exit(2);
    }
}

TEST(MatrixCoreDeathTest, RefusedAllocationThrows)
{
    EXPECT_EXIT(allocate_beyond_capped_address_space(), ::testing::ExitedWithCode(0), "");
}
