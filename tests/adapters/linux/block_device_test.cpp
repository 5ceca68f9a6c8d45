#include "block_device.h"

#include <gtest/gtest.h>

#include "fake_sysfs.h"
#include "support/temp_drives.h"

namespace tavrix {
namespace {

using test::FakeSysfs;
using test::TempFolder;

TEST(BlockDevice, TypedFromTheKernelsView) {
    TempFolder temp;
    FakeSysfs sys(temp.path() / "sys");
    // A USB stick that calls itself fixed, and one that says removable.
    const auto stick = sys.AddDisk("pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0", "sdb", 8, 16,
                                   false, "0");
    sys.AddPartition(stick, "sdb1", 8, 17);
    const auto reader = sys.AddDisk("pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.0/host7/target7:0:0/7:0:0:0", "sdc", 8, 32,
                                    true, "0");
    sys.AddPartition(reader, "sdc1", 8, 33);
    // The system disk on SATA and on NVMe.
    const auto sata = sys.AddDisk("pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0", "sda", 8, 0, false, "0");
    sys.AddPartition(sata, "sda2", 8, 2);
    const auto nvme = sys.AddDisk("pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0", "nvme0n1", 259, 0, false);
    sys.AddPartition(nvme, "nvme0n1p3", 259, 3);
    // An optical drive on SATA, found by name and by SCSI type.
    sys.AddDisk("pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0", "sr0", 11, 0, true, "5");
    sys.AddDisk("pci0000:00/0000:00:17.0/ata3/host2/target2:0:0/2:0:0:0", "sdd", 8, 48, true, "5");
    // An SD card in a built-in reader, and eMMC soldered in.
    const auto sd = sys.AddDisk("platform/fe320000.mmc/mmc_host/mmc1/mmc1:aaaa", "mmcblk1", 179, 0, false, "SD");
    sys.AddPartition(sd, "mmcblk1p1", 179, 1);
    sys.AddDisk("platform/fe330000.mmc/mmc_host/mmc0/mmc0:0001", "mmcblk0", 179, 32, false, "MMC");
    // Virtual disks.
    sys.AddDisk("virtual", "loop0", 7, 0, false);
    sys.AddDisk("virtual", "zram0", 253, 0, false);
    // A name with "usb" in it that is no USB bus.
    sys.AddDisk("platform/usbless-controller", "vdb", 254, 16, false);

    struct Case {
        unsigned major, minor;
        const char* name;
        const char* disk;
        DriveType type;
    };
    const Case cases[] = {
        {8, 17, "sdb1", "sdb", DriveType::kRemovable},
        {8, 16, "sdb", "sdb", DriveType::kRemovable},
        {8, 33, "sdc1", "sdc", DriveType::kRemovable},
        {8, 2, "sda2", "sda", DriveType::kFixed},
        {259, 3, "nvme0n1p3", "nvme0n1", DriveType::kFixed},
        {11, 0, "sr0", "sr0", DriveType::kCdrom},
        {8, 48, "sdd", "sdd", DriveType::kCdrom},
        {179, 1, "mmcblk1p1", "mmcblk1", DriveType::kRemovable},
        {179, 32, "mmcblk0", "mmcblk0", DriveType::kFixed},
        {7, 0, "loop0", "loop0", DriveType::kFixed},
        {253, 0, "zram0", "zram0", DriveType::kRamdisk},
        {254, 16, "vdb", "vdb", DriveType::kFixed},
    };
    for (const Case& c : cases) {
        const std::optional<BlockDevice> device = DescribeBlockDevice(sys.Root(), c.major, c.minor);
        ASSERT_TRUE(device.has_value()) << c.name;
        EXPECT_EQ(device->name, c.name);
        EXPECT_EQ(device->diskName, c.disk) << c.name;
        EXPECT_EQ(device->type, c.type) << c.name;
    }
    EXPECT_FALSE(DescribeBlockDevice(sys.Root(), 8, 99).has_value());
    EXPECT_FALSE(DescribeBlockDevice(temp.path() / "no-sysfs", 8, 17).has_value());
}

}  // namespace
}  // namespace tavrix
