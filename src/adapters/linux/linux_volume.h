#pragma once
// An open volume of the PC's drive table, for the eject sequence.
//
// Design notes. Where udisks2 runs, it unmounts and powers off: a desktop
// user may do that through it without being root. Elsewhere the kernel's own
// requests do it: umount2, the SCSI commands through SG_IO on the whole disk,
// CDROMEJECT. The handle holds the mount point open until the dismount (so
// Lock can flush it) and lets go before unmounting, which it would block.

#include <string>

#include "ports/drive_table.h"

namespace tavrix {

struct VolumeTarget {
    std::string mountPoint;
    std::string source;    // the device node ("/dev/sdb1") or the file system's source
    std::string diskNode;  // the whole disk ("/dev/sdb"); empty when no block device is behind it
    DriveType type = DriveType::kUnknown;
};

class LinuxVolume final : public VolumeHandle {
public:
    // Takes `mountFd` (the mount point, open) over.
    LinuxVolume(VolumeTarget target, int mountFd) : target_(std::move(target)), mountFd_(mountFd) {}
    ~LinuxVolume() override;
    LinuxVolume(const LinuxVolume&) = delete;
    LinuxVolume& operator=(const LinuxVolume&) = delete;

    bool Lock() override;
    bool Dismount() override;
    bool AllowRemoval() override;
    bool Eject() override;
    bool Close() override;
    int LastError() const override { return error_; }

private:
    bool Fail(int error);
    bool ReleaseMountPoint();
    // The whole disk opened for SCSI requests; -1 with error_ set.
    int OpenDisk();

    VolumeTarget target_;
    int mountFd_;
    int error_ = 0;
};

}  // namespace tavrix
