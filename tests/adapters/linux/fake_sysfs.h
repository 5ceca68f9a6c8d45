#pragma once
// A sysfs tree in a test's folder, laid out as the kernel lays out block
// devices: the device folders under devices/ along their buses, and
// dev/block/MAJ:MIN links to them.

#include <filesystem>
#include <string>

namespace tavrix::test {

class FakeSysfs {
public:
    explicit FakeSysfs(std::filesystem::path root);

    // A disk at devices/<buses>/block/<name>. `scsiType` ("0", "5", or an MMC
    // card's "SD") goes to device/type when not empty.
    std::filesystem::path AddDisk(const std::string& buses, const std::string& name, unsigned major, unsigned minor,
                                  bool removable, const std::string& scsiType = "");
    void AddPartition(const std::filesystem::path& disk, const std::string& name, unsigned major, unsigned minor);

    const std::filesystem::path& Root() const { return root_; }

private:
    void LinkDevice(const std::filesystem::path& folder, unsigned major, unsigned minor);

    std::filesystem::path root_;
};

}  // namespace tavrix::test
