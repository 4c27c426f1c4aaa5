#include "foundation/zip_extract.h"

#include <QCoreApplication>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <sys/resource.h>
#include <sys/wait.h>

#include "foundation/platform.h"
#include "tests/recording_hub.h"
#include "tests/rename_faults.h"
#include "tests/test_support.h"
#include "tests/zip_writer.h"

namespace fs = std::filesystem;
using testsupport::file_bytes;
using testsupport::TempDir;
using testsupport::write_zip;
using Entry = testsupport::ZipEntry;

namespace {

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

// Each kind of entry that could write outside the target fails the archive before
// anything is written, inside the target folder or outside it.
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
        EXPECT_EQ(files_below(dir / "base"), std::vector<std::string>{});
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

// A damaged entry is a failure and leaves nothing of the archive, not even the files
// before it.
TEST(ZipExtract, CrcErrorFailsAndLeavesNothing)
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
    EXPECT_EQ(files_below(dir / "out"), std::vector<std::string>{});
    ASSERT_FALSE(recorder.calls.empty());
    EXPECT_NE(recorder.calls.back().find("CRC error in data.bin"), std::string::npos) << recorder.calls.back();
    EXPECT_EQ(unzip_product(dir / "none.zip", dir / "out/", nullptr, ""), -1);
}

// Every folder and file below a folder, relative names, folders with a trailing '/'.
std::vector<std::string> entries_below(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        names.push_back(fs::relative(e.path(), folder).string() + (e.is_directory() ? "/" : ""));
    std::sort(names.begin(), names.end());
    return names;
}

// Archives that must not be unpacked: a zip bomb against a lowered limit (honest
// sizes: refused before writing; sizes that lie: stopped at the declared size), an
// archive larger than the free space, a duplicate entry, a truncated archive. Each
// fails with its reason, leaves nothing of itself, and the user's files, one of them
// named like an entry, keep their content.
TEST(ZipExtract, RefusedArchivesLeaveNothingAndKeepTheUsersFiles)
{
    constexpr std::uint64_t kLimit = 1 << 20;
    const std::string bomb(8 << 20, '\0');  // 8 MiB of zeros deflate to about 8 kB
    const std::vector<Entry> first = {{"mine.txt", "the archive's"}, {"new/a.txt", "new"}};
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        std::uint64_t limit;
        bool truncate;
        std::string reason;  // found in the last log line, "{zip}" standing for the archive's path
        bool writesFirst;    // files are written (and removed again) before the failure
    };
    // More declared bytes than the temporary folder's file system has free, in entries
    // that each declare just under 4 GiB.
    const std::uint64_t kEntryBytes = 0xfffffffe;
    const std::uint64_t free = fs::space(fs::temp_directory_path()).available;
    std::vector<Entry> huge;
    for (std::uint64_t n = 0; n <= free / kEntryBytes; ++n)
        huge.push_back({"huge" + std::to_string(n) + ".bin", "x", false, false, std::int64_t(kEntryBytes)});
    const std::vector<Case> cases = {
        {"honest bomb", {{"bomb.bin", bomb, false, true}}, kLimit, false,
         "{zip}: its files need 8388624 bytes, more than the limit of 1048576 bytes", false},
        {"lying bomb", {{"bomb.bin", bomb, false, true, 16}}, kLimit, false, "CRC error in bomb.bin", true},
        {"more than the free space", huge, 0, false,
         "{zip}: its files need " + std::to_string(16 + huge.size() * kEntryBytes) + " bytes, more than the ", false},
        {"duplicate", {{"mine.txt", "again"}}, 0, false, "{zip}: it holds the entry mine.txt twice", false},
        {"truncated", {{"big.bin", std::string(50000, 'b'), false, true}}, 0, true, "cannot open the archive {zip}",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string zip = dir / "p.zip";
        std::vector<Entry> entries = first;
        entries.insert(entries.end(), c.entries.begin(), c.entries.end());
        write_zip(zip, entries);
        if (c.truncate) {
            const std::string bytes = file_bytes(zip);
            testsupport::write_bytes(zip, bytes.substr(0, bytes.size() / 2));
        }
        if (c.limit != 0) {
            ASSERT_LT(fs::file_size(zip), 20000u);  // a few kB
        }
        fs::create_directories(dir / "out/keep");
        testsupport::write_bytes(dir / "out/mine.txt", "the user's");
        testsupport::write_bytes(dir / "out/keep/old.txt", "old");

        testsupport::Recorder recorder;
        ExternalUI hub;
        QObject::connect(&hub, SIGNAL(appendShowText(QString)), &recorder, SLOT(appendShowText(QString)));
        EXPECT_EQ(unzip_product(zip, dir / "out/", &hub, "1/1", false, c.limit), -1);
        recorder.flush();
        EXPECT_EQ(entries_below(dir / "out"), (std::vector<std::string>{"keep/", "keep/old.txt", "mine.txt"}));
        EXPECT_EQ(file_bytes(dir / "out/mine.txt"), "the user's");
        ASSERT_FALSE(recorder.calls.empty());
        std::string reason = c.reason;
        if (const size_t at = reason.find("{zip}"); at != std::string::npos) reason.replace(at, 5, zip);
        EXPECT_NE(recorder.calls.back().find(reason), std::string::npos) << recorder.calls.back();
        const bool wrote = std::any_of(recorder.calls.begin(), recorder.calls.end(), [](const std::string& call) {
            return call.find("Decompressing-- ") != std::string::npos;
        });
        EXPECT_EQ(wrote, c.writesFirst);
    }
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

// A product archive unpacks its own SAFE folder and nothing else: entries beside it at the
// archive's top (hidden ones, names of a staging folder's bookkeeping, a name with a line
// end) stay in the archive. An archive whose SAFE folder is hidden or one level down, or
// lacks its manifest, fails naming what it lacks, and writes nothing.
TEST(ZipExtract, ProductArchiveYieldsOnlyItsOwnSafeFolder)
{
    const std::vector<Entry> product = {{kSafe + "/manifest.safe", "<manifest/>"},
                                        {kSafe + "/annotation/s1a-iw1-slc-vv-x-004.xml", "vv annotation"}};
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        bool unpacks;
    };
    std::vector<Entry> beside = product;
    for (const char* name : {".swap", ".swap-done", ".replaced/x", "products/x", "evil\nname/x"})
        beside.push_back({name, "old mywork\nnew mywork\n"});
    beside.push_back({".replaced/" + kSafe + "/manifest.safe", "fake"});
    std::vector<Entry> hidden, nested;
    for (const Entry& e : product) {
        hidden.push_back({"." + e.name, e.data});
        nested.push_back({"outer/" + e.name, e.data});
    }
    const Case cases[] = {
        {"entries beside the SAFE folder", beside, true},
        {"the SAFE folder hidden", hidden, false},
        {"the SAFE folder one level down", nested, false},
        {"no manifest", {product[1]}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_zip(dir / "p.zip", c.entries);
        fs::create_directory(dir / "out");
        testsupport::Recorder recorder;
        ExternalUI hub;
        QObject::connect(&hub, SIGNAL(appendShowText(QString)), &recorder, SLOT(appendShowText(QString)));
        const int rc = unzip_product(dir / "p.zip", dir / "out/", &hub, "1/1", false, 0, {}, kSafe);
        recorder.flush();
        if (c.unpacks) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(files_below(dir / "out"), (std::vector<std::string>{
                                                    kSafe + "/annotation/s1a-iw1-slc-vv-x-004.xml",
                                                    kSafe + "/manifest.safe"}));
        } else {
            EXPECT_EQ(rc, -1);
            EXPECT_TRUE(fs::is_empty(dir / "out"));
            ASSERT_FALSE(recorder.calls.empty());
            EXPECT_NE(recorder.calls.back().find("cannot unpack " + (dir / "p.zip") + ": it holds no " + kSafe +
                                                 "/manifest.safe"),
                      std::string::npos)
                << recorder.calls.back();
        }
    }
}

// An extraction over files that are there already, failing at any rename of its commit
// (an I/O error): every file there before keeps its content, the new files are gone, and
// nothing else is left. Without a failure every file is replaced.
TEST(ZipExtract, CommitFailingOverAProductPutsItsFilesBack)
{
    const std::vector<std::string> names = {kSafe + "/manifest.safe", kSafe + "/annotation/a.xml",
                                            kSafe + "/annotation/b.xml", kSafe + "/measurement/c.tiff"};
    const int files = static_cast<int>(names.size()) + 1;  // renames of the commit
    for (int failing = 1; failing <= files + 1; ++failing) {
        SCOPED_TRACE("failing at rename " + std::to_string(failing));
        TempDir dir;
        std::vector<Entry> entries;
        for (const std::string& n : names) entries.push_back({n, "new " + n});
        entries.push_back({kSafe + "/annotation/new.xml", "only in the archive"});
        write_zip(dir / "p.zip", entries);
        // The product as an earlier run left it: every file but the new one, and one of the
        // user's own.
        for (const std::string& n : names) {
            fs::create_directories(fs::path(dir / ("out/" + n)).parent_path());
            testsupport::write_bytes(dir / ("out/" + n), "old " + n);
        }
        testsupport::write_bytes(dir / ("out/" + kSafe + "/notes.txt"), "mine");
        testsupport::arm_rename_fault(failing, testsupport::RenameFault::Fail, "/.unzip-");
        const int rc = unzip_product(dir / "p.zip", dir / "out/", nullptr, "1/1", false, 0, {}, kSafe);
        const int renames = testsupport::disarm_rename_fault();
        const bool fails = failing <= files;
        if (!fails) {
            EXPECT_EQ(renames, files);
        }
        EXPECT_EQ(rc, fails ? -1 : 0);
        std::vector<std::string> expected = names;
        expected.push_back(kSafe + "/notes.txt");
        if (!fails) expected.push_back(kSafe + "/annotation/new.xml");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(files_below(dir / "out"), expected);
        for (const std::string& n : names) EXPECT_EQ(file_bytes(dir / ("out/" + n)), (fails ? "old " : "new ") + n);
        EXPECT_EQ(file_bytes(dir / ("out/" + kSafe + "/notes.txt")), "mine");
    }
    // The new files are not known to be on the disk (the sync fails): the files they
    // replaced are put back rather than dropped.
    TempDir dir;
    write_zip(dir / "p.zip", {{names[1], "new"}});
    fs::create_directories(fs::path(dir / ("out/" + names[1])).parent_path());
    testsupport::write_bytes(dir / ("out/" + names[1]), "old");
    testsupport::arm_file_fault(testsupport::kSyncCall, 1, testsupport::RenameFault::Fail, dir / "out/");
    EXPECT_EQ(unzip_product(dir / "p.zip", dir / "out/", nullptr, "1/1"), -1);
    EXPECT_EQ(testsupport::disarm_file_fault(), 1);
    EXPECT_EQ(file_bytes(dir / ("out/" + names[1])), "old");
    EXPECT_EQ(files_below(dir / "out"), std::vector<std::string>{names[1]});
}

// Unpacks with files limited to `bytes`: a write beyond ends the process (SIGXFSZ).
void unzip_with_file_size_limit(const std::string& zip, const std::string& target, rlim_t bytes)
{
    const rlimit limit{bytes, bytes};
    setrlimit(RLIMIT_FSIZE, &limit);
    unzip_product(zip, target, nullptr, "");
    std::_Exit(0);
}

// An extraction whose process ends abruptly while it writes (here the file size limit
// kills it, as abruptly as kill -9) leaves its temporaries in the product's folders; the
// next extraction of the archive removes them before it writes and leaves none of its
// own. A temporary of a process that runs and may still be writing it (one that started
// before the file was last written: here process 1) is left alone.
TEST(ZipExtractDeathTest, InterruptedExtractionLeavesNothingThatALaterOneKeeps)
{
    TempDir dir;
    const std::string zip = dir / "product.zip";
    const std::string tiff = kSafe + "/measurement/s1a-iw1-slc-vv-20200511t135117-001.tiff";
    write_zip(zip, {{kSafe + "/manifest.safe", "<manifest/>"}, {tiff, std::string(1 << 20, 'm')}});
    const std::string target = dir / "target/";
    fs::create_directory(target);
    EXPECT_EXIT(unzip_with_file_size_limit(zip, target, 64 << 10), ::testing::KilledBySignal(SIGXFSZ), "");
    const std::vector<std::string> left = files_below(target);
    ASSERT_EQ(left.size(), 2u);
    for (const std::string& name : left)
        EXPECT_TRUE(std::regex_match(name, std::regex(kSafe + "/(measurement/)?\\.unzip-[0-9]+-[0-9]+\\.part")))
            << name;

    const std::string running = kSafe + "/measurement/.unzip-1-0.part";
    testsupport::write_bytes(target + running, "in use");
    ASSERT_EQ(unzip_product(zip, target, nullptr, ""), 0);
    EXPECT_EQ(files_below(target), (std::vector<std::string>{kSafe + "/manifest.safe", running, tiff}));
    EXPECT_EQ(file_bytes(target + tiff), std::string(1 << 20, 'm'));
}

namespace {

// A process id that no process holds any more: a child that has ended and been reaped.
long ended_process_id()
{
    const pid_t child = fork();
    if (child == 0) std::_Exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return static_cast<long>(child);
}

} // namespace

// The sweep of stale temporaries stays in the real folders of the target and comes
// after the checks that refuse an archive. A product folder that is a link to another
// folder, or a link inside it on the way to an entry, refuses the archive as before and
// nothing is swept; a target that is itself a link, or a link below the product folder
// that no entry passes, is not followed. The temporaries of an ended process in the
// folder a link leads to, and below it, stay; one in a real folder of the target goes
// only when the archive is unpacked.
TEST(ZipExtract, StaleTemporarySweepNeverFollowsALink)
{
    const long ended = ended_process_id();
    const std::string tmpA = ".unzip-" + std::to_string(ended) + "-0.part";
    const std::string tmpB = ".unzip-" + std::to_string(ended) + "-1.part";
    const std::string measurement = kSafe + "/measurement";
    struct Case {
        const char* what;
        std::string link;   // relative to the test folder, leading to "outside"
        std::string entry;  // the archive's one file
        int result;
        std::string reason;  // in the last log line when refused, below the test folder
        std::string real;    // a real folder of the target holding a stale temporary, or empty
    };
    const Case cases[] = {
        {"product folder a link", "target/" + kSafe, kSafe + "/manifest.safe", -1,
         "/target/" + kSafe + " is not a folder", "target"},
        {"a link on the way inside the product folder", "target/" + measurement, measurement + "/x.tiff", -1,
         "/target/" + measurement + " is not a folder", "target/" + kSafe},
        {"target a link", "target", kSafe + "/manifest.safe", 0, "", ""},
        {"a link below the product folder that no entry passes", "target/" + measurement, kSafe + "/manifest.safe", 0,
         "", "target/" + kSafe},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        fs::create_directories(dir / "outside/deeper");
        testsupport::write_bytes(dir / ("outside/" + tmpA), "a");
        testsupport::write_bytes(dir / ("outside/deeper/" + tmpB), "b");
        // The temporaries are those of an ended process: a sweep in their folder takes them.
        ASSERT_TRUE(temporary_writer_gone(dir / ("outside/" + tmpA), ended));
        fs::create_directories(dir / fs::path(c.link).parent_path().string());
        fs::create_directory_symlink(dir / "outside", dir / c.link);
        if (!c.real.empty()) {
            fs::create_directories(dir / c.real);
            testsupport::write_bytes(dir / (c.real + "/" + tmpA), "stale");
        }
        const std::string zip = dir / "p.zip";
        write_zip(zip, {{c.entry, "bytes"}});

        testsupport::Recorder recorder;
        ExternalUI hub;
        QObject::connect(&hub, SIGNAL(appendShowText(QString)), &recorder, SLOT(appendShowText(QString)));
        EXPECT_EQ(unzip_product(zip, dir / "target/", &hub, ""), c.result);
        recorder.flush();
        EXPECT_EQ(file_bytes(dir / ("outside/" + tmpA)), "a");
        EXPECT_EQ(file_bytes(dir / ("outside/deeper/" + tmpB)), "b");
        if (!c.real.empty()) {
            EXPECT_EQ(fs::exists(dir / (c.real + "/" + tmpA)), c.result != 0);
        }
        if (c.result != 0) {
            ASSERT_FALSE(recorder.calls.empty());
            EXPECT_NE(recorder.calls.back().find(dir.path() + c.reason), std::string::npos) << recorder.calls.back();
            EXPECT_FALSE(fs::exists(dir / ("outside/" + fs::path(c.entry).filename().string())));
        } else {
            EXPECT_EQ(file_bytes(dir / ("target/" + c.entry)), "bytes");
        }
    }
}
