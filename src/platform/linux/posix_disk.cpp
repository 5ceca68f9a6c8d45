/*
 * Puts DiskPort on Linux file descriptors. OpenParent parses a device path, takes the drive's root
 * from the DriveTable and walks every name but the last with openat. It returns the last name's
 * folder as a descriptor along with that name. PathFileExists, CreateDirectory and Open then act
 * on that name relative to the folder descriptor. Open hands the resulting descriptor to a
 * PosixFile, which owns it.
 */
#include "platform/linux/posix_disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "platform/device_path.h"
#include "platform/linux/unique_fd.h"

namespace tavrix {
namespace {

class PosixFile final : public DiskFile {
public:
    explicit PosixFile(int fd) : fd_(fd) {}
    ~PosixFile() override {
        if (fd_ >= 0) ::close(fd_);
    }

    // Loops until the span is full, end of file is reached or an error occurs, retrying on EINTR.
    // An error after some bytes were read still returns -1.
    std::int64_t Read(std::span<char> into) override {
        std::size_t done = 0;
        while (done < into.size()) {
            const ssize_t n = ::read(fd_, into.data() + done, into.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return -1;
            if (n == 0) break;
            done += static_cast<std::size_t>(n);
        }
        return static_cast<std::int64_t>(done);
    }

    // lseek returns the resulting offset, so a failure (-1) or any other offset gives false.
    bool Seek(std::int64_t offset) override { return ::lseek(fd_, offset, SEEK_SET) == offset; }

    bool Write(std::span<const char> data) override {
        while (!data.empty()) {
            const ssize_t n = ::write(fd_, data.data(), data.size());
            if (n < 0 && errno == EINTR) continue;
            // A write that returns 0 is taken as failure, so the loop cannot spin without
            // progress.
            if (n <= 0) return false;
            data = data.subspan(static_cast<std::size_t>(n));
        }
        return true;
    }

    bool Sync() override { return ::fsync(fd_) == 0; }

    bool Close() override {
        // Clearing fd_ before closing stops the destructor from closing the descriptor again, and
        // a second Close returns false.
        const int fd = std::exchange(fd_, -1);
        return fd >= 0 && ::close(fd) == 0;
    }

private:
    int fd_;
};

// The folder that holds the last name of `path`, reached without following
// links, and that last name. For the root itself, `last` is empty.
struct Parent {
    UniqueFd folder;
    std::string last;
};

std::optional<Parent> OpenParent(DriveTable& drives, std::string_view path) {
    const std::optional<DevicePath> parsed = ParseDevicePath(path);
    if (!parsed) return std::nullopt;
    const std::optional<std::filesystem::path> root = drives.RootFolder(parsed->drive);
    if (!root) return std::nullopt;

    // The root is opened following links, since the drive's root folder may itself be a link.
    // O_PATH yields a descriptor used only as a base for lookups.
    UniqueFd folder(::open(root->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return std::nullopt;
    Parent parent;
    const auto& names = parsed->names;
    // Walks every name but the last. For "E:/a/b/c.txt" it opens a and then b, leaving "c.txt" as
    // the last name. O_NOFOLLOW together with O_DIRECTORY makes a link or a non-folder at any step
    // fail the walk.
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        UniqueFd next(::openat(folder.Get(), names[i].c_str(),
                               O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return std::nullopt;
        folder = std::move(next);
    }
    parent.folder = std::move(folder);
    if (!names.empty()) parent.last = names.back();
    return parent;
}

}  // namespace

bool PosixDisk::PathFileExists(std::string_view path) {
    std::optional<Parent> parent = OpenParent(drives_, path);
    if (!parent) return false;
    // The root itself exists once its folder could be opened.
    if (parent->last.empty()) return true;
    struct stat st;
    // AT_SYMLINK_NOFOLLOW makes a link count as existing, even a dangling one.
    return ::fstatat(parent->folder.Get(), parent->last.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool PosixDisk::CreateDirectory(std::string_view path) {
    std::optional<Parent> parent = OpenParent(drives_, path);
    // The root itself cannot be created.
    if (!parent || parent->last.empty()) return false;
    return ::mkdirat(parent->folder.Get(), parent->last.c_str(), 0777) == 0;
}

std::unique_ptr<DiskFile> PosixDisk::Open(std::string_view path, OpenMode mode) {
    std::optional<Parent> parent = OpenParent(drives_, path);
    if (!parent || parent->last.empty()) return nullptr;
    // O_NOFOLLOW makes opening a final name that is a link fail.
    int flags = O_NOFOLLOW | O_CLOEXEC;
    switch (mode) {
        case OpenMode::kRead: flags |= O_RDONLY; break;
        case OpenMode::kCreate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
        case OpenMode::kExistingWrite: flags |= O_RDWR; break;
    }
    UniqueFd fd(::openat(parent->folder.Get(), parent->last.c_str(), flags, 0666));
    if (!fd) return nullptr;
    // A folder opened for reading is no file to read.
    struct stat st;
    // Opening a folder with O_RDONLY succeeds, so the type check is needed to turn folders and
    // other non-regular files away. On any early return the descriptor is left to UniqueFd;
    // Release passes ownership to PosixFile.
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    return std::make_unique<PosixFile>(fd.Release());
}

}  // namespace tavrix
