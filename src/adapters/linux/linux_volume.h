#pragma once
// An open volume of the PC's drive table, for the eject sequence.
//
// Design notes. Where udisks2 runs, it unmounts and powers off: a desktop
// user may do that through it without being root. Elsewhere the kernel's own
// requests do it: umount2, the SCSI commands through SG_IO on the whole disk,
// CDROMEJECT. The handle holds the mount point open until the dismount (so
// Lock can flush it) and lets go before unmounting, which it would block.
// A label that the file system would not take while mounted (FAT) is written
// right after the unmount: by udisks2, or else (without udisks2, or where it
// refuses and the tool runs as root) by dosfstools' fatlabel on the device
// opened exclusively (no one can mount it meanwhile) and checked to be the
// volume's. A disk image is detached from its loop device at the eject, as a
// file manager does: udisks2 has no drive to power off for it. Once ejected,
// a desktop notification says the device may be unplugged.

#include <sys/types.h>

#include <optional>
#include <string>

#include "ports/drive_table.h"

namespace tavrix {

struct VolumeTarget {
    std::string mountPoint;
    std::string source;    // the device node ("/dev/sdb1") or the file system's source
    std::string diskNode;  // the whole disk ("/dev/sdb"); empty when no block device is behind it
    DriveType type = DriveType::kUnknown;
    dev_t device = 0;    // the block device's number; 0 when none is behind it
    std::string fsType;
    bool fat = false;  // FAT where fsType does not tell (a bare fuseblk): labelled only unmounted
    std::optional<std::string> label;  // to write once unmounted
    std::string knownLabel;            // as the user last saw it, for the notice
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
    void TellRemovable(std::string_view serial) override;

    struct UdisksVolume;

private:
    bool Fail(int error);
    bool ReleaseMountPoint();
    void WriteLabelUnmounted(UdisksVolume* udisks);
    // The whole disk opened for SCSI requests; -1 with error_ set.
    int OpenDisk();

    VolumeTarget target_;
    int mountFd_;
    int error_ = 0;
};

}  // namespace tavrix
