/*
 * Wraps two operations on a drive table: setting the device's volume label by drive letter, and
 * ejecting a volume through a fixed run of handle calls. Failures are reported only as trace lines
 * through the system port.
 */
#include "device/volume_control.h"

#include <cstdio>

#include "device/device_layout.h"
#include "ports/device_path.h"

namespace tavrix {

void VolumeControl::WriteVolumeLabel(std::string_view drive) {
    if (const std::optional<char> letter = DriveLetterOf(drive)) drives_.SetLabel(*letter, DeviceLayout::kVolumeLabel);
}

void VolumeControl::Trace(int error) {
    char line[64];
    std::snprintf(line, sizeof line, "IOCTL_STORAGE_EJECT_MEDIA  errorcode = %d \n", error);
    system_.Trace(line);
}

bool VolumeControl::EjectDeviceDisk(std::string driveName, std::string_view serial) {
    if (driveName.empty()) return false;
    // Traced as it stands when no drive letter can be read from the name; otherwise it is handed
    // to OpenVolume.
    int error = 2;  // no such volume
    const std::optional<char> letter = DriveLetterOf(driveName);
    std::unique_ptr<VolumeHandle> volume = letter ? drives_.OpenVolume(*letter, error) : nullptr;
    if (!volume) {
        Trace(error);
        return false;
    }
    // The first three steps may be refused (files still open, ...); the eject is sent anyway.
    volume->Lock();
    volume->Dismount();
    volume->AllowRemoval();
    // The user is told only after a successful eject; a failed one is traced, and the handle is
    // still closed.
    if (volume->Eject()) volume->TellRemovable(serial);
    else Trace(volume->LastError());
    if (!volume->Close()) {
        Trace(volume->LastError());
        return false;
    }
    return true;
}

}  // namespace tavrix
