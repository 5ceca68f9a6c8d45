/*
 * Finds a block device's folder by following /sys/dev/block/MAJ:MIN to its canonical path, steps
 * up to the whole disk when that folder is a partition, and types the disk. The disk's tests run
 * in a fixed order and the first match wins, so an sr* disk that is also marked removable is still
 * a CD-ROM.
 */
#include "block_device.h"

#include <algorithm>
#include <cctype>
#include <fstream>

namespace tavrix {
namespace fs = std::filesystem;
namespace {

std::string Attribute(const fs::path& file) {
    std::ifstream in(file);
    std::string value;
    std::getline(in, value);
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
    return value;
}

// A root hub's folder: "usb1", "usb2", ...
bool IsUsbBus(const std::string& name) {
    return name.size() > 3 && name.starts_with("usb") &&
           std::all_of(name.begin() + 3, name.end(), [](unsigned char c) { return std::isdigit(c); });
}

DriveType TypeOfDisk(const fs::path& disk, const fs::path& underDevices) {
    const std::string name = disk.filename().string();
    const std::string scsiType = Attribute(disk / "device" / "type");
    if (name.starts_with("sr") || scsiType == "5") return DriveType::kCdrom;
    if (name.starts_with("zram") || name.starts_with("ram")) return DriveType::kRamdisk;
    if (Attribute(disk / "removable") == "1" || scsiType == "SD") return DriveType::kRemovable;
    // Each component of the disk's path below sysfs is checked, e.g.
    // "devices/pci0000:00/…/usb2/2-1/…/block/sdb" holds "usb2" and so counts as removable.
    for (const fs::path& part : underDevices)
        if (IsUsbBus(part.string())) return DriveType::kRemovable;
    return DriveType::kFixed;
}

}  // namespace

std::optional<BlockDevice> DescribeBlockDevice(const fs::path& sysfs, unsigned major, unsigned minor) {
    std::error_code ec;
    const fs::path device =
        fs::canonical(sysfs / "dev" / "block" / (std::to_string(major) + ':' + std::to_string(minor)), ec);
    if (ec) return std::nullopt;
    // Only a partition's folder has a "partition" attribute, so "sdb1" resolves to its parent
    // "sdb" while "sdb" stays itself.
    const fs::path disk = fs::exists(device / "partition", ec) ? device.parent_path() : device;
    const fs::path underDevices = disk.lexically_relative(fs::canonical(sysfs, ec));
    return BlockDevice{device.filename().string(), disk.filename().string(), TypeOfDisk(disk, underDevices)};
}

}  // namespace tavrix
