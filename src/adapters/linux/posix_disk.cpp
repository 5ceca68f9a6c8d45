#include "posix_disk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "ports/device_path.h"
#include "posix/open_beneath.h"

namespace tavrix {
namespace {

// The same file, open for reading only: the write-out needs no more, and a
// file held open for writing would keep its volume from being made read-only.
int ReopenForReading(int fd) {
    std::array<char, 32> path{};
    std::snprintf(path.data(), path.size(), "/proc/self/fd/%d", fd);
    return ::open(path.data(), O_RDONLY | O_CLOEXEC);
}

class PosixFile final : public DiskFile {
public:
    PosixFile(int fd, std::shared_ptr<WriteOut> writeOut) : fd_(fd), writeOut_(std::move(writeOut)) {}
    ~PosixFile() override {
        if (fd_ >= 0) ::close(fd_);
    }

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

    bool Seek(std::int64_t offset) override { return ::lseek(fd_, offset, SEEK_SET) == offset; }

    bool Write(std::span<const char> data) override {
        written_ += data.size();
        while (!data.empty()) {
            const ssize_t n = ::write(fd_, data.data(), data.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            data = data.subspan(static_cast<std::size_t>(n));
        }
        return true;
    }

    bool Sync() override {
        const bool synced = ::fsync(fd_) == 0;
        if (synced) written_ = 0;  // on the device already: nothing left to start
        return synced;
    }

    bool Close() override {
        const int fd = std::exchange(fd_, -1);
        // What was written starts on its way to the device now, while the
        // job goes on, so that the flush that follows finds it mostly there.
        if (fd >= 0 && written_ > 0) {
            const int copy = writeOut_ && written_ >= WriteOut::kHandedOver ? ReopenForReading(fd) : -1;
            if (copy >= 0) {
                writeOut_->Start(copy);
            } else {
                WriteOut::StartWriteOut(fd);
            }
        }
        return fd >= 0 && ::close(fd) == 0;
    }

private:
    int fd_;
    std::shared_ptr<WriteOut> writeOut_;
    std::uint64_t written_ = 0;  // bytes not yet on their way to the device
};

bool IsRegularFile(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Whether `name` in `folder` is something other than a regular file; a
// missing name is not.
bool IsOtherThanFile(int folder, const std::string& name) {
    struct stat st;
    return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode);
}

}  // namespace

// The folder that holds the last name of a path, reached without following
// links, and that last name. For the root itself, `last` is empty.
struct PosixDisk::Parent {
    UniqueFd owned;  // none where `folder` is the pinned root itself
    int folder = -1;
    std::string last;
    char drive = 0;
    std::vector<std::string> names;  // the whole path below the root
};

// The folder `names` below the pinned root, from those the view holds or
// opened now and held in place of the one used least recently; -1 where it
// cannot be opened.
int PosixDisk::HeldFolder(Pin& pin, std::span<const std::string> names) {
    auto& held = pin.folders;
    const auto it =
        std::ranges::find_if(held, [&](const HeldFolderEntry& f) { return std::ranges::equal(f.names, names); });
    if (it != held.end()) {
        std::rotate(held.begin(), it, it + 1);  // the most recently used first
        return held.front().folder.Get();
    }
    UniqueFd opened = OpenFolderBeneath(pin.root.Get(), names, O_PATH | O_DIRECTORY);
    if (!opened) return -1;
    if (held.size() == kHeldFolders) held.pop_back();
    held.insert(held.begin(), {{names.begin(), names.end()}, std::move(opened)});
    return held.front().folder.Get();
}

std::optional<PosixDisk::Parent> PosixDisk::OpenParent(std::string_view path) {
    std::optional<DevicePath> parsed = ParseDevicePath(path);
    if (!parsed) return std::nullopt;
    if (pin_ && parsed->drive != pin_->letter) return std::nullopt;  // a pinned view serves its drive only
    const std::optional<std::filesystem::path> root = drives_.RootFolder(parsed->drive);
    if (!root) return std::nullopt;

    Parent parent;
    if (pin_) {
        // The drive must still lead to the pinned volume; the operation then
        // goes through the pinned root itself, so that a change of the drive
        // right after the check cannot send it to another volume.
        if (!pin_->volume || IdentityOfPath(root->c_str()) != pin_->volume) return std::nullopt;
        parent.folder = pin_->root.Get();
    } else {
        parent.owned = UniqueFd(::open(root->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!parent.owned) return std::nullopt;
        parent.folder = parent.owned.Get();
    }
    const auto& names = parsed->names;
    if (names.size() > 1) {
        const std::span<const std::string> above(names.data(), names.size() - 1);
        if (pin_) {
            const int held = HeldFolder(*pin_, above);
            if (held < 0) return std::nullopt;
            parent.folder = held;
        } else {
            parent.owned = OpenFolderBeneath(parent.folder, above, O_PATH | O_DIRECTORY);
            if (!parent.owned) return std::nullopt;
            parent.folder = parent.owned.Get();
        }
    }
    if (!names.empty()) parent.last = names.back();
    parent.drive = parsed->drive;
    parent.names = std::move(parsed->names);
    return parent;
}

bool PosixDisk::PathFileExists(std::string_view path) {
    std::optional<Parent> parent = OpenParent(path);
    if (!parent) return false;
    if (parent->last.empty()) return true;
    struct stat st;
    return ::fstatat(parent->folder, parent->last.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

std::optional<std::vector<std::string>> PosixDisk::FileNames(std::string_view path) {
    std::optional<Parent> parent = OpenParent(path);
    if (!parent) return std::nullopt;
    // Opened as a folder, never through a link; fdopendir owns it from then on.
    const int fd = parent->last.empty()
                       ? ::openat(parent->folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                       : ::openat(parent->folder, parent->last.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    DIR* folder = ::fdopendir(fd);
    if (folder == nullptr) {
        ::close(fd);
        return std::nullopt;
    }
    std::vector<std::string> names;
    bool whole = true;
    while (true) {
        errno = 0;
        const dirent* entry = ::readdir(folder);
        if (entry == nullptr) {
            whole = errno == 0;  // the end, or a read that failed part way
            break;
        }
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        // Only what Open would open: a folder, a link or a FIFO in a file's
        // place is no file, whatever its checksum file says.
        if (entry->d_type != DT_REG) {
            if (entry->d_type != DT_UNKNOWN) continue;
            struct stat st;
            if (::fstatat(::dirfd(folder), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                whole = false;
                break;
            }
            if (!S_ISREG(st.st_mode)) continue;
        }
        if (names.size() == kMostFileNames) {
            whole = false;
            break;
        }
        names.emplace_back(name);
    }
    ::closedir(folder);
    if (!whole) return std::nullopt;
    return names;
}

bool PosixDisk::CreateDirectory(std::string_view path) {
    std::optional<Parent> parent = OpenParent(path);
    if (!parent || parent->last.empty()) return false;
    return ::mkdirat(parent->folder, parent->last.c_str(), 0777) == 0;
}

std::unique_ptr<DiskFile> PosixDisk::Open(std::string_view path, OpenMode mode) {
    std::optional<Parent> parent = OpenParent(path);
    if (!parent || parent->last.empty()) return nullptr;
    // Not even opened: opening a device node may do something, a FIFO blocks.
    if (IsOtherThanFile(parent->folder, parent->last)) return nullptr;
    int flags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    switch (mode) {
        case OpenMode::kRead: flags |= O_RDONLY; break;
        case OpenMode::kCreate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
        case OpenMode::kExistingWrite: flags |= O_RDWR; break;
    }
    UniqueFd fd(::openat(parent->folder, parent->last.c_str(), flags, 0666));
    // Checked again on what was opened: the name may have changed meanwhile.
    if (!fd || !IsRegularFile(fd.Get())) return nullptr;
    // None of the status flags F_SETFL changes was asked for: all cleared.
    if (::fcntl(fd.Get(), F_SETFL, 0) != 0) return nullptr;
    return std::make_unique<PosixFile>(fd.Release(), mode == OpenMode::kRead ? nullptr : writeOut_);
}

bool PosixDisk::RenameFile(std::string_view from, std::string_view to) {
    // One folder only, opened once: the same names on two drives are two
    // folders, which may well share a file system (emulated drives, bind mounts).
    const std::optional<DevicePath> source = ParseDevicePath(from);
    std::optional<Parent> target = OpenParent(to);
    if (!source || source->names.empty() || !target || target->last.empty()) return false;
    if (source->drive != target->drive ||
        !std::equal(source->names.begin(), source->names.end() - 1, target->names.begin(), target->names.end() - 1))
        return false;
    const std::string& sourceName = source->names.back();
    if (IsOtherThanFile(target->folder, sourceName)) return false;
    return ::renameat(target->folder, sourceName.c_str(), target->folder, target->last.c_str()) == 0;
}

bool PosixDisk::FlushVolume(std::string_view path) {
    std::optional<Parent> parent = OpenParent(path);
    if (!parent) return false;
    // One syncfs writes everything the volume holds in memory, its folders
    // included, in one sorted pass; it takes a descriptor that can be read.
    writeOut_->Drain();
    UniqueFd folder(::openat(parent->folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return folder && ::syncfs(folder.Get()) == 0;
}

bool PosixDisk::RemoveFile(std::string_view path) {
    std::optional<Parent> parent = OpenParent(path);
    if (!parent || parent->last.empty()) return false;
    return ::unlinkat(parent->folder, parent->last.c_str(), 0) == 0;
}

std::unique_ptr<DiskPort> PosixDisk::PinVolume(char letter) {
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    Pin pin{letter, std::nullopt, UniqueFd(), {}, UniqueFd()};
    if (const std::optional<std::filesystem::path> root = drives_.RootFolder(letter)) {
        UniqueFd folder(::open(root->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (folder) pin.volume = IdentityOf(folder.Get());
        if (pin.volume) pin.root = std::move(folder);
    }
    return std::unique_ptr<DiskPort>(new PosixDisk(drives_, std::move(pin), step_));
}

VolumeLock PosixDisk::LockVolume() {
    if (!pin_ || !pin_->volume) return VolumeLock::kUnavailable;
    if (pin_->lock) return VolumeLock::kTaken;
    // flock(2) takes no O_PATH descriptor: the pinned root itself, opened to read.
    UniqueFd root(::openat(pin_->root.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root) return VolumeLock::kUnavailable;
    if (::flock(root.Get(), LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? VolumeLock::kHeld : VolumeLock::kUnavailable;
    pin_->lock = std::move(root);
    return VolumeLock::kTaken;
}

}  // namespace tavrix
