#pragma once
// The server root and the device trees under it, kept open between requests
// rather than opened again for each. A request checks with one stat that a
// kept folder is still the one its name leads to, and opens the folder anew
// when it is not (renamed, replaced, removed): a tree swapped for a new one is
// served from at once, never the old one. A kept folder is shared with the
// requests using it, so one let go here stays open until they are done.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "posix/unique_fd.h"

namespace tavrix::server {

using SharedFd = std::shared_ptr<const UniqueFd>;

struct DeviceTree {
    std::string name;  // the folder under the root: the serial or "_default"
    SharedFd dir;      // null when the serial has no tree
    int Fd() const { return dir ? dir->Get() : -1; }
};

class TreeFolders {
public:
    // Each tree kept holds a descriptor, out of the few the connection limit
    // leaves for files (see FrontSettings::maxConnections).
    static constexpr std::size_t kMaxKeptTrees = 8;

    explicit TreeFolders(std::filesystem::path root, std::size_t maxKept = kMaxKeptTrees);

    // root/<serial> when it is a directory, else root/_default when that is
    // one. The serial must already be known to be a plain name.
    DeviceTree Open(std::string_view serial);

    // Trees kept open now.
    std::size_t Kept() const;

private:
    struct Folder {
        SharedFd fd;
        dev_t dev = 0;
        ino_t ino = 0;
    };

    SharedFd Root();
    SharedFd Tree(int root, const std::string& name);

    const std::filesystem::path root_;
    const std::size_t maxKept_;
    mutable std::mutex mutex_;
    Folder rootFolder_;
    std::unordered_map<std::string, Folder> trees_;
};

}  // namespace tavrix::server
