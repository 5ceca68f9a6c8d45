#pragma once
// What the kernel says about a block device, read from sysfs: its name, the
// whole disk it belongs to and the kind of drive, as a PC would type it.
//
// Design notes. /sys/dev/block/MAJ:MIN links to the device's folder under
// /sys/devices, whose path shows the buses it hangs on. A partition's own
// attributes say little, so the kind comes from its disk (the folder above
// it). A disk is removable when the kernel marks it so (card readers, most
// sticks), when it sits behind a USB bus (USB disks that call themselves
// fixed) or when it is an SD card; optical drives are the sr* disks or SCSI
// type 5; zram and brd disks live in RAM; everything else (loop, NVMe,
// SATA, virtio) is fixed.

#include <filesystem>
#include <optional>
#include <string>

#include "ports/drive_table.h"

namespace tavrix {

struct BlockDevice {
    std::string name;      // the kernel's name, "sdb1"
    std::string diskName;  // its whole disk, "sdb" (the name itself for a disk)
    DriveType type = DriveType::kUnknown;
};

// nullopt when `sysfs` (normally "/sys") has no block device MAJ:MIN.
std::optional<BlockDevice> DescribeBlockDevice(const std::filesystem::path& sysfs, unsigned major, unsigned minor);

}  // namespace tavrix
