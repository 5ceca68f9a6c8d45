#include "mounted_volumes.h"

#include <algorithm>
#include <optional>
#include <string_view>

namespace tavrix {
namespace {

std::optional<VolumeKind> KindOf(const MountEntry& e) {
    // squashfs: package images, which would use up letters for nothing.
    if (e.fsType == "squashfs") return std::nullopt;
    // Only a block device carries a volume a PC would list: major 0 is the
    // kernel's number for file systems without one (tmpfs, network shares,
    // pseudo file systems); btrfs uses such numbers too, hence the source.
    if (e.major != 0 || e.source.starts_with("/dev/")) return VolumeKind::kBlock;
    if (e.mountPoint == "/") return VolumeKind::kSystemRoot;
    return std::nullopt;
}

}  // namespace

std::string Volume::Key() const {
    return std::to_string(mountId) + ' ' + std::to_string(major) + ':' + std::to_string(minor) + ' ' + mountPoint;
}

std::vector<Volume> SelectVolumes(const std::vector<MountEntry>& entries) {
    std::vector<Volume> volumes;
    for (const MountEntry& e : entries) {
        // Whatever is mounted over a volume hides it.
        std::erase_if(volumes, [&](const Volume& v) { return v.mountPoint == e.mountPoint; });

        const std::optional<VolumeKind> kind = KindOf(e);
        if (!kind) continue;
        const bool systemRoot = e.mountPoint == "/";
        if (e.root != "/" && !systemRoot) continue;
        const bool repeated =
            std::ranges::any_of(volumes, [&](const Volume& v) { return v.major == e.major && v.minor == e.minor; });
        if (repeated && !systemRoot) continue;
        volumes.push_back(Volume{e.mountId, e.major, e.minor, e.root, e.mountPoint, e.source, e.fsType, *kind});
    }
    return volumes;
}

}  // namespace tavrix
