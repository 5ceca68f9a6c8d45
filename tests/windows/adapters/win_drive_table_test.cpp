/*
 * Checks WinDriveTable against the running system rather than a fake: the letters it lists, how it
 * describes the system drive, and what it returns for a letter with no volume. It also checks the
 * VolumeHandle from OpenVolume, whose requests each report success while LastError keeps the error
 * of the most recent failed one. Tests that lock or dismount the system drive run only under Wine.
 * FreeLetter asks the system directly for a letter no table answer could be mistaken for.
 */
#include "win_drive_table.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "unix_shell.h"

namespace tavrix {
namespace {

using test::UnderWine;

// A letter that leads nowhere now: no root folder, no volume device.
std::optional<char> FreeLetter() {
    // Scans downward from P: to G: and returns the first letter that GetDriveTypeW reports as
    // DRIVE_NO_ROOT_DIR, so A: to F: are never tried.
    for (char letter = 'P'; letter >= 'G'; --letter) {
        // GetDriveTypeW takes a root path with its trailing backslash, so 'K' becomes the
        // terminated wide string "K:\".
        const wchar_t root[] = {static_cast<wchar_t>(letter), L':', L'\\', L'\0'};
        if (::GetDriveTypeW(root) == DRIVE_NO_ROOT_DIR) return letter;
    }
    return std::nullopt;
}

// Wine's C: is the prefix's own folder, always known to its mount manager.
TEST(WinDriveTable, DescribesTheSystemDriveInEitherCase) {
    if (!UnderWine()) GTEST_SKIP() << "reads Wine's C: drive";
    WinDriveTable table;
    const std::vector<char> letters = table.Letters();
    EXPECT_TRUE(std::is_sorted(letters.begin(), letters.end()));
    EXPECT_NE(std::find(letters.begin(), letters.end(), 'C'), letters.end());
    EXPECT_NE(std::find(letters.begin(), letters.end(), 'Z'), letters.end()) << "Wine's drive of the host's root";
    // Lower and upper case must give the same answers, including a root folder spelled with an
    // upper-case C.
    for (char letter : {'C', 'c'}) {
        SCOPED_TRACE(letter);
        EXPECT_EQ(table.RootFolder(letter), std::filesystem::path(L"C:\\"));
        EXPECT_EQ(table.Type(letter), DriveType::kFixed);
        EXPECT_TRUE(table.Label(letter).has_value());
        EXPECT_GT(table.TotalBytes(letter).value_or(0), 0u);
    }
}

TEST(WinDriveTable, NothingForWhatIsNoLetterOfAVolume) {
    const std::optional<char> free = FreeLetter();
    ASSERT_TRUE(free.has_value()) << "every letter from G: to P: taken";
    WinDriveTable table;
    const struct {
        const char* name;
        char letter;
        int error;
    } kCases[] = {
        {.name = "a letter without a drive", .letter = *free, .error = ERROR_FILE_NOT_FOUND},
        {.name = "a digit", .letter = '1', .error = ERROR_INVALID_DRIVE},
        {.name = "a NUL", .letter = '\0', .error = ERROR_INVALID_DRIVE},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(table.RootFolder(c.letter).has_value());
        EXPECT_EQ(table.Type(c.letter), DriveType::kNoRootDir);
        EXPECT_FALSE(table.Label(c.letter).has_value());
        EXPECT_FALSE(table.TotalBytes(c.letter).has_value());
        // Setting a label fails as well, so nothing is written for a letter without a drive.
        EXPECT_FALSE(table.SetLabel(c.letter, "DRAVOLIN"));
        // OpenVolume reports why through its out parameter: an unused but valid letter gives
        // ERROR_FILE_NOT_FOUND, a character that is no letter gives ERROR_INVALID_DRIVE.
        int error = 0;
        EXPECT_EQ(table.OpenVolume(c.letter, error), nullptr);
        EXPECT_EQ(error, c.error);
    }
}

// Wine has no file system of its own to lock or dismount and no storage
// driver behind a drive folder: it takes the lock and refuses the rest with
// ERROR_NOT_SUPPORTED, which each request then holds as its error.
TEST(WinVolume, EjectRequestsOnAWineDriveFolder) {
    if (!UnderWine()) GTEST_SKIP() << "would lock and dismount the system drive";
    WinDriveTable table;
    int error = -1;
    std::unique_ptr<VolumeHandle> volume = table.OpenVolume('c', error);
    ASSERT_NE(volume, nullptr) << "error " << error;
    EXPECT_EQ(error, 0);
    EXPECT_EQ(volume->LastError(), 0) << "nothing failed yet";
    const struct {
        const char* name;
        std::function<bool(VolumeHandle&)> request;
        bool succeeds;
        int error;  // LastError() then
    } kRequests[] = {
        {.name = "lock", .request = &VolumeHandle::Lock, .succeeds = true, .error = 0},
        {.name = "dismount", .request = &VolumeHandle::Dismount, .succeeds = false, .error = ERROR_NOT_SUPPORTED},
        {.name = "allow removal", .request = &VolumeHandle::AllowRemoval, .succeeds = false, .error = ERROR_NOT_SUPPORTED},
        {.name = "eject", .request = &VolumeHandle::Eject, .succeeds = false, .error = ERROR_NOT_SUPPORTED},
        {.name = "close", .request = &VolumeHandle::Close, .succeeds = true, .error = ERROR_NOT_SUPPORTED},
    };
    // Requests run in table order on one handle, so each expected error depends on the ones
    // before: close succeeds yet still reports the ERROR_NOT_SUPPORTED left by eject, because a
    // success does not clear it.
    for (const auto& r : kRequests) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.request(*volume), r.succeeds);
        EXPECT_EQ(volume->LastError(), r.error) << "the error of the last failed request";
    }
    EXPECT_TRUE(volume->Close()) << "closing again does nothing";
}

TEST(WinVolume, RequestsOnAClosedHandleFailWithTheSystemsError) {
    if (!UnderWine()) GTEST_SKIP() << "would lock the system drive";
    WinDriveTable table;
    int error = -1;
    std::unique_ptr<VolumeHandle> volume = table.OpenVolume('C', error);
    ASSERT_NE(volume, nullptr) << "error " << error;
    // After Close, Lock fails on the closed handle and LastError holds the system's
    // ERROR_INVALID_HANDLE.
    ASSERT_TRUE(volume->Close());
    EXPECT_FALSE(volume->Lock());
    EXPECT_EQ(volume->LastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
}  // namespace tavrix
