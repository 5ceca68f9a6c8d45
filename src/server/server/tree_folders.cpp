#include "server/tree_folders.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "server/device_tree.h"

namespace tavrix::server {
namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

bool Same(const struct stat& st, dev_t dev, ino_t ino) { return st.st_dev == dev && st.st_ino == ino; }

// `fd` with who it is; no folder when it is not valid.
std::optional<std::pair<SharedFd, struct stat>> Identified(UniqueFd fd) {
    struct stat st {};
    if (!fd || ::fstat(fd.Get(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return std::pair{std::make_shared<const UniqueFd>(std::move(fd)), st};
}

}  // namespace

TreeFolders::TreeFolders(std::filesystem::path root, std::size_t maxKept)
    : root_(std::move(root)), maxKept_(maxKept) {}

SharedFd TreeFolders::Root() {
    // The root itself is the operator's choice and may well be a link: it is
    // followed, and whatever it leads to now is the root.
    struct stat now {};
    if (::stat(root_.c_str(), &now) != 0 || !S_ISDIR(now.st_mode)) return nullptr;
    {
        const std::lock_guard lock(mutex_);
        if (rootFolder_.fd && Same(now, rootFolder_.dev, rootFolder_.ino)) return rootFolder_.fd;
    }
    auto opened = Identified(UniqueFd(::open(root_.c_str(), kDirFlags)));
    if (!opened) return nullptr;
    const std::lock_guard lock(mutex_);
    rootFolder_ = {opened->first, opened->second.st_dev, opened->second.st_ino};
    trees_.clear();  // they were found under the old root
    return opened->first;
}

SharedFd TreeFolders::Tree(int root, const std::string& name) {
    // Not followed if a link, as every step below the root.
    struct stat now {};
    const bool isDir = ::fstatat(root, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                       S_ISDIR(now.st_mode);
    {
        const std::lock_guard lock(mutex_);
        const auto kept = trees_.find(name);
        if (kept != trees_.end()) {
            if (isDir && Same(now, kept->second.dev, kept->second.ino)) return kept->second.fd;
            trees_.erase(kept);
        }
    }
    if (!isDir) return nullptr;
    auto opened = Identified(UniqueFd(::openat(root, name.c_str(), kDirFlags | O_NOFOLLOW)));
    if (!opened) return nullptr;
    const std::lock_guard lock(mutex_);
    if (!trees_.contains(name) && trees_.size() >= maxKept_) trees_.erase(trees_.begin());
    if (maxKept_ > 0) trees_[name] = {opened->first, opened->second.st_dev, opened->second.st_ino};
    return opened->first;
}

DeviceTree TreeFolders::Open(std::string_view serial) {
    const SharedFd root = Root();
    if (!root) return {};
    for (std::string name : {std::string(serial), std::string(kDefaultTree)}) {
        if (SharedFd dir = Tree(root->Get(), name)) return {std::move(name), std::move(dir)};
    }
    return {};
}

std::size_t TreeFolders::Kept() const {
    const std::lock_guard lock(mutex_);
    return trees_.size();
}

}  // namespace tavrix::server
