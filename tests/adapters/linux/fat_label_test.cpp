// The label of an unmounted FAT file system, written through dosfstools on a
// FAT image: the label field of its boot sector is read back byte for byte.
#include "fat_label.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "fake_udisks.h"
#include "linux_volume.h"
#include "support/temp_drives.h"
#include "support/tmpfs_mount.h"
#include "support/proof_skip.h"

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using test::FakeUdisks;
using test::TempFolder;
using test::Tmpfs;
using test::WriteHostFile;

// The boot sector's volume label of a FAT12/16 file system: 11 bytes at 0x2B.
std::string BootSectorLabel(const fs::path& image) {
    std::ifstream in(image, std::ios::binary);
    std::string sector(512, '\0');
    in.read(sector.data(), 512);
    return sector.substr(0x2B, 11);
}

std::string Content(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

bool MakeFatImage(const fs::path& image) {
    return std::system(("truncate -s 8M '" + image.string() + "' && mkfs.fat -n OLD '" + image.string() +
                        "' >/dev/null 2>&1")
                           .c_str()) == 0;
}

// A loop device of an image, for one test.
class Loop {
public:
    explicit Loop(const fs::path& image) {
        FILE* out = ::popen(("losetup --find --show '" + image.string() + "' 2>/dev/null").c_str(), "r");
        char line[64] = {};
        if (out != nullptr) {
            if (std::fgets(line, sizeof line, out) != nullptr) node_ = std::string(line, std::strcspn(line, "\n"));
            ::pclose(out);
        }
    }
    ~Loop() {
        if (!node_.empty()) [[maybe_unused]] const int rc = std::system(("losetup -d " + node_).c_str());
    }
    const std::string& Node() const { return node_; }
    dev_t Device() const {
        struct stat st;
        return !node_.empty() && ::stat(node_.c_str(), &st) == 0 ? st.st_rdev : 0;
    }

private:
    std::string node_;
};

bool WriteThrough(const fs::path& image, std::string_view label) {
    const int fd = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = WriteFatLabel(fd, label);
    ::close(fd);
    return written;
}

TEST(FatLabel, WrittenToTheDeviceItIsGiven) {
    TempFolder temp;
    const fs::path image = temp.path() / "stick.img";
    if (!MakeFatImage(image)) TAVRIX_SKIP_PROOF("mkfs.fat failed (dosfstools missing?)");
    ASSERT_EQ(BootSectorLabel(image), "OLD        ");

    const struct {
        const char* label;
        const char* field;
    } cases[] = {
        {"Dravolin   ", "Dravolin   "},  // the three blanks are part of it
        {"-n X", "-n X       "},          // taken as a label, never as an option
        {"DRAVOLIN", "DRAVOLIN   "},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(WriteThrough(image, c.label)) << c.label;
        EXPECT_EQ(BootSectorLabel(image), c.field) << c.label;
    }
}

TEST(FatLabel, RefusedWhereNoFatFileSystemIs) {
    TempFolder temp;
    const fs::path file = temp.path() / "not a disk";
    const std::string bytes(64 * 1024, 'x');
    WriteHostFile(file, bytes);
    EXPECT_FALSE(WriteThrough(file, "Dravolin   "));
    EXPECT_EQ(Content(file), bytes) << "left as it was";
}

// Without udisks2 the eject sequence labels a FAT disk right after the
// unmount, through its device node, but only when that node is still the
// volume's device and no one holds it. A tmpfs stands in for the mounted file
// system (this kernel may have no FAT driver); the loop device of a FAT image
// is the device behind it.
TEST(FatLabel, EjectSequenceLabelsTheUnmountedDevice) {
    if (::geteuid() != 0) TAVRIX_SKIP_PROOF("needs root for loop devices and mounts");
    TempFolder temp;
    const fs::path image = temp.path() / "stick.img";
    const fs::path other = temp.path() / "other.img";
    if (!MakeFatImage(image) || !MakeFatImage(other)) TAVRIX_SKIP_PROOF("mkfs.fat failed (dosfstools missing?)");
    const Loop stick(image);
    const Loop second(other);
    if (stick.Device() == 0 || second.Device() == 0) TAVRIX_SKIP_PROOF("no loop devices here");
    // No system bus: the kernel's requests and dosfstools, not udisks2.
    const char* old = ::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (temp.path() / "no bus").string()).c_str(), 1);

    const struct {
        const char* what;
        dev_t device;  // the volume's, as the mount table had it
        bool heldByAnother;
        const char* field;
    } cases[] = {
        {"the node is still the volume's device", stick.Device(), false, "Dravolin   "},
        {"the node now leads to another device", second.Device(), false, "OLD        "},
        {"someone holds the device (mounted it again)", stick.Device(), true, "OLD        "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(std::system(("fatlabel '" + image.string() + "' OLD 2>/dev/null").c_str()), 0);
        const fs::path at = temp.path() / "mounted";
        Tmpfs mounted(at, "size=64k");
        SKIP_UNLESS_MOUNTED(mounted);
        const int held = c.heldByAnother ? ::open(stick.Node().c_str(), O_RDONLY | O_EXCL | O_CLOEXEC) : -1;
        VolumeTarget target;
        target.mountPoint = at.string();
        target.source = stick.Node();
        target.type = DriveType::kRemovable;
        target.device = c.device;
        target.fsType = "vfat";
        target.label = "Dravolin   ";
        LinuxVolume volume(target, ::open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        EXPECT_TRUE(volume.Dismount()) << std::strerror(volume.LastError());
        EXPECT_FALSE(mounted.Unmount()) << "unmounted by the sequence";
        if (held >= 0) ::close(held);
        EXPECT_EQ(BootSectorLabel(image), c.field);
    }
    saved ? ::setenv("DBUS_SYSTEM_BUS_ADDRESS", saved->c_str(), 1) : ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

// As root, a label udisks2 refuses after the unmount is written by dosfstools
// all the same. The stand-in udisks2 unmounts nothing: the tmpfs stays, and
// the loop device behind the volume is free for fatlabel.
TEST(FatLabel, RootLabelsWhatUdisksRefuses) {
    if (::geteuid() != 0) TAVRIX_SKIP_PROOF("needs root for loop devices and mounts");
    TempFolder temp;
    const fs::path image = temp.path() / "stick.img";
    if (!MakeFatImage(image)) TAVRIX_SKIP_PROOF("mkfs.fat failed (dosfstools missing?)");
    const Loop stick(image);
    if (stick.Device() == 0) TAVRIX_SKIP_PROOF("no loop devices here");
    ASSERT_EQ(std::system(("fatlabel '" + image.string() + "' OLD 2>/dev/null").c_str()), 0);
    FakeUdisks::Block block{stick.Node(), "loop", "OLD", "Stick"};
    block.refuseLabel = true;
    FakeUdisks fake(temp.path(), {block});
    if (!fake.Failure().empty()) TAVRIX_SKIP_PROOF("no private bus: " + fake.Failure());
    const fs::path at = temp.path() / "mounted";
    Tmpfs mounted(at, "size=64k");
    SKIP_UNLESS_MOUNTED(mounted);
    VolumeTarget target;
    target.mountPoint = at.string();
    target.source = stick.Node();
    target.type = DriveType::kRemovable;
    target.device = stick.Device();
    target.fsType = "vfat";
    target.label = "Dravolin   ";
    LinuxVolume volume(target, ::open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_TRUE(volume.Dismount()) << std::strerror(volume.LastError());
    EXPECT_EQ(fake.Calls(), (std::vector<std::string>{"Unmount loop", "SetLabel loop [Dravolin   ] refused"}));
    EXPECT_EQ(BootSectorLabel(image), "Dravolin   ");
}

// FAT as the mount table names it: the kernel's drivers, or a FUSE driver
// that the kernel shows by its name.
TEST(FatLabel, FatMountTypes) {
    const std::pair<const char*, bool> cases[] = {
        {"vfat", true},         {"msdos", true},       {"fuseblk.fusefat", true}, {"fuseblk", false},
        {"fuseblk.ntfs-3g", false}, {"fuse.sshfs", false}, {"exfat", false},          {"fuseblk.exfat", false},
        {"ext4", false},
    };
    for (const auto& [type, fat] : cases) EXPECT_EQ(IsFatMount(type), fat) << type;
}

}  // namespace
}  // namespace tavrix
