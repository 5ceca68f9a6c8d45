/*
 * Builds a fake sysfs tree under a root folder. Each disk or partition gets a folder holding its
 * attribute files and a "dev" file with MAJ:MIN, and a symlink named MAJ:MIN under dev/block
 * points back to that folder. Partitions go inside their disk's folder, and the constructor
 * creates dev/block first so LinkDevice can add links.
 */
#include "fake_sysfs.h"

#include "support/temp_drives.h"

namespace tavrix::test {
namespace fs = std::filesystem;

FakeSysfs::FakeSysfs(fs::path root) : root_(std::move(root)) { fs::create_directories(root_ / "dev" / "block"); }

fs::path FakeSysfs::AddDisk(const std::string& buses, const std::string& name, unsigned major, unsigned minor,
                            bool removable, const std::string& scsiType) {
    const fs::path disk = root_ / "devices" / buses / "block" / name;
    WriteHostFile(disk / "removable", removable ? "1\n" : "0\n");
    if (!scsiType.empty()) WriteHostFile(disk / "device" / "type", scsiType + "\n");
    LinkDevice(disk, major, minor);
    return disk;
}

void FakeSysfs::AddPartition(const fs::path& disk, const std::string& name, unsigned major, unsigned minor) {
    const fs::path part = disk / name;
    WriteHostFile(part / "partition", "1\n");
    LinkDevice(part, major, minor);
}

void FakeSysfs::LinkDevice(const fs::path& folder, unsigned major, unsigned minor) {
    WriteHostFile(folder / "dev", std::to_string(major) + ':' + std::to_string(minor) + "\n");
    const fs::path links = root_ / "dev" / "block";
    // The link target is made relative to dev/block, for example devices/<buses>/block/sda seen
    // from dev/block as ../../devices/<buses>/block/sda. The tree therefore resolves wherever the
    // root folder lies.
    fs::create_symlink(fs::relative(folder, links), links / (std::to_string(major) + ':' + std::to_string(minor)));
}

}  // namespace tavrix::test
