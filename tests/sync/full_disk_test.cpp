// A device disk that fills up: the file that does not fit fails with kind 2,
// and no checksum file is left that would vouch for it. Needs a small tmpfs,
// so it runs only where the tests may mount one (as root, as in CI).
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include "sync/mirror_fixture.h"

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using test::Md5Hex;
using test::MirrorTest;
using test::ReadHostFile;
using test::WriteHostFile;

class SmallDisk {
public:
    SmallDisk(const fs::path& at, const char* size) : at_(at) {
        fs::create_directories(at_);
        const std::string options = std::string("size=") + size;
        mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, options.c_str()) == 0;
        if (!mounted_) error_ = std::strerror(errno);
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }

private:
    fs::path at_;
    bool mounted_ = false;
    std::string error_;
};

TEST_F(MirrorTest, FullDiskFailsTheFileAndNoChecksumVouchesForIt) {
    const fs::path mountPoint = serverRoot.path() / "small-disk";
    SmallDisk small(mountPoint, "64k");
    if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (" << small.error() << "); run as root";

    const std::string big(200 * 1024, 'b');
    Put("a.bin", "fits");
    Put("big.bin", big);
    Start();
    f->drives.Link('F', mountPoint);
    f->app.driveText = "F:";
    // The disk holds the previous version of big.bin, current until now.
    WriteHostFile(mountPoint / "big.bin", "old");
    WriteHostFile(mountPoint / "md5" / "big.bin.md5", Md5Hex("old"));

    EXPECT_EQ(Job(), kFailureDisk);
    EXPECT_EQ(ReadHostFile(mountPoint / "a.bin"), "fits");
    EXPECT_EQ(ReadHostFile(mountPoint / "md5" / "a.bin.md5"), Md5Hex("fits"));
    EXPECT_NE(ReadHostFile(mountPoint / "big.bin"), big);
    EXPECT_EQ(ReadHostFile(mountPoint / "md5" / "big.bin.md5"), "") << "vouches for nothing";

    // The server goes back to the previous version: the half-written file
    // must not pass as that version, so it is fetched again.
    Put("big.bin", "old");
    server->ResetCounts();
    EXPECT_EQ(Job(), kFailureNone);
    EXPECT_EQ(server->Counts().downloadGet, 1);
    EXPECT_EQ(ReadHostFile(mountPoint / "big.bin"), "old");

    // The device update log on a full disk: opened, but not written.
    WriteHostFile(mountPoint / "filler", std::string(64 * 1024, 'f'));
    fs::create_directories(mountPoint / "Resource");
    EXPECT_EQ(f->app.WriteDeviceLog(), 0);
}

}  // namespace
}  // namespace tavrix
