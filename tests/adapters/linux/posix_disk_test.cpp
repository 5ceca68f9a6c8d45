// The device disk's files on Linux, on an emulated drive.
#include "posix_disk.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <future>

#include "support/held_step.h"
#include "support/temp_drives.h"
#include "support/tmpfs_mount.h"

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using test::ReadHostFile;
using test::TempDrives;
using test::WriteHostFile;

std::string ReadAll(DiskFile& file) {
    std::array<char, 64> buffer{};
    const std::int64_t n = file.Read(buffer);
    return n < 0 ? "<error>" : std::string(buffer.data(), static_cast<std::size_t>(n));
}

TEST(PosixDisk, OpenModes) {
    TempDrives drives;
    const fs::path root = drives.Add('E');
    DiskPort& disk = drives.disk;

    EXPECT_EQ(disk.Open("E:/a.bin", OpenMode::kRead), nullptr);
    EXPECT_EQ(disk.Open("E:/a.bin", OpenMode::kExistingWrite), nullptr) << "never creates";
    EXPECT_FALSE(fs::exists(root / "a.bin"));

    auto created = disk.Open("E:/a.bin", OpenMode::kCreate);
    ASSERT_NE(created, nullptr);
    ASSERT_TRUE(WriteDurablyAndClose(*created, std::string_view("0123456789")));
    EXPECT_EQ(ReadHostFile(root / "a.bin"), "0123456789");

    auto truncated = disk.Open("E:/a.bin", OpenMode::kCreate);
    ASSERT_NE(truncated, nullptr);
    ASSERT_TRUE(WriteDurablyAndClose(*truncated, std::string_view("xy")));
    EXPECT_EQ(ReadHostFile(root / "a.bin"), "xy");

    WriteHostFile(root / "s.bin", "SN:ABCD1234\r\n");
    auto reader = disk.Open("e:/s.bin", OpenMode::kRead);
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(reader->Seek(3));
    std::array<char, 8> tail{};
    EXPECT_EQ(reader->Read(tail), 8);
    EXPECT_EQ(std::string(tail.data(), 8), "ABCD1234");
    EXPECT_TRUE(reader->Close());

    auto existing = disk.Open("E:/s.bin", OpenMode::kExistingWrite);
    ASSERT_NE(existing, nullptr);
    EXPECT_EQ(ReadAll(*existing), "SN:ABCD1234\r\n");
}

TEST(PosixDisk, ExistsAndCreateDirectory) {
    TempDrives drives;
    const fs::path root = drives.Add('E');
    DiskPort& disk = drives.disk;
    EXPECT_TRUE(disk.PathFileExists("E:"));
    EXPECT_FALSE(disk.PathFileExists("F:"));
    EXPECT_FALSE(disk.PathFileExists("E:/md5"));
    EXPECT_TRUE(disk.CreateDirectory("E:/md5"));
    EXPECT_TRUE(fs::is_directory(root / "md5"));
    EXPECT_TRUE(disk.PathFileExists("E:/md5"));
    EXPECT_FALSE(disk.CreateDirectory("E:/md5")) << "already there";
    EXPECT_FALSE(disk.CreateDirectory("E:/g_code/sub")) << "no parent";
    EXPECT_EQ(disk.Open("E:/md5", OpenMode::kExistingWrite), nullptr) << "a folder is no file";
    EXPECT_EQ(disk.Open("E:/md5", OpenMode::kRead), nullptr);
}

TEST(PosixDisk, NothingOutsideTheDriveIsReachable) {
    TempDrives drives;
    const fs::path root = drives.Add('E');
    const fs::path outside = drives.Base() / "outside";
    fs::create_directories(outside);
    WriteHostFile(outside / "secret", "secret");
    fs::create_directory_symlink(outside, root / "link");
    fs::create_symlink(outside / "secret", root / "file-link");
    DiskPort& disk = drives.disk;

    EXPECT_FALSE(disk.PathFileExists("E:/../outside/secret"));
    EXPECT_EQ(disk.Open("E:/link/secret", OpenMode::kRead), nullptr);
    EXPECT_EQ(disk.Open("E:/link/new", OpenMode::kCreate), nullptr);
    EXPECT_EQ(disk.Open("E:/file-link", OpenMode::kCreate), nullptr);
    EXPECT_EQ(disk.Open("E:/file-link", OpenMode::kRead), nullptr);
    EXPECT_FALSE(disk.CreateDirectory("E:/link/made"));
    EXPECT_EQ(disk.Open("E:/a\\..\\..\\outside\\secret", OpenMode::kRead), nullptr);

    EXPECT_EQ(ReadHostFile(outside / "secret"), "secret");
    EXPECT_FALSE(fs::exists(outside / "new"));
    EXPECT_FALSE(fs::exists(outside / "made"));
}

// Runs `open` on a thread of its own and waits a few seconds at most; a FIFO
// that blocks the opening is then given a writer so the thread can end.
template <typename Open>
bool OpensWithoutBlocking(const fs::path& fifo, Open open) {
    std::future<void> done = std::async(std::launch::async, open);
    if (done.wait_for(std::chrono::seconds(3)) == std::future_status::ready) return true;
    const int unblock = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    done.wait();
    ::close(unblock);
    return false;
}

// A Linux-formatted stick may carry anything: a FIFO in place of a file would
// freeze the window at start-up if opening it waited for a writer.
TEST(PosixDisk, OpensNothingButRegularFilesAndNeverBlocks) {
    TempDrives drives;
    const fs::path root = drives.Add('E');
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
    fs::create_directories(root / "folder");
    DiskPort& disk = drives.disk;
    for (OpenMode mode : {OpenMode::kRead, OpenMode::kCreate, OpenMode::kExistingWrite}) {
        SCOPED_TRACE(static_cast<int>(mode));
        std::unique_ptr<DiskFile> opened;
        EXPECT_TRUE(OpensWithoutBlocking(root / "fifo", [&] { opened = disk.Open("E:/fifo", mode); }));
        EXPECT_EQ(opened, nullptr);
        EXPECT_EQ(disk.Open("E:/folder", mode), nullptr);
    }
    EXPECT_TRUE(disk.PathFileExists("E:/fifo")) << "it is there, just no file to open";
    struct stat st;
    ASSERT_EQ(::lstat((root / "fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "not replaced by a created file";
}

TEST(PosixDisk, RenameReplacesInOneFolderOnly) {
    TempDrives drives;
    const fs::path root = drives.Add('E');
    DiskPort& disk = drives.disk;
    WriteHostFile(root / "d" / "new.tmp", "new");
    WriteHostFile(root / "d" / "a.bin", "old");
    WriteHostFile(root / "other" / "x.tmp", "x");
    fs::create_directories(root / "d" / "folder");

    EXPECT_TRUE(disk.RenameFile("E:/d/new.tmp", "E:/d/a.bin"));
    EXPECT_EQ(ReadHostFile(root / "d" / "a.bin"), "new");
    EXPECT_FALSE(fs::exists(root / "d" / "new.tmp"));

    EXPECT_FALSE(disk.RenameFile("E:/other/x.tmp", "E:/d/x.bin")) << "another folder";
    EXPECT_FALSE(disk.RenameFile("E:/d/a.bin", "E:/d/folder")) << "a folder is not replaced";
    EXPECT_FALSE(disk.RenameFile("E:/d/folder", "E:/d/moved")) << "only files are renamed";
    EXPECT_FALSE(disk.RenameFile("E:/d/missing", "E:/d/a.bin"));
    EXPECT_EQ(ReadHostFile(root / "d" / "a.bin"), "new");

    EXPECT_TRUE(disk.RemoveFile("E:/other/x.tmp"));
    EXPECT_FALSE(fs::exists(root / "other" / "x.tmp"));
    EXPECT_FALSE(disk.RemoveFile("E:/other/x.tmp"));
    EXPECT_FALSE(disk.RemoveFile("E:/d/folder")) << "folders are not removed";
    EXPECT_TRUE(fs::is_directory(root / "d" / "folder"));
}

// The drive's letter given to another volume, or the same volume brought back
// as a new mount: a pinned view reaches neither.
TEST(PosixDisk, PinnedViewReachesOnlyItsVolume) {
    TempDrives drives;
    const fs::path first = drives.Add('E');
    const fs::path second = drives.Base() / "second";
    fs::create_directories(second);
    WriteHostFile(first / "a.bin", "first");
    WriteHostFile(second / "a.bin", "second");
    drives.Add('F');
    const std::unique_ptr<DiskPort> pinned = drives.disk.PinVolume('e');
    ASSERT_NE(pinned, nullptr);

    EXPECT_TRUE(pinned->PathFileExists("E:/a.bin"));
    EXPECT_TRUE(pinned->PathFileExists("e:"));
    EXPECT_FALSE(pinned->PathFileExists("F:")) << "a pinned view serves its own drive only";

    fs::remove(drives.TableFolder() / "e:");
    EXPECT_FALSE(pinned->PathFileExists("E:")) << "pulled out";
    drives.Link('E', second);
    EXPECT_TRUE(drives.disk.PathFileExists("E:/a.bin")) << "the plain disk follows the letter";
    EXPECT_FALSE(pinned->PathFileExists("E:"));
    EXPECT_FALSE(pinned->PathFileExists("E:/a.bin"));
    EXPECT_FALSE(pinned->CreateDirectory("E:/made"));
    EXPECT_EQ(pinned->Open("E:/a.bin", OpenMode::kCreate), nullptr);
    EXPECT_EQ(pinned->Open("E:/a.bin", OpenMode::kRead), nullptr);
    EXPECT_FALSE(pinned->RemoveFile("E:/a.bin"));
    EXPECT_EQ(ReadHostFile(second / "a.bin"), "second");
    EXPECT_EQ(test::HostTree(second).size(), 1u);

    fs::remove(drives.TableFolder() / "e:");
    drives.Link('E', first);
    EXPECT_TRUE(pinned->PathFileExists("E:/a.bin")) << "its own volume again";

    const std::unique_ptr<DiskPort> nowhere = drives.disk.PinVolume('Q');
    ASSERT_NE(nowhere, nullptr);
    EXPECT_FALSE(nowhere->PathFileExists("Q:"));
}

// A pinned view keeps open the folder it last worked in. When that folder is
// moved away and a link leading out of the drive takes its name, nothing the
// view does under that name reaches what the link leads to.
TEST(PosixDisk, PinnedViewNeverGoesThroughALinkThatTookAFoldersName) {
    TempDrives drives;
    const fs::path root = drives.Add('E');
    const fs::path outside = drives.Base() / "outside";
    WriteHostFile(root / "sub" / "a.bin", "a");
    WriteHostFile(outside / "a.bin", "outside");
    const std::unique_ptr<DiskPort> pinned = drives.disk.PinVolume('E');
    ASSERT_NE(pinned->Open("E:/sub/a.bin", OpenMode::kRead), nullptr);

    fs::rename(root / "sub", root / "moved");
    fs::create_directory_symlink(outside, root / "sub");
    if (const std::unique_ptr<DiskFile> file = pinned->Open("E:/sub/a.bin", OpenMode::kRead)) {
        EXPECT_EQ(ReadAll(*file), "a") << "read from the volume, if at all";
    }
    pinned->Open("E:/sub/new.bin", OpenMode::kCreate);
    pinned->Open("E:/sub/a.bin", OpenMode::kCreate);
    pinned->CreateDirectory("E:/sub/made");
    pinned->RenameFile("E:/sub/a.bin", "E:/sub/b.bin");
    pinned->RemoveFile("E:/sub/a.bin");
    EXPECT_EQ(test::HostTree(outside), (std::map<std::string, std::string>{{"a.bin", "outside"}}));
}

// A real mount: after the volume is unmounted and another mounted on the same
// folder, the folder's path and inode, even the device number and the mount
// id (freed and handed out again), may be the same; the mount is not.
TEST(PosixDisk, PinnedViewTellsANewMountOnTheSameFolder) {
    TempDrives drives;
    const fs::path mountPoint = drives.Base() / "mnt";
    auto first = std::make_unique<test::Tmpfs>(mountPoint, "size=64k");
    SKIP_UNLESS_MOUNTED(*first);
    drives.Link('E', mountPoint);
    const std::unique_ptr<DiskPort> pinned = drives.disk.PinVolume('E');
    ASSERT_TRUE(pinned->PathFileExists("E:"));

    ASSERT_TRUE(first->Detach());
    test::Tmpfs second(mountPoint, "size=64k");
    ASSERT_TRUE(second.mounted());
    EXPECT_FALSE(pinned->PathFileExists("E:"));
    EXPECT_EQ(pinned->Open("E:/a.bin", OpenMode::kCreate), nullptr);
    EXPECT_TRUE(test::HostTree(mountPoint).empty());
}

bool SetReadOnly(const fs::path& mountPoint, bool on) {
    return ::mount(nullptr, mountPoint.c_str(), nullptr, MS_REMOUNT | MS_BIND | (on ? MS_RDONLY : 0), nullptr) == 0;
}

// A large written file starts its write-out on a thread that holds it open
// for a while, for reading only: it never keeps the volume from being made
// read-only, and a flush, or the view going, waits until it is closed, so
// that the eject that follows an update can unmount the volume.
TEST(PosixDisk, NoWrittenFileKeepsTheVolumeFromBeingUnmounted) {
    const std::string large(WriteOut::kHandedOver, 'L');
    for (const bool flush : {true, false}) {
        SCOPED_TRACE(flush ? "flushed" : "its pinned view gone");
        TempDrives drives;
        const fs::path mountPoint = drives.Base() / "mnt";
        test::Tmpfs volume(mountPoint, "size=8m");
        SKIP_UNLESS_MOUNTED(volume);
        drives.Link('E', mountPoint);
        test::HeldStep step;
        PosixDisk disk(drives.table, step.Step());
        std::unique_ptr<DiskPort> pinned = disk.PinVolume('E');
        const auto write = [&](const char* path, std::string_view content) {
            const std::unique_ptr<DiskFile> file = pinned->Open(path, OpenMode::kCreate);
            ASSERT_NE(file, nullptr);
            ASSERT_TRUE(file->Write(content));
            ASSERT_TRUE(file->Close());
        };
        write("E:/a.bin", large);
        step.WaitEntered();  // a.bin is in the thread's hands
        write("E:/b.bin", "small: started where written");
        write("E:/c.bin", large);  // waits
        EXPECT_TRUE(SetReadOnly(mountPoint, true)) << std::strerror(errno);
        ASSERT_TRUE(SetReadOnly(mountPoint, false)) << std::strerror(errno);

        std::future<bool> done = std::async(std::launch::async, [&] {
            if (flush) return pinned->FlushVolume("E:");
            pinned.reset();
            return true;
        });
        // Not a measure of time: it may not end while a.bin is held open,
        // however long one waits here.
        EXPECT_EQ(done.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
        step.Release();
        EXPECT_TRUE(done.get());
        pinned.reset();  // the pinned root goes with it
        EXPECT_TRUE(volume.Unmount()) << std::strerror(errno);
    }
}
}  // namespace
}  // namespace tavrix
