#pragma once
// Reading a device tree on disk without ever leaving it: every step opens one
// name relative to the directory above it and refuses symbolic links, so a
// link (or one swapped in while we look) cannot lead outside the tree.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "posix/unique_fd.h"

namespace tavrix::server {

// The tree every serial without a folder of its own receives.
inline constexpr std::string_view kDefaultTree = "_default";
// In a directory: the names, one a line, the device must not download.
inline constexpr std::string_view kNotDownloadableFile = ".not-downloadable";

// What identifies one version of a file's content.
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t mtimeNs = 0;
    bool operator==(const FileStamp&) const = default;
};

struct TreeEntry {
    std::string name;
    bool directory = false;
    FileStamp stamp;  // files only
    bool operator==(const TreeEntry&) const = default;
};

// The directory `parts` (plain names) below `tree`; not valid when a step is
// missing or is not a real directory. No parts: `tree` opened again.
UniqueFd OpenDirectoryIn(int tree, std::span<const std::string> parts);

// The regular file `parts` below `tree`, with its stamp; not valid otherwise.
UniqueFd OpenFileIn(int tree, std::span<const std::string> parts, FileStamp& stamp);

// The regular file `name` in `dir`, whatever its stamp; the stamp it has once
// open goes to `stamp` when given.
UniqueFd OpenFileAt(int dir, const std::string& name, FileStamp* stamp = nullptr);

// The stamp of an open file; nullopt when it cannot be read.
std::optional<FileStamp> StampOfOpenFile(int fd);

// The directories and regular files of `dir`, in byte-wise name order. Links,
// devices, pipes and the like are left out, and so is ".not-downloadable".
std::vector<TreeEntry> ReadEntries(int dir);

// The names in the ".not-downloadable" file of `dir`; empty without one.
std::set<std::string> ReadNotDownloadable(int dir);

}  // namespace tavrix::server
