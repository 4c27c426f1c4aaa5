#include "foundation/matrix.h"

#include <gtest/gtest.h>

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
