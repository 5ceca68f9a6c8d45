#pragma once
// The PC's real volumes as a drive table: the mounted file systems of the
// mount table, each with a drive letter, typed from the kernel's view of the
// device, labelled through udev or udisks2, ejected through udisks2 or the
// kernel's own requests.
//
// Design notes. The table is built from /proc/self/mountinfo and read again
// only when the kernel says the mount table changed (POLLPRI on an open
// mountinfo), so the disk layer may ask for a root folder on every file
// operation and still never write into the folder of a volume that is gone.
// The watch's thread and the caller's thread share the letters under one
// mutex; the watch keeps the shared state alive, so the table may go first.
// Where there is no system bus or no udisks2 (CI, containers), every request
// falls back to the kernel's and nothing waits on the bus.
// While the table is watched, label requests never wait on the bus or a disk:
// a label not yet known is answered empty and looked up on the table's
// request thread, then announced by a `labelChanged` notice; a label to set
// is written there too, and the eject sequence waits for it. Unwatched (a
// terminal run), they are answered in the caller's thread. A label udisks2
// reports before udev has probed the disk is not taken as final.
// While watched, a removable disk that nothing mounts (a desktop without an
// automounter) is mounted through udisks2 on a thread of the watch's own
// (UdisksAutomount), and so arrives as any other.

#include <filesystem>
#include <memory>

#include "ports/drive_table.h"

namespace tavrix {

class RequestThread;

// Where the table looks; tests point these at a fake tree.
struct LinuxDrivePaths {
    std::filesystem::path sysfs = "/sys";
    std::filesystem::path dev = "/dev";  // device nodes, and udev's disk/by-label links
    std::filesystem::path mountinfo = "/proc/self/mountinfo";
};

class LinuxDriveTable final : public DriveTable {
public:
    explicit LinuxDriveTable(LinuxDrivePaths paths = {});
    ~LinuxDriveTable() override;
    LinuxDriveTable(const LinuxDriveTable&) = delete;
    LinuxDriveTable& operator=(const LinuxDriveTable&) = delete;

    std::vector<char> Letters() override;
    std::optional<std::filesystem::path> RootFolder(char letter) override;
    DriveType Type(char letter) override;
    // Empty when the volume has none (or, while watched, none known yet);
    // nullopt only for a letter without a volume.
    std::optional<std::string> Label(char letter) override;
    // true when written, or to be written (in the background, or after the
    // unmount where the file system takes no label while mounted).
    bool SetLabel(char letter, std::string_view label) override;
    std::optional<std::uint64_t> TotalBytes(char letter) override;
    // nullptr with ENOENT for a letter without a volume, or the error of
    // opening its mount point.
    std::unique_ptr<VolumeHandle> OpenVolume(char letter, int& error) override;
    // nullptr (and a line on standard error) when the mount table cannot be watched.
    std::unique_ptr<DriveWatch> Watch(std::function<void(const VolumeNotice&)> notify) override;

    struct State;

private:
    std::shared_ptr<State> state_;
    std::unique_ptr<RequestThread> requests_;  // ends before the state, which its requests use
};

}  // namespace tavrix
