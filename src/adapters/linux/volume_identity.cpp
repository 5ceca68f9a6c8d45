/*
 * Reads a VolumeIdentity (mount id, device number, inode) with statx. When the kernel does not
 * report the mount id, it is taken from /proc/self/fdinfo instead. IdentityOfPath follows links
 * and opens an O_PATH descriptor only when that fallback is needed.
 */
#include "volume_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace tavrix {
namespace {

// Kernels before 5.8 give no mount id through statx; /proc has it since 3.15.
std::optional<std::uint64_t> MountIdFromProc(int fd) {
    // The fdinfo file is read token by token until "mnt_id:", and the number after it is the mount
    // id.
    std::ifstream in("/proc/self/fdinfo/" + std::to_string(fd));
    std::string key;
    std::uint64_t value = 0;
    while (in >> key) {
        if (key == "mnt_id:" && in >> value) return value;
    }
    return std::nullopt;
}

}  // namespace

std::optional<VolumeIdentity> IdentityOf(int fd) {
    struct statx st {};
    // An empty path with AT_EMPTY_PATH examines `fd` itself.
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_MNT_ID, &st) != 0) return std::nullopt;
    VolumeIdentity id;
    id.device = makedev(st.stx_dev_major, st.stx_dev_minor);
    id.inode = st.stx_ino;
    // stx_mask tells whether the kernel filled stx_mnt_id; without it, the identity cannot be
    // complete and nullopt is returned.
    if (st.stx_mask & STATX_MNT_ID) {
        id.mountId = st.stx_mnt_id;
    } else if (const std::optional<std::uint64_t> mountId = MountIdFromProc(fd)) {
        id.mountId = *mountId;
    } else {
        return std::nullopt;
    }
    return id;
}

std::optional<VolumeIdentity> IdentityOfPath(const char* path) {
    struct statx st {};
    if (::statx(AT_FDCWD, path, 0, STATX_INO | STATX_MNT_ID, &st) != 0) return std::nullopt;
    if (!(st.stx_mask & STATX_MNT_ID)) {  // the kernel's mount id only through an open descriptor
        // O_PATH needs no read permission on the target, and the descriptor is closed whatever
        // IdentityOf returns.
        const int fd = ::open(path, O_PATH | O_CLOEXEC);
        if (fd < 0) return std::nullopt;
        std::optional<VolumeIdentity> id = IdentityOf(fd);
        ::close(fd);
        return id;
    }
    return VolumeIdentity{st.stx_mnt_id, makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino};
}

}  // namespace tavrix
