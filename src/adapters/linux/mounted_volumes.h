#pragma once
// Which entries of the mount table are volumes, as a PC's drive table would
// list them.
//
// Design notes. A volume is a mounted file system of a block device (a
// loop device of a disk image too), or whatever is mounted on "/" (an overlay
// in a container or a live system is still the system volume). RAM file
// systems, network shares and pseudo file systems are not: on a desktop they
// are many (Docker's shm mounts, scratch mounts, shares) and would take the
// letters a device disk needs. Nor are squashfs package images.
// A device mounted twice (bind mounts) is one volume: the first mount of the
// device's own root; mounts of one of its folders are left out. Of mounts
// stacked on one mount point only the top one can be reached, so it wins.

#include <string>
#include <vector>

#include "mountinfo.h"

namespace tavrix {

enum class VolumeKind { kBlock, kSystemRoot };

struct Volume {
    int mountId = 0;
    unsigned major = 0;
    unsigned minor = 0;
    std::string root;
    std::string mountPoint;
    std::string source;
    std::string fsType;
    VolumeKind kind = VolumeKind::kBlock;

    // Tells this mount from any other, including a later mount of the same
    // device on the same folder (the kernel gives the new mount another id
    // while the old one is still listed, and reuses ids only after that).
    std::string Key() const;
};

std::vector<Volume> SelectVolumes(const std::vector<MountEntry>& entries);

}  // namespace tavrix
