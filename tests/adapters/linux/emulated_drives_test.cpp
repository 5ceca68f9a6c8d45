/*
 * Exercises EmulatedDrives, the drive table read from a folder. In that folder, entries named as a
 * letter and a colon, in either case, are drive roots, either folders or links. Side files beside
 * them, such as "e:.label", "e:.size" and "e:.type", hold data for each drive. The tests cover
 * which entries count as drives and what the side files yield, and a link whose target is gone.
 * They also cover a watch that reports entries coming and going, even after its table is
 * destroyed. Finally they cover ejecting, which removes a link, or moves a folder aside to a
 * numbered ".ejected" name.
 */
#include "emulated_drives.h"

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "support/notice_recorder.h"
#include "support/temp_drives.h"

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using test::NoticeRecorder;
using test::ReadHostFile;
using test::TempDrives;
using test::TempFolder;
using test::WriteHostFile;

TEST(EmulatedDrives, EntriesAndSideFiles) {
    TempDrives drives;
    const fs::path e = drives.Add('E');
    drives.Add('D');
    // G: is an upper-case plain folder and still counts as a drive, while "notes.txt" and the
    // two-letter "ab:" do not.
    fs::create_directories(drives.TableFolder() / "G:");  // a plain folder, upper case
    WriteHostFile(drives.TableFolder() / "notes.txt", "not a drive");
    fs::create_directories(drives.TableFolder() / "ab:");
    WriteHostFile(drives.TableFolder() / "e:.label", "DRAVOLIN\n");
    // This size needs more than 32 bits, so it checks that the value is read without being cut
    // short.
    WriteHostFile(drives.TableFolder() / "e:.size", "15999999999");
    WriteHostFile(drives.TableFolder() / "d:.type", "fixed");
    WriteHostFile(drives.TableFolder() / "G:.size", "lots");  // side files follow the entry's name
    DriveTable& table = drives.table;

    EXPECT_EQ(table.Letters(), (std::vector<char>{'D', 'E', 'G'}));
    EXPECT_TRUE(fs::equivalent(table.RootFolder('e').value(), e));
    EXPECT_TRUE(fs::equivalent(table.RootFolder('G').value(), drives.TableFolder() / "G:"));
    EXPECT_FALSE(table.RootFolder('F').has_value());

    // E: has no type file and reads as removable, D:'s "fixed" side file makes it fixed, and a
    // letter with no entry has no root directory.
    EXPECT_EQ(table.Type('E'), DriveType::kRemovable);
    EXPECT_EQ(table.Type('D'), DriveType::kFixed);
    EXPECT_EQ(table.Type('F'), DriveType::kNoRootDir);

    // The label loses its trailing newline. A drive with no label file gives an empty label, and a
    // missing drive gives no value at all.
    EXPECT_EQ(table.Label('E'), "DRAVOLIN");
    EXPECT_EQ(table.Label('D'), "");
    EXPECT_FALSE(table.Label('F').has_value());

    EXPECT_EQ(table.TotalBytes('E'), 15999999999u);
    EXPECT_GT(table.TotalBytes('D').value_or(0), 0u) << "the size of the file system holding it";
    EXPECT_FALSE(table.TotalBytes('G').has_value()) << "an unreadable size fails the query";

    // SetLabel keeps trailing spaces and writes the label back to the side file with a newline,
    // creating that file if needed. On a missing drive it fails.
    EXPECT_TRUE(table.SetLabel('D', "Dravolin   "));
    EXPECT_EQ(table.Label('D'), "Dravolin   ");
    EXPECT_EQ(ReadHostFile(drives.TableFolder() / "d:.label"), "Dravolin   \n");
    EXPECT_FALSE(table.SetLabel('F', "x"));
}

TEST(EmulatedDrives, DanglingEntryHasNoRoot) {
    TempDrives drives;
    const fs::path gone = drives.Base() / "gone";
    fs::create_directories(gone);
    drives.Link('H', gone);
    fs::remove(gone);
    // A link whose target was removed is still an entry, but it has no root, reads as having no
    // root directory, and has no size.
    EXPECT_FALSE(drives.table.RootFolder('H').has_value());
    EXPECT_EQ(drives.table.Type('H'), DriveType::kNoRootDir);
    EXPECT_FALSE(drives.table.TotalBytes('H').has_value());
}

TEST(EmulatedDrives, WatchReportsEntriesComingAndGoing) {
    TempDrives drives;
    drives.Add('D');
    NoticeRecorder recorder;
    std::unique_ptr<DriveWatch> watch = drives.table.Watch(recorder.Callback());
    ASSERT_NE(watch, nullptr);

    drives.Add('E');
    ASSERT_TRUE(recorder.WaitFor('E', true));
    fs::remove(drives.TableFolder() / "e:");
    ASSERT_TRUE(recorder.WaitFor('E', false));
    // G: is created after the side file, so waiting for G: gives any notice for the side file time
    // to arrive before the count below.
    WriteHostFile(drives.TableFolder() / "d:.label", "side files are no drives");
    fs::create_directory(drives.TableFolder() / "G:");
    ASSERT_TRUE(recorder.WaitFor('G', true));
    // The watch is dropped before the notices are read, so no further notice can join the list
    // while it is checked.
    watch.reset();

    const std::vector<VolumeNotice> notices = recorder.Taken();
    ASSERT_EQ(notices.size(), 3u) << "nothing for D: (there from the start) nor for the side file";
    EXPECT_EQ(notices[0].unitMask, 1u << 4);
    EXPECT_TRUE(notices[0].arrival);
    EXPECT_EQ(notices[1].unitMask, 1u << 4);
    EXPECT_FALSE(notices[1].arrival);
    EXPECT_EQ(notices[2].unitMask, 1u << 6);
    EXPECT_TRUE(notices[2].arrival);
}

// The watch is taken inside a block that destroys the table, and it must keep reporting
// afterwards; the lower-case entry "k:" is reported as K.
TEST(EmulatedDrives, WatchOutlivesTheTable) {
    TempFolder folder;
    NoticeRecorder recorder;
    std::unique_ptr<DriveWatch> watch;
    {
        EmulatedDrives table(folder.path());
        watch = table.Watch(recorder.Callback());
        ASSERT_NE(watch, nullptr);
    }
    fs::create_directory(folder.path() / "k:");
    EXPECT_TRUE(recorder.WaitFor('K', true));
}

// Ejecting a linked drive removes only the link. Lock, Dismount and AllowRemoval all succeed
// first, and the watch sees the letter leave.
TEST(EmulatedDrives, EjectUnplugsALinkedDrive) {
    TempDrives drives;
    const fs::path root = drives.Add('E');
    WriteHostFile(root / "Resource" / "snlog.bin", "log");
    WriteHostFile(drives.TableFolder() / "e:.label", "DRAVOLIN\n");
    NoticeRecorder recorder;
    std::unique_ptr<DriveWatch> watch = drives.table.Watch(recorder.Callback());
    ASSERT_NE(watch, nullptr);

    int error = 0;
    std::unique_ptr<VolumeHandle> volume = drives.table.OpenVolume('e', error);
    ASSERT_NE(volume, nullptr);
    EXPECT_TRUE(volume->Lock());
    EXPECT_TRUE(volume->Dismount());
    EXPECT_TRUE(volume->AllowRemoval());
    ASSERT_TRUE(volume->Eject());
    EXPECT_TRUE(recorder.WaitFor('E', false));
    // symlink_status looks at the link itself, so a link left behind would still count as existing
    // even if its target were gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(drives.TableFolder() / "e:")));
    EXPECT_TRUE(drives.table.Letters().empty());
    EXPECT_EQ(ReadHostFile(root / "Resource" / "snlog.bin"), "log") << "the drive's files stay";
    EXPECT_EQ(ReadHostFile(drives.TableFolder() / "e:.label"), "DRAVOLIN\n") << "side files stay";

    // A second Eject finds no entry and reports ENOENT through LastError, yet Close still
    // succeeds.
    EXPECT_FALSE(volume->Eject()) << "already gone";
    EXPECT_EQ(volume->LastError(), ENOENT);
    EXPECT_TRUE(volume->Close());
}

TEST(EmulatedDrives, EjectedFolderIsPutAsideNeverDeleted) {
    TempDrives drives;
    const fs::path entry = drives.TableFolder() / "g:";
    const char* contents[] = {"first", "second", "third"};
    // Each round writes a fresh g: folder and ejects it. The first folder moved aside takes
    // ".ejected" and later ones add ".2" and ".3", so no earlier contents are overwritten.
    for (const char* content : contents) {
        WriteHostFile(entry / "file.txt", content);
        int error = 0;
        std::unique_ptr<VolumeHandle> volume = drives.table.OpenVolume('G', error);
        ASSERT_NE(volume, nullptr);
        ASSERT_TRUE(volume->Eject()) << std::strerror(volume->LastError());
        EXPECT_FALSE(fs::exists(entry));
    }
    EXPECT_EQ(ReadHostFile(drives.TableFolder() / "g:.ejected" / "file.txt"), "first");
    EXPECT_EQ(ReadHostFile(drives.TableFolder() / "g:.ejected.2" / "file.txt"), "second");
    EXPECT_EQ(ReadHostFile(drives.TableFolder() / "g:.ejected.3" / "file.txt"), "third");
    EXPECT_TRUE(drives.table.Letters().empty());
}

TEST(EmulatedDrives, OpeningAMissingDriveFails) {
    TempDrives drives;
    int error = 0;
    // A missing drive gives no handle and reports ENOENT through the error argument.
    EXPECT_EQ(drives.table.OpenVolume('E', error), nullptr);
    EXPECT_EQ(error, ENOENT);
}

}  // namespace
}  // namespace tavrix
