#pragma once
// The kernel's mount table as /proc/self/mountinfo lists it, one entry a line:
//   36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 - ext3 /dev/root rw
// mount id, parent id, major:minor, root, mount point, options, optional
// fields up to "-", file system type, source, super block options.

#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

struct MountEntry {
    int mountId = 0;
    int parentId = 0;
    unsigned major = 0;
    unsigned minor = 0;
    std::string root;        // the folder of the file system that is mounted
    std::string mountPoint;
    std::string fsType;
    std::string source;
};

// The entries of a mountinfo text, in its order; lines that do not parse are
// left out.
std::vector<MountEntry> ParseMountInfo(std::string_view text);

// A field with the kernel's octal escapes ("\040" for a blank) undone.
std::string UnescapeMountField(std::string_view field);

}  // namespace tavrix
