#pragma once
// The label of an unmounted FAT file system, written by dosfstools' fatlabel:
// the kernel has no request to label a FAT file system, mounted or not.
//
// Design notes. The tool is handed the device as a descriptor the caller has
// opened and checked (/dev/fd/3 in the tool), so it writes exactly that
// device even if the name came to stand for another meanwhile. Its output
// goes nowhere (it warns of lowercase labels); a failure is one line on
// standard error. It is given a few seconds, then stopped.

#include <string_view>

namespace tavrix {

// false when the tool is missing, fails or does not end in time.
bool WriteFatLabel(int deviceFd, std::string_view label);

// Whether a mount table's file system type is FAT: the kernel's (vfat,
// msdos) or a FUSE driver of one, which the kernel shows by its name
// ("fuseblk.fusefat"). A bare "fuseblk" does not tell (ntfs-3g shows so too).
bool IsFatMount(std::string_view fsType);

}  // namespace tavrix
