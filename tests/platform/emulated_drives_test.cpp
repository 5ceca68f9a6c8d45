/*
 * Checks the Linux drive table built in a temporary folder. Each entry named by one letter and a
 * colon is a drive, followed to its root. Files beside the entry, named after it plus .label,
 * .size or .type, give that drive's label, size and type.
 */
#include "platform/linux/emulated_drives.h"

#include <gtest/gtest.h>

#include "support/temp_drives.h"

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using test::ReadHostFile;
using test::TempDrives;
using test::WriteHostFile;

TEST(EmulatedDrives, EntriesAndSideFiles) {
    TempDrives drives;
    const fs::path e = drives.Add('E');
    drives.Add('D');
    fs::create_directories(drives.TableFolder() / "G:");  // a plain folder, upper case
    WriteHostFile(drives.TableFolder() / "notes.txt", "not a drive");
    fs::create_directories(drives.TableFolder() / "ab:");
    WriteHostFile(drives.TableFolder() / "e:.label", "DRAVOLIN\n");
    WriteHostFile(drives.TableFolder() / "e:.size", "15999999999");
    WriteHostFile(drives.TableFolder() / "d:.type", "fixed");
    WriteHostFile(drives.TableFolder() / "G:.size", "lots");  // side files follow the entry's name
    DriveTable& table = drives.table;

    // Only single-letter entries count, whether links or plain folders, so notes.txt and ab: are
    // skipped. Letters come back upper case and sorted, and lookups ignore case.
    EXPECT_EQ(table.Letters(), (std::vector<char>{'D', 'E', 'G'}));
    EXPECT_TRUE(fs::equivalent(table.RootFolder('e').value(), e));
    EXPECT_TRUE(fs::equivalent(table.RootFolder('G').value(), drives.TableFolder() / "G:"));
    EXPECT_FALSE(table.RootFolder('F').has_value());

    // Without a .type file a drive is kRemovable, and a letter with no entry is kNoRootDir.
    EXPECT_EQ(table.Type('E'), DriveType::kRemovable);
    EXPECT_EQ(table.Type('D'), DriveType::kFixed);
    EXPECT_EQ(table.Type('F'), DriveType::kNoRootDir);

    EXPECT_EQ(table.Label('E'), "DRAVOLIN");
    EXPECT_EQ(table.Label('D'), "");
    EXPECT_FALSE(table.Label('F').has_value());

    EXPECT_EQ(table.TotalBytes('E'), 15999999999u);
    // Without a .size file the size is that of the host file system holding the drive.
    EXPECT_GT(table.TotalBytes('D').value_or(0), 0u) << "the size of the file system holding it";
    EXPECT_FALSE(table.TotalBytes('G').has_value()) << "an unreadable size fails the query";

    // SetLabel keeps trailing spaces, stores the label with a newline, and fails for a letter with
    // no entry.
    EXPECT_TRUE(table.SetLabel('D', "Dravolin   "));
    EXPECT_EQ(table.Label('D'), "Dravolin   ");
    EXPECT_EQ(ReadHostFile(drives.TableFolder() / "d:.label"), "Dravolin   \n");
    EXPECT_FALSE(table.SetLabel('F', "x"));
}

// An entry whose target is gone answers as if no drive were there: no root, kNoRootDir and no
// size.
TEST(EmulatedDrives, DanglingEntryHasNoRoot) {
    TempDrives drives;
    const fs::path gone = drives.Base() / "gone";
    fs::create_directories(gone);
    drives.Link('H', gone);
    fs::remove(gone);
    EXPECT_FALSE(drives.table.RootFolder('H').has_value());
    EXPECT_EQ(drives.table.Type('H'), DriveType::kNoRootDir);
    EXPECT_FALSE(drives.table.TotalBytes('H').has_value());
}

}  // namespace
}  // namespace tavrix
