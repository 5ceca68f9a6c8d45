// The device disk's files on Linux, on an emulated drive.
#include "platform/linux/posix_disk.h"

#include <gtest/gtest.h>

#include <array>

#include "support/temp_drives.h"

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using test::ReadHostFile;
using test::TempDrives;
using test::WriteHostFile;

// Reads at most 64 bytes in a single call and returns them as text, or "<error>" when Read gives a
// negative count.
std::string ReadAll(DiskFile& file) {
    std::array<char, 64> buffer{};
    const std::int64_t n = file.Read(buffer);
    return n < 0 ? "<error>" : std::string(buffer.data(), static_cast<std::size_t>(n));
}

TEST(PosixDisk, OpenModes) {
    TempDrives drives;
    const fs::path root = drives.Add('E');
    DiskPort& disk = drives.disk;

    // kRead and kExistingWrite open only files that already exist. kCreate makes the file, or cuts
    // an existing one down to nothing, as the "xy" rewrite below shows.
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
    // The drive letter matches in either case. Seek(3) skips "SN:", so the next 8 bytes read are
    // the serial.
    auto reader = disk.Open("e:/s.bin", OpenMode::kRead);
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(reader->Seek(3));
    std::array<char, 8> tail{};
    EXPECT_EQ(reader->Read(tail), 8);
    EXPECT_EQ(std::string(tail.data(), 8), "ABCD1234");
    EXPECT_TRUE(reader->Close());

    // kExistingWrite also allows reading: ReadAll gets the whole file back unchanged.
    auto existing = disk.Open("E:/s.bin", OpenMode::kExistingWrite);
    ASSERT_NE(existing, nullptr);
    EXPECT_EQ(ReadAll(*existing), "SN:ABCD1234\r\n");
}

TEST(PosixDisk, ExistsAndCreateDirectory) {
    TempDrives drives;
    const fs::path root = drives.Add('E');
    DiskPort& disk = drives.disk;
    // A bare drive counts as existing. CreateDirectory makes one level only and fails when the
    // folder is already there, and Open refuses a folder in both modes tried.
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

// The drive root is a boundary. "..", backslash separators, and symbolic links to a folder or file
// outside are refused for reads, creation and new folders alike. The files outside stay untouched.
TEST(PosixDisk, NothingOutsideTheDriveIsReachable) {
    TempDrives drives;
    const fs::path root = drives.Add('E');
    const fs::path outside = drives.Base() / "outside";
    fs::create_directories(outside);
    WriteHostFile(outside / "secret", "secret");
    // Both links lead outside the drive, so following either would escape its root.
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

}  // namespace
}  // namespace tavrix
