// Products written under temporary names appear all together or not at all.
#include "foundation/pending_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "foundation/files.h"
#include "foundation/proc_error.h"
#include "test_support.h"

namespace {

void write_text(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

std::string read_text(const std::string& path)
{
    std::ifstream f(path);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(PendingFiles, CommitRenamesEveryFileAndAnAbandonedSetLeavesNothing)
{
    testsupport::TempDir dir;
    {
        PendingFiles files;
        const std::string a = files.add(dir / "a.tif"), b = files.add(dir / "b.dat");
        EXPECT_EQ(a, dir / "a.tif.part");
        write_text(a, "first");
        write_text(b, "second");
        EXPECT_FALSE(file_exists(dir / "a.tif"));
        files.commit();
    }
    EXPECT_EQ(read_text(dir / "a.tif"), "first");
    EXPECT_EQ(read_text(dir / "b.dat"), "second");
    EXPECT_FALSE(file_exists(dir / "a.tif.part"));

    {
        PendingFiles files;
        write_text(files.add(dir / "c.tif"), "half");
        // No commit: a failure before the end of the product.
    }
    EXPECT_FALSE(file_exists(dir / "c.tif"));
    EXPECT_FALSE(file_exists(dir / "c.tif.part"));
}

TEST(PendingFiles, ReplacedFilesAreReleased)
{
    // A commit over earlier files holds them open through the renames and closes them
    // beside the caller: none stays open for long, and the new contents are in place.
    testsupport::TempDir dir;
    const auto openFiles = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator{});
    };
    write_text(dir / "a.tif", "old a");
    write_text(dir / "b.dat", "old b");
    const auto before = openFiles();
    {
        PendingFiles files;
        write_text(files.add(dir / "a.tif"), "new a");
        write_text(files.add(dir / "b.dat"), "new b");
        write_text(files.add(dir / "c.dat"), "new c");
        files.commit();
    }
    EXPECT_EQ(read_text(dir / "a.tif"), "new a");
    EXPECT_EQ(read_text(dir / "b.dat"), "new b");
    EXPECT_EQ(read_text(dir / "c.dat"), "new c");
    for (int wait = 0; wait < 500 && openFiles() > before; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(openFiles(), before);
}

TEST(PendingFiles, AFailedRenameRemovesTheFilesAlreadyRenamed)
{
    testsupport::TempDir dir;
    {
        PendingFiles files;
        write_text(files.add(dir / "x.tif"), "x");
        write_text(files.add(dir / "y.tif"), "y");
        files.add(dir / "z.tif"); // never written: its rename fails
        EXPECT_EQ(testsupport::error_text([&] { files.commit(); }),
                  "can not rename " + dir / "z.tif.part" + " to " + dir / "z.tif" + " \n");
    }
    for (const char* name : {"x.tif", "y.tif", "x.tif.part", "y.tif.part"})
        EXPECT_FALSE(file_exists(dir / name)) << name;
}

} // namespace
