#pragma once
// What tells one mounted volume from another, read from an open folder of
// it: the mount (its id, which a new mount never shares with one still
// listed), the device number and the folder's inode. A device pulled out and
// another given the same mount point, or the same device mounted anew, reads
// differently; so does an emulated drive whose entry now leads elsewhere.

#include <cstdint>
#include <optional>

namespace tavrix {

struct VolumeIdentity {
    std::uint64_t mountId = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const VolumeIdentity&) const = default;
};

// nullopt when `fd` cannot be examined.
std::optional<VolumeIdentity> IdentityOf(int fd);
// The same for what `path` leads to, links followed.
std::optional<VolumeIdentity> IdentityOfPath(const char* path);

}  // namespace tavrix
