// Raw float32/float64 matrices: byte layout, round trips, pieces and short files.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>

#include "foundation/files.h"
#include "foundation/proc_error.h"
#include "test_support.h"

namespace {

std::string read_bytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(BinaryMatrix, Float32IsHeaderlessLittleEndianRowMajorAndReadsBack)
{
    testsupport::TempDir dir;
    matrix<real4> m(2, 3);
    for (int k = 0; k < 6; ++k) m.data()[k] = 1.5f * k - 2.0f;
    ASSERT_TRUE(write_binary_matrix(dir / "m.dat", m));
    const std::string bytes = read_bytes(dir / "m.dat");
    ASSERT_EQ(bytes.size(), 24u);
    // Element (1, 0) = 2.5f = 0x40200000, stored as 00 00 20 40.
    EXPECT_EQ(bytes.substr(12, 4), std::string("\x00\x00\x20\x40", 4));

    matrix<real4> back(2, 3);
    ASSERT_TRUE(read_binary_matrix(dir / "m.dat", back));
    for (int k = 0; k < 6; ++k) EXPECT_EQ(back.data()[k], m.data()[k]);

    // A larger matrix than the file holds: an error, the matrix unchanged.
    matrix<real4> big(3, 3);
    big.fill(7.0f);
    EXPECT_THROW(read_binary_matrix(dir / "m.dat", big), ProcError);
    EXPECT_EQ(big[2][2], 7.0f);
    EXPECT_FALSE(read_binary_matrix(dir / "missing.dat", back));
    EXPECT_FALSE(write_binary_matrix(dir / "no/such/folder/m.dat", m));
}

TEST(BinaryMatrix, WriterAppendsPiecesAndChecksCounts)
{
    testsupport::TempDir dir;
    matrix<real8> a(1, 2), b(2, 2);
    a[0][0] = 1;
    a[0][1] = 2;
    for (int k = 0; k < 4; ++k) b.data()[k] = 10 + k;
    BinaryFileWriter w;
    ASSERT_TRUE(w.open(dir / "rows.dat"));
    w.write(a);
    w.write(b, 2); // the first row of b only
    EXPECT_THROW(w.write(b, 5), ProcError);
    w.close();
    matrix<real8> all(2, 2);
    ASSERT_TRUE(read_binary_matrix(dir / "rows.dat", all));
    EXPECT_EQ(all[0][0], 1);
    EXPECT_EQ(all[0][1], 2);
    EXPECT_EQ(all[1][0], 10);
    EXPECT_EQ(all[1][1], 11);
    EXPECT_EQ(read_bytes(dir / "rows.dat").size(), 32u);

    BinaryFileWriter closed;
    EXPECT_THROW(closed.write(a), ProcError);
    // /dev/full accepts the open and fails the write or the close.
    BinaryFileWriter full;
    if (full.open("/dev/full")) {
        matrix<real8> many(1, 4096);
        EXPECT_THROW(
            {
                full.write(many);
                full.close();
            },
            ProcError);
    }
}

} // namespace
