#include "foundation/zip_extract.h"

#include <QCoreApplication>
#include <filesystem>
#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <sys/stat.h>

#include "tests/recording_hub.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;
using testsupport::file_bytes;
using testsupport::TempDir;

namespace {

struct Entry {
    std::string name;
    std::string data;
    bool symlink = false;
};

// Writes a zip archive; stored (not deflated) entries, so a test can damage their bytes.
void write_zip(const std::string& path, const std::vector<Entry>& entries)
{
    zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zf, nullptr);
    for (const Entry& e : entries) {
        zip_fileinfo info{};
        if (e.symlink) info.external_fa = static_cast<uLong>(S_IFLNK | 0777) << 16;
        const uLong madeBy = e.symlink ? (3u << 8) | 20u : 0u;  // host 3: Unix attributes
        ASSERT_EQ(zipOpenNewFileInZip4_64(zf, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0,
                                          -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, madeBy, 0, 0),
                  ZIP_OK);
        if (!e.data.empty())
            ASSERT_EQ(zipWriteInFileInZip(zf, e.data.data(), static_cast<unsigned>(e.data.size())), ZIP_OK);
        ASSERT_EQ(zipCloseFileInZip(zf), ZIP_OK);
    }
    ASSERT_EQ(zipClose(zf, nullptr), ZIP_OK);
}

// Every file below a folder, relative names.
std::vector<std::string> files_below(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (!e.is_directory()) names.push_back(fs::relative(e.path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

const std::string kSafe = "S1A_IW_SLC__1SDV_20200511T135117_20200511T135144_032518_03C421_7768.SAFE";

} // namespace

// A dual-polarisation product unpacks with its folder layout, without the VH files;
// folders the archive does not list are made.
TEST(ZipExtract, UnpacksProductWithoutVhFiles)
{
    TempDir dir;
    const std::string zip = dir / "p.zip";
    write_zip(zip, {{kSafe + "/", ""},
                    {kSafe + "/manifest.safe", "<manifest/>"},
                    {kSafe + "/annotation/s1a-iw1-slc-vv-x-004.xml", "vv annotation"},
                    {kSafe + "/annotation/s1a-iw1-slc-vh-x-001.xml", "vh annotation"},
                    {kSafe + "/annotation/calibration/calibration-s1a-iw1-slc-vv-x-004.xml", "cal vv"},
                    {kSafe + "/annotation/calibration/noise-s1a-iw1-slc-vh-x-001.xml", "noise vh"},
                    {kSafe + "/measurement/s1a-iw1-slc-vv-x-004.tiff", std::string(5000, 'v')},
                    {kSafe + "/measurement/s1a-iw1-slc-vh-x-001.tiff", std::string(5000, 'h')},
                    {kSafe + "/preview/map-overlay.kml", "<kml/>"}});
    fs::create_directory(dir / "out");
    ASSERT_EQ(unzip_product(zip, dir / "out/", nullptr, "1/1"), 0);
    EXPECT_EQ(files_below(dir / "out"),
              (std::vector<std::string>{kSafe + "/annotation/calibration/calibration-s1a-iw1-slc-vv-x-004.xml",
                                        kSafe + "/annotation/s1a-iw1-slc-vv-x-004.xml", kSafe + "/manifest.safe",
                                        kSafe + "/measurement/s1a-iw1-slc-vv-x-004.tiff",
                                        kSafe + "/preview/map-overlay.kml"}));
    EXPECT_EQ(file_bytes(dir / ("out/" + kSafe + "/measurement/s1a-iw1-slc-vv-x-004.tiff")), std::string(5000, 'v'));

    // The coverage's partial extractions: annotations flat (VH included, calibration
    // not), the overlay under its own name.
    fs::create_directory(dir / "xml");
    EXPECT_EQ(unzip_annotation_xml(zip, dir / "xml"), 0);
    EXPECT_EQ(files_below(dir / "xml"),
              (std::vector<std::string>{"s1a-iw1-slc-vh-x-001.xml", "s1a-iw1-slc-vv-x-004.xml"}));
    EXPECT_EQ(unzip_map_overlay(zip, dir / "xml"), 1);
    EXPECT_EQ(file_bytes(dir / "xml/map-overlay.kml"), "<kml/>");
    EXPECT_EQ(unzip_map_overlay(dir / "missing.zip", dir / "xml"), -1);
}

// Each kind of entry that could write outside the target fails the archive, and
// nothing appears outside the target folder.
TEST(ZipExtract, RefusesEntriesThatLeaveTheTarget)
{
    const std::vector<Entry> unsafe = {
        {"../escaped.txt", "x"},
        {"a/../../escaped.txt", "x"},
        {"/tmp/escaped_abs.txt", "x"},
        {"a\\..\\..\\escaped.txt", "x"},
        {"C:/escaped.txt", "x"},
        {"C:escaped.txt", "x"},
        {"link", "..", true},
        {"./escaped.txt", "x"},
    };
    for (const Entry& bad : unsafe) {
        SCOPED_TRACE(bad.name);
        TempDir dir;
        fs::create_directories(dir / "base/target");
        const std::string zip = dir / "bad.zip";
        write_zip(zip, {{"ok.txt", "fine"}, bad, {"after.txt", "never"}});
        EXPECT_EQ(unzip_product(zip, dir / "base/target/", nullptr, ""), -1);
        EXPECT_EQ(unzip_annotation_xml(zip, dir / "base/target"), -1);
        EXPECT_EQ(files_below(dir / "base"), std::vector<std::string>{"target/ok.txt"});
        EXPECT_FALSE(fs::exists("/tmp/escaped_abs.txt"));
    }

    // A link already in the target is not followed.
    TempDir dir;
    fs::create_directories(dir / "target");
    fs::create_directories(dir / "outside");
    fs::create_directory_symlink(dir / "outside", dir / "target/sub");
    write_zip(dir / "l.zip", {{"sub/x.txt", "x"}});
    EXPECT_EQ(unzip_product(dir / "l.zip", dir / "target/", nullptr, ""), -1);
    EXPECT_TRUE(fs::is_empty(dir / "outside"));
}

// A damaged entry is a failure and leaves no partly written file; files before it stay.
TEST(ZipExtract, CrcErrorFailsAndRemovesThePartialFile)
{
    TempDir dir;
    const std::string zip = dir / "crc.zip";
    const std::string payload(20000, 'q');
    write_zip(zip, {{"first.txt", "intact"}, {"data.bin", payload}});
    std::string bytes = file_bytes(zip);
    const size_t at = bytes.find(std::string(100, 'q'));
    ASSERT_NE(at, std::string::npos);
    bytes[at + 50] = 'Z';  // stored data: the CRC no longer matches
    testsupport::write_bytes(zip, bytes);
    fs::create_directory(dir / "out");
    testsupport::Recorder recorder;
    ExternalUI hub;
    QObject::connect(&hub, SIGNAL(appendShowText(QString)), &recorder, SLOT(appendShowText(QString)));
    EXPECT_EQ(unzip_product(zip, dir / "out/", &hub, ""), -1);
    recorder.flush();
    EXPECT_EQ(files_below(dir / "out"), std::vector<std::string>{"first.txt"});
    ASSERT_FALSE(recorder.calls.empty());
    EXPECT_NE(recorder.calls.back().find("CRC error in data.bin"), std::string::npos) << recorder.calls.back();
    EXPECT_EQ(unzip_product(dir / "none.zip", dir / "out/", nullptr, ""), -1);
}

// Progress: a file under 409600 bytes drives the bar piece by piece up to its piece
// count; a larger one about 100 times.
TEST(ZipExtract, ProgressFollowsThePieces)
{
    TempDir dir;
    const std::string zip = dir / "sizes.zip";
    write_zip(zip, {{"small.bin", std::string(300 * 1024, 's')}, {"large.bin", std::string(600 * 1024, 'l')}});
    fs::create_directory(dir / "out");
    testsupport::Recorder recorder;
    ExternalUI hub;
    QObject::connect(&hub, SIGNAL(setProgressBar(int, QString, int, int)), &recorder,
                     SLOT(setProgressBar(int, QString, int, int)));
    ASSERT_EQ(unzip_product(zip, dir / "out/", &hub, "2/7"), 0);
    recorder.flush();
    // small: 307200 bytes = 75 pieces, chunks 76: the size, then pieces 0..74.
    ASSERT_GE(recorder.calls.size(), 76u);
    EXPECT_EQ(recorder.calls[0], "setProgressBar 0 uncompressed_size: 300KB 0 76");
    EXPECT_EQ(recorder.calls[1], "setProgressBar 0 2/7 Unzip size: 0.00GB  0 76");
    EXPECT_EQ(recorder.calls[75], "setProgressBar 74 2/7 Unzip size: 0.00GB  0 76");
    // large: 614400 bytes = 150 pieces, chunks 151: every second piece, range 0..100.
    EXPECT_EQ(recorder.calls[76], "setProgressBar 0 uncompressed_size: 600KB 0 100");
    EXPECT_EQ(recorder.calls.size(), 76u + 1u + 75u);
    EXPECT_EQ(recorder.calls.back(), "setProgressBar 74 2/7 Unzip size: 0.00GB  0 100");
}
