#pragma once
// Volume labels the way Linux keeps them: udev's /dev/disk/by-label links
// (named after the label, with "\x20"-style escapes) and the kernel's label
// requests on a mounted file system (FS_IOC_GETFSLABEL / FS_IOC_SETFSLABEL:
// ext4, btrfs, xfs, f2fs, ...).

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix {

// A by-label link name with udev's escapes ("\x20", "\x2f") undone.
std::string DecodeUdevName(std::string_view name);

// The label whose link in `byLabel` leads to block device `device`; nullopt
// when none does.
std::optional<std::string> LabelFromUdevLinks(const std::filesystem::path& byLabel, dev_t device);

// The label of the file system mounted on `mountPoint`; nullopt when the file
// system has no such request.
std::optional<std::string> ReadFsLabel(const std::string& mountPoint);

// false with `error` (errno) set when the file system refuses.
bool WriteFsLabel(const std::string& mountPoint, std::string_view label, int& error);

}  // namespace tavrix
