// Which of udisks2's objects are mounted for a user whose desktop mounts
// nothing itself.
#include "udisks_objects.h"

#include <gtest/gtest.h>

namespace tavrix {
namespace {

constexpr const char* kBlock = "org.freedesktop.UDisks2.Block";
constexpr const char* kFilesystem = "org.freedesktop.UDisks2.Filesystem";
constexpr const char* kDrive = "org.freedesktop.UDisks2.Drive";

// One block device and its drive, as the test needs them. The defaults describe a USB stick with
// one unmounted file system, which the first case expects to be a candidate. Each case changes
// only the fields it names.
struct BlockShape {
    std::string usage = "filesystem";
    std::size_t mountPoints = 0;
    bool fileSystem = true;  // has the Filesystem interface
    bool hintAuto = false;
    bool hintSystem = false;
    bool hintIgnore = false;
    // Object path of the drive. The cases use "/" for a disk image with no drive, and ObjectsOf
    // then makes no drive object.
    std::string drive = "/org/freedesktop/UDisks2/drives/D";
    bool removable = false;
    bool mediaRemovable = false;
    std::string bus = "usb";
};

// Builds an object map that holds one block device, whose path is the only one any case expects
// back. The block always gets its Block properties. It gets the Filesystem interface only when
// fileSystem is set. The drive object is added under the block's Drive path unless that path is
// "/".
UdisksObjects ObjectsOf(const BlockShape& b) {
    UdisksObjects objects;
    UdisksInterfaces& block = objects["/org/freedesktop/UDisks2/block_devices/b"];
    block[kBlock]["IdUsage"].text = b.usage;
    block[kBlock]["HintAuto"].flag = b.hintAuto;
    block[kBlock]["HintSystem"].flag = b.hintSystem;
    block[kBlock]["HintIgnore"].flag = b.hintIgnore;
    block[kBlock]["Drive"].text = b.drive;
    // Without fileSystem the Filesystem interface is left out entirely. That differs from having
    // it with zero mount points.
    if (b.fileSystem) block[kFilesystem]["MountPoints"].count = b.mountPoints;
    // With drive "/" there are no Removable, MediaRemovable or ConnectionBus properties, so only
    // the block's own hints can make it a candidate.
    if (b.drive != "/") {
        UdisksProperties& drive = objects[b.drive][kDrive];
        drive["Removable"].flag = b.removable;
        drive["MediaRemovable"].flag = b.mediaRemovable;
        drive["ConnectionBus"].text = b.bus;
    }
    return objects;
}

// Each row pairs a block shape with whether MountCandidates returns its path. The drive rows trade
// off against each other. An empty bus alone is internal, but Removable, MediaRemovable or
// HintAuto still make it a candidate. HintSystem wins even on a USB bus. For a drive-less image,
// only HintAuto makes it a candidate.
TEST(MountCandidates, OnlyUnmountedFileSystemsOfRemovableDrives) {
    const struct {
        const char* what;
        BlockShape block;
        bool mounted;
    } cases[] = {
        {"a USB stick", {}, true},
        {"already mounted (by a desktop's automounter)", {.mountPoints = 1}, false},
        {"not probed yet", {.usage = ""}, false},
        {"a swap or crypto container", {.usage = "other"}, false},
        {"no file system interface", {.fileSystem = false}, false},
        {"hidden by udev", {.hintIgnore = true}, false},
        {"a system disk", {.hintSystem = true}, false},
        {"an internal disk", {.bus = ""}, false},
        {"a card reader on the PCI bus", {.removable = true, .bus = ""}, true},
        {"an optical disc", {.mediaRemovable = true, .bus = "ata"}, true},
        {"a disk udisks2 would mount itself", {.hintAuto = true, .bus = "sata"}, true},
        {"a disk image set up by the user", {.hintAuto = true, .drive = "/"}, true},
        {"a disk image set up by the system", {.drive = "/"}, false},
        {"a USB disk of the system (fstab)", {.hintSystem = true, .bus = "usb"}, false},
    };
    // SCOPED_TRACE adds the row's description to any failure reported inside this iteration.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string> expected =
            c.mounted ? std::vector<std::string>{"/org/freedesktop/UDisks2/block_devices/b"} : std::vector<std::string>{};
        EXPECT_EQ(MountCandidates(ObjectsOf(c.block)), expected);
    }
}

}  // namespace
}  // namespace tavrix
