// A device disk that fills up: the file that does not fit fails with kind 2,
// its old copy stays whole, and no checksum file is left that would vouch
// for anything else. Needs a small tmpfs,
// so it runs only where the tests may mount one (as root, as in CI).
#include "device/device_log.h"
#include "support/tmpfs_mount.h"
#include "integration/mirror_fixture.h"

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using test::Md5Hex;
using test::MirrorTest;
using test::ReadHostFile;
using test::WriteHostFile;

TEST_F(MirrorTest, FullDiskFailsTheFileAndNoChecksumVouchesForIt) {
    const fs::path mountPoint = serverRoot.path() / "small-disk";
    test::Tmpfs small(mountPoint, "size=64k");
    SKIP_UNLESS_MOUNTED(small);

    const std::string big(200 * 1024, 'b');
    Put("a.bin", "fits");
    Put("big.bin", big);
    Start();
    f->drives.Link('F', mountPoint);
    f->mirror.Target(f->disk, "F:", "12345678");
    // The disk holds the previous version of big.bin, current until now.
    WriteHostFile(mountPoint / "big.bin", "old");
    WriteHostFile(mountPoint / "md5" / "big.bin.md5", Md5Hex("old"));

    EXPECT_EQ(Job(), kFailureDisk);
    EXPECT_EQ(ReadHostFile(mountPoint / "a.bin"), "fits");
    EXPECT_EQ(ReadHostFile(mountPoint / "md5" / "a.bin.md5"), Md5Hex("fits"));
    EXPECT_EQ(ReadHostFile(mountPoint / "big.bin"), "old") << "the old copy stays whole";
    EXPECT_EQ(ReadHostFile(mountPoint / "md5" / "big.bin.md5"), "") << "vouches for nothing";
    for (const auto& entry : fs::recursive_directory_iterator(mountPoint))
        EXPECT_FALSE(entry.path().filename().string().starts_with("~tavrix-update")) << "a remnant: " << entry.path();

    // The server goes back to the previous version: the half-written file
    // must not pass as that version, so it is fetched again.
    Put("big.bin", "old");
    server->ResetCounts();
    EXPECT_EQ(Job(), kFailureNone);
    EXPECT_EQ(server->Counts().downloadGet, 1);
    EXPECT_EQ(ReadHostFile(mountPoint / "big.bin"), "old");

    // The device update log on a full disk: not written, and the old one
    // (the disk's serial) kept whole.
    const std::string log = std::string("SN:ABCD1234\r\nUpdate Time:2024-01-01 00:00:00\n", 45) + '\0';
    WriteHostFile(mountPoint / "Resource" / "snlog.bin", log);
    WriteHostFile(mountPoint / "filler", std::string(64 * 1024, 'f'));
    EXPECT_EQ(WriteDeviceLog(f->disk, "F:", "ABCD1234", LocalTime{2024, 5, 6, 7, 8, 9}, f->status), 0);
    EXPECT_EQ(ReadHostFile(mountPoint / "Resource" / "snlog.bin"), log);
}

}  // namespace
}  // namespace tavrix
