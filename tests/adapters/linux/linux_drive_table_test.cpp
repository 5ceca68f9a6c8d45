/*
 * Tests the Linux drive table, which gives drive letters to mounted block devices listed in a
 * mountinfo file and sorts them by type with help from a sysfs tree. The first test builds a fake
 * sysfs and mountinfo text under a temporary folder. It then rewrites that text between queries,
 * and the expectations show each query reading the file as it stands. The other tests use the
 * host's own tables with real tmpfs and loop-disk mounts, and they skip when not run as root or
 * when mounting fails. A recorder collects the arrival and departure notices a watch sends, and
 * the last test takes a volume handle through lock, dismount, removal and eject.
 */
#include "linux_drive_table.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "fake_sysfs.h"
#include "udisks_client.h"
#include "loop_disk.h"
#include "support/notice_recorder.h"
#include "volume_label.h"
#include "support/mountinfo_text.h"
#include "support/temp_drives.h"
#include "support/tmpfs_mount.h"
#include "support/proof_skip.h"

namespace tavrix {
namespace {

using test::Tmpfs;

namespace fs = std::filesystem;
using test::FakeSysfs;
using test::NoticeRecorder;
using test::TempFolder;
using test::LoopDisk;
using test::WriteHostFile;

// Walks every current letter and returns the first whose root folder equals the mount point
// exactly, so another spelling of the same folder finds nothing.
std::optional<char> LetterOf(DriveTable& table, const fs::path& mountPoint) {
    for (char letter : table.Letters())
        if (table.RootFolder(letter) == mountPoint) return letter;
    return std::nullopt;
}

TEST(LinuxDriveTable, VolumesOfAMountTable) {
    TempFolder temp;
    FakeSysfs sys(temp.path() / "sys");
    // Each disk gets one partition whose major:minor numbers (8:17 for sdb1, 8:2 for sda2) are the
    // ones the mountinfo lines below refer to.
    sys.AddPartition(sys.AddDisk("pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0", "sdb", 8, 16,
                                 false, "0"),
                     "sdb1", 8, 17);
    sys.AddPartition(sys.AddDisk("pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0", "sda", 8, 0, false, "0"),
                     "sda2", 8, 2);
    // sr0 gets no partition: its mountinfo line names the whole disk as 11:0.
    sys.AddDisk("pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0", "sr0", 11, 0, true, "5");
    const fs::path stick = temp.path() / "stick one";
    fs::create_directories(stick);
    const fs::path mountinfo = temp.path() / "mountinfo";
    // Paths in mountinfo are octal-escaped, so a temporary path with a blank must be written the
    // way the kernel would write it.
    const std::string base = test::MountinfoEscaped(temp.path().string());
    const std::string fixed = "28 1 8:2 / / rw - ext4 /dev/sda2 rw\n";
    const std::string others =
        "41 28 11:0 / " + base + "/cd ro - iso9660 /dev/sr0 ro\n" +
        "42 28 0:50 / " + base + "/share rw - cifs //server/share rw\n" +
        "43 28 0:51 / " + base + "/ram rw - tmpfs tmpfs rw\n" +
        "44 28 7:0 / " + base + "/image rw - ext4 /dev/loop0 rw\n";  // not in this sysfs
    // The stick's line is second, after the root's, which is why it takes D, and the letters here
    // follow line order.
    WriteHostFile(mountinfo, fixed + "40 28 8:17 / " + test::MountinfoEscaped(stick.string()) + " rw - vfat /dev/sdb1 rw\n" + others);
    // The table reads this sysfs root, dev folder and mountinfo file instead of the host's. The
    // dev folder is never created.
    LinuxDriveTable table({sys.Root(), temp.path() / "dev", mountinfo});

    // The share and the RAM disk get no letter: only block devices do.
    EXPECT_EQ(table.Letters(), (std::vector<char>{'C', 'D', 'E', 'F'}));
    // Letters start at C.
    EXPECT_EQ(table.RootFolder('C'), fs::path("/"));
    // A lower-case letter is accepted.
    EXPECT_EQ(table.RootFolder('d'), stick);
    EXPECT_EQ(table.RootFolder('E'), temp.path() / "cd");
    EXPECT_EQ(table.RootFolder('F'), temp.path() / "image");
    EXPECT_FALSE(table.RootFolder('G').has_value());

    // F is known as a volume, but loop0 has no entry in this sysfs, so its type is kUnknown. G has
    // no volume at all and gives kNoRootDir.
    const std::pair<char, DriveType> types[] = {
        {'C', DriveType::kFixed},   {'D', DriveType::kRemovable}, {'E', DriveType::kCdrom},
        {'F', DriveType::kUnknown}, {'G', DriveType::kNoRootDir},
    };
    for (const auto& [letter, type] : types) EXPECT_EQ(table.Type(letter), type) << letter;

    EXPECT_FALSE(table.Label('G').has_value());
    EXPECT_FALSE(table.SetLabel('G', "x"));
    // Nothing is really mounted on the stick folder, so the size is that of the host file system
    // the folder lies on.
    EXPECT_GT(table.TotalBytes('D').value_or(0), 0u) << "the file system holding the folder";
    // The cd folder was never created, so there is nothing to measure.
    EXPECT_FALSE(table.TotalBytes('E').has_value()) << "nothing at the mount point";
    EXPECT_FALSE(table.TotalBytes('G').has_value());

    int error = 0;
    // Failure is reported through the out-parameter as an errno value. It is reset before the next
    // call so that call's result is checked on its own.
    EXPECT_EQ(table.OpenVolume('G', error), nullptr);
    EXPECT_EQ(error, ENOENT);
    error = 0;
    EXPECT_EQ(table.OpenVolume('E', error), nullptr) << "its mount point cannot be opened";
    EXPECT_EQ(error, ENOENT);

    // The stick leaves, another arrives: the stick's letter is handed out again.
    WriteHostFile(mountinfo, fixed + others);
    // The remaining volumes keep their letters. D is left free rather than the later letters
    // moving down.
    EXPECT_EQ(table.Letters(), (std::vector<char>{'C', 'E', 'F'}));
    // A new mount id at a folder that does not exist still gets a letter, and the free D is handed
    // out before any letter past F.
    WriteHostFile(mountinfo, fixed + others + "45 28 8:17 / " + base + "/again rw - vfat /dev/sdb1 rw\n");
    EXPECT_EQ(table.RootFolder('D'), temp.path() / "again");
}

// Only the mount of a block device is a volume: a tmpfs mounted first gets
// neither a letter nor a notice, however many there are.
TEST(LinuxDriveTable, WatchSeesALoopDiskArriveAndLeaveAndNoTmpfs) {
    TempFolder temp;
    LinuxDriveTable table;
    NoticeRecorder recorder;
    // The watch starts before anything is mounted, so both mounts below could be seen as arrivals.
    std::unique_ptr<DriveWatch> watch = table.Watch(recorder.Callback());
    ASSERT_NE(watch, nullptr);

    Tmpfs ram(temp.path() / "ram disk", "size=1m");
    SKIP_UNLESS_MOUNTED(ram);
    // The disk is held in an optional so it can be unmounted in the middle of the test through
    // reset.
    std::optional<LoopDisk> disk;
    disk.emplace(temp.path(), "LOOP");
    SKIP_UNLESS_LOOP_MOUNTED(*disk);
    // The letter is looked up only after the mount, since the table reads the current mount table
    // on each query.
    const std::optional<char> letter = LetterOf(table, disk->at());
    ASSERT_TRUE(letter.has_value()) << "no letter for " << disk->at();
    EXPECT_TRUE(recorder.WaitFor(*letter, true));
    // Notices come from letters: without one, the tmpfs was announced to no one.
    EXPECT_FALSE(LetterOf(table, temp.path() / "ram disk").has_value());
    EXPECT_EQ(table.Type(*letter), DriveType::kFixed) << "a disk image";
    // 4u << 20 is 4 MiB, a lower bound for the usable space of the 8 MiB image.
    EXPECT_GT(table.TotalBytes(*letter).value_or(0), 4u << 20) << "an 8 MiB image, less what ext4 keeps";

    // The destructor lazily unmounts and detaches the loop device, which should produce a
    // departure notice for the same letter.
    disk.reset();
    EXPECT_TRUE(recorder.WaitFor(*letter, false));
    // "loop disk" is LoopDisk's default name, so this is the path the disk was mounted at.
    EXPECT_FALSE(LetterOf(table, temp.path() / "loop disk").has_value());
}

TEST(LinuxDriveTable, WatchOutlivesTheTable) {
    TempFolder temp;
    NoticeRecorder recorder;
    // The temporary table is destroyed at the end of this statement, so everything after it checks
    // a watch whose table is gone.
    std::unique_ptr<DriveWatch> watch = LinuxDriveTable().Watch(recorder.Callback());
    ASSERT_NE(watch, nullptr);
    LoopDisk disk(temp.path(), "LATE");
    SKIP_UNLESS_LOOP_MOUNTED(disk);
    // Which letter is not known without the table; any arrival shows the
    // watch still works (another test's mount would do as well).
    EXPECT_TRUE(recorder.WaitForAny(true));
}

TEST(LinuxDriveTable, LoopDiskIsFixedAndTakesALabel) {
    TempFolder temp;
    // "OLD" is given to mkfs.ext4 as the file system label.
    LoopDisk disk(temp.path(), "OLD");
    SKIP_UNLESS_LOOP_MOUNTED(disk);
    LinuxDriveTable table;
    const std::optional<char> letter = LetterOf(table, disk.at());
    ASSERT_TRUE(letter.has_value());

    EXPECT_EQ(table.Type(*letter), DriveType::kFixed);
    EXPECT_EQ(table.Label(*letter), "OLD");
    // The new label is written to the file system and read back from the mount path, not only from
    // the table.
    ASSERT_TRUE(table.SetLabel(*letter, "Dravolin"));
    EXPECT_EQ(ReadFsLabel(disk.at().string()), "Dravolin");

    int error = 0;
    std::unique_ptr<VolumeHandle> volume = table.OpenVolume(*letter, error);
    ASSERT_NE(volume, nullptr) << std::strerror(error);
    WriteHostFile(disk.at() / "data.bin", "x");
    // The lock is taken on the handle before the open file below tries to keep the volume busy.
    EXPECT_TRUE(volume->Lock());
    {
        FILE* open = std::fopen((disk.at() / "data.bin").c_str(), "r");
        ASSERT_NE(open, nullptr);
        // An open file keeps the unmount from succeeding, and the handle reports EBUSY.
        EXPECT_FALSE(volume->Dismount()) << "a file is open on it";
        EXPECT_EQ(volume->LastError(), EBUSY);
        std::fclose(open);
    }
    // Once the file is closed the dismount succeeds, and the table no longer lists the mount.
    EXPECT_TRUE(volume->Dismount()) << std::strerror(volume->LastError());
    EXPECT_FALSE(LetterOf(table, disk.at()).has_value());
    EXPECT_TRUE(volume->AllowRemoval()) << "a loop device takes no SCSI commands: nothing to allow";
    // The loop device's sysfs backing_file entry exists only while an image is attached, so its
    // absence shows the detach.
    const fs::path backing = fs::path("/sys/block") / fs::path(disk.device()).filename() / "loop" / "backing_file";
    // Eject needs udisks2: each branch expects the outcome for one case.
    if (Udisks::Connect()) {
        EXPECT_TRUE(volume->Eject()) << "udisks2 detaches the image";
        EXPECT_FALSE(fs::exists(backing)) << disk.device() << " still holds the image";
    } else {
        EXPECT_FALSE(volume->Eject()) << "without udisks2 it cannot be ejected";
        EXPECT_NE(volume->LastError(), 0);
    }
    EXPECT_TRUE(volume->Close());
}

}  // namespace
}  // namespace tavrix
