#pragma once
// A path of names below an open folder, opened in one call: the kernel
// refuses every symbolic link on the way and any way out of the folder, which
// is what a walk name by name with O_NOFOLLOW checks, without a call per name.

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <span>
#include <string>

#include "posix/unique_fd.h"

namespace tavrix {

// `names` (none empty, none "." or "..") below `folder`, opened with `flags`
// (O_CLOEXEC added). An empty descriptor where the path cannot be opened;
// nullopt where the kernel has no openat2 or a filter forbids it, so that the
// caller walks the names one by one.
inline std::optional<UniqueFd> OpenBeneath(int folder, std::span<const std::string> names, int flags) {
    std::string path;
    for (const std::string& name : names) {
        if (!path.empty()) path += '/';
        path += name;
    }
    open_how how{};
    how.flags = static_cast<unsigned long long>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, folder, path.c_str(), &how, sizeof how);
    if (fd >= 0) return UniqueFd(static_cast<int>(fd));
    // No openat2, a filter that forbids it, or one that knows less of it.
    if (errno == ENOSYS || errno == EPERM || errno == EINVAL || errno == E2BIG) return std::nullopt;
    return UniqueFd();
}

// The folder `names` (at least one) leads to below `folder`: in one call, or
// where the kernel has no openat2, name by name, each a folder reached
// without following a link. `flags` holds O_DIRECTORY. An empty descriptor
// where the path cannot be opened.
inline UniqueFd OpenFolderBeneath(int folder, std::span<const std::string> names, int flags) {
    if (std::optional<UniqueFd> opened = OpenBeneath(folder, names, flags)) return std::move(*opened);
    UniqueFd opened;
    for (const std::string& name : names) {
        UniqueFd next(::openat(opened ? opened.Get() : folder, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return {};
        opened = std::move(next);
    }
    return opened;
}

}  // namespace tavrix
