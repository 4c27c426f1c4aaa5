#pragma once
// Zip archives made by the tests, byte for byte under their control: each entry's data
// are compressed here (raw deflate) or stored, and its declared size and CRC are
// written as given, so an archive may lie about what its entries hold.
#include <cstdint>
#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <string>
#include <sys/stat.h>
#include <vector>
#include <zlib.h>

namespace testsupport {

struct ZipEntry {
    std::string name;
    std::string data;
    bool symlink = false;
    bool deflated = false;
    // The uncompressed size the archive declares; negative: the true size.
    std::int64_t declared = -1;
};

inline std::string raw_deflate(const std::string& data)
{
    z_stream s{};
    EXPECT_EQ(deflateInit2(&s, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&s, data.size()), '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// Writes the archive; stored entries keep their bytes as they are in the file, so a
// test can damage them.
inline void write_zip(const std::string& path, const std::vector<ZipEntry>& entries)
{
    zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zf, nullptr);
    for (const ZipEntry& e : entries) {
        zip_fileinfo info{};
        if (e.symlink) info.external_fa = static_cast<uLong>(S_IFLNK | 0777) << 16;
        const uLong madeBy = e.symlink ? (3u << 8) | 20u : 0u;  // host 3: Unix attributes
        const std::uint64_t declared = e.declared < 0 ? e.data.size() : static_cast<std::uint64_t>(e.declared);
        const int zip64 = declared > 0xffffffffu ? 1 : 0;
        ASSERT_EQ(zipOpenNewFileInZip4_64(zf, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                          e.deflated ? Z_DEFLATED : 0, 9, 1, -MAX_WBITS, DEF_MEM_LEVEL,
                                          Z_DEFAULT_STRATEGY, nullptr, 0, madeBy, 0, zip64),
                  ZIP_OK);
        const std::string bytes = e.deflated ? raw_deflate(e.data) : e.data;
        if (!bytes.empty()) {
            ASSERT_EQ(zipWriteInFileInZip(zf, bytes.data(), static_cast<unsigned>(bytes.size())), ZIP_OK);
        }
        const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size()));
        ASSERT_EQ(zipCloseFileInZipRaw64(zf, declared, crc), ZIP_OK);
    }
    ASSERT_EQ(zipClose(zf, nullptr), ZIP_OK);
}

} // namespace testsupport
