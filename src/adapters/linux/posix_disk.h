#pragma once
// The device disk's files on Linux: device-disk paths resolved through the
// drive table to the folder where the volume is mounted.
//
// Design notes. The folders of a path are opened below the root in one
// openat2 call that refuses every link and every way out (name by name with
// O_NOFOLLOW where the kernel has no openat2), and the last name relative to
// its folder with O_NOFOLLOW, so neither a ".." nor a symbolic link on the
// disk can lead an operation outside the drive's root. Only regular files are
// opened, and never in a way that could block (a FIFO on a Linux-formatted
// stick). Files are written with plain write(2) and made durable with
// fsync(2), or all at once with syncfs(2); as a large written file is
// closed, its way to the device starts on a thread of its own (WriteOut),
// and a flush first closes every file still held for that. A pinned view
// holds the pinned root open and works below it only, so that no change of
// the mount table can send an operation to another volume; on every
// operation it first checks that the drive still leads to that volume, so
// that a pulled or swapped disk fails the job at its next step. Mount ids
// are reused once a mount is freed; the held root also keeps them apart: the
// old mount lives on, detached, until the view goes. A pinned view also holds
// the folders of its last few operations open, so that a walk through a
// folder opens it once, not once per file; each was reached below the pinned
// root and stays on its volume, whatever happens to its name later. A pinned
// view is therefore one thread's. A job locks its volume with flock(2) on
// the pinned root, which any local file system takes (FAT and FUSE ones
// too) and which writes nothing on the disk.

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "posix/unique_fd.h"
#include "write_out.h"
#include "volume_identity.h"
#include "ports/disk_port.h"
#include "ports/drive_table.h"

namespace tavrix {

class PosixDisk final : public DiskPort {
public:
    // `step` starts the write-out of a large written file (a test holds it).
    explicit PosixDisk(DriveTable& drives, WriteOut::Step step = WriteOut::StartWriteOut)
        : drives_(drives), step_(std::move(step)), writeOut_(std::make_shared<WriteOut>(step_)) {}
    ~PosixDisk() override { writeOut_->Drain(); }

    bool PathFileExists(std::string_view path) override;
    std::optional<std::vector<std::string>> FileNames(std::string_view path) override;
    bool CreateDirectory(std::string_view path) override;
    std::unique_ptr<DiskFile> Open(std::string_view path, OpenMode mode) override;
    bool RenameFile(std::string_view from, std::string_view to) override;
    bool RemoveFile(std::string_view path) override;
    bool FlushVolume(std::string_view path) override;
    std::unique_ptr<DiskPort> PinVolume(char letter) override;
    VolumeLock LockVolume() override;

private:
    // A walk works in a folder of data files and the folder of their
    // checksum files by turns, and goes up to a folder above now and then.
    static constexpr std::size_t kHeldFolders = 4;
    struct HeldFolderEntry {
        std::vector<std::string> names;
        UniqueFd folder;
    };
    struct Pin {
        char letter;
        std::optional<VolumeIdentity> volume;  // none: the drive led nowhere
        // Held open so that the kernel cannot free the mount and give its id
        // to the next one (a pulled device is unmounted lazily).
        UniqueFd root;
        // Folders below the root that recent operations used, the most
        // recent first.
        std::vector<HeldFolderEntry> folders;
        // The root open for reading, with an exclusive flock(2) on it once
        // locked: the kernel lets it go with the last descriptor, however
        // the job ends.
        UniqueFd lock;
    };
    PosixDisk(DriveTable& drives, Pin pin, WriteOut::Step step)
        : drives_(drives), pin_(std::move(pin)), step_(std::move(step)), writeOut_(std::make_shared<WriteOut>(step_)) {}

    struct Parent;
    std::optional<Parent> OpenParent(std::string_view path);
    static int HeldFolder(Pin& pin, std::span<const std::string> names);

    DriveTable& drives_;
    std::optional<Pin> pin_;
    const WriteOut::Step step_;
    // Shared with the files opened for writing, which may outlive the view.
    std::shared_ptr<WriteOut> writeOut_;
};

}  // namespace tavrix
