#include "mounted_volumes.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

namespace tavrix {
namespace {

bool IsBelow(std::string_view path, std::string_view folder) {
    return path == folder || (path.starts_with(folder) && path.size() > folder.size() && path[folder.size()] == '/');
}

bool InSystemTree(std::string_view mountPoint) {
    return std::ranges::any_of(std::array<std::string_view, 4>{"/proc", "/sys", "/dev", "/run"},
                               [&](std::string_view tree) { return IsBelow(mountPoint, tree); });
}

std::optional<VolumeKind> KindOf(const MountEntry& e) {
    if (IsNetworkFileSystem(e.fsType)) return VolumeKind::kRemote;
    if (e.fsType == "tmpfs" || e.fsType == "ramfs") {
        if (InSystemTree(e.mountPoint)) return std::nullopt;
        return VolumeKind::kRam;
    }
    if (e.fsType == "squashfs") return std::nullopt;
    // Major 0 is the kernel's number for devices without a block device
    // behind them; btrfs uses such numbers too, hence the source as well.
    if (e.major != 0 || e.source.starts_with("/dev/")) return VolumeKind::kBlock;
    if (e.mountPoint == "/") return VolumeKind::kSystemRoot;
    return std::nullopt;
}

}  // namespace

std::string Volume::Key() const {
    return std::to_string(mountId) + ' ' + std::to_string(major) + ':' + std::to_string(minor) + ' ' + mountPoint;
}

bool IsNetworkFileSystem(const std::string& fsType) {
    static constexpr std::array<std::string_view, 12> kNetwork = {
        "nfs", "nfs4", "cifs", "smb3", "smbfs", "sshfs", "fuse.sshfs", "9p", "ceph", "afs", "glusterfs",
        "fuse.glusterfs"};
    return std::ranges::find(kNetwork, fsType) != kNetwork.end();
}

std::vector<Volume> SelectVolumes(const std::vector<MountEntry>& entries) {
    std::vector<Volume> volumes;
    for (const MountEntry& e : entries) {
        // Whatever is mounted over a volume hides it.
        std::erase_if(volumes, [&](const Volume& v) { return v.mountPoint == e.mountPoint; });

        const std::optional<VolumeKind> kind = KindOf(e);
        if (!kind) continue;
        const bool systemRoot = e.mountPoint == "/";
        // A network share may be mounted from one of the server's folders,
        // so there only a repeated root tells a bind mount.
        const bool remote = *kind == VolumeKind::kRemote;
        if (!remote && e.root != "/" && !systemRoot) continue;
        const bool repeated = std::ranges::any_of(volumes, [&](const Volume& v) {
            return v.major == e.major && v.minor == e.minor && (!remote || v.root == e.root);
        });
        if (repeated && !systemRoot) continue;
        volumes.push_back(Volume{e.mountId, e.major, e.minor, e.root, e.mountPoint, e.source, e.fsType, *kind});
    }
    return volumes;
}

}  // namespace tavrix
