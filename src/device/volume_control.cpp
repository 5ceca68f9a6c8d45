// The two volume operations around a job: the device's label before it, and
// the eject after a success. Neither tells the user anything; a failed eject
// leaves a trace line for developers.
#include <cstdio>

#include "app/tavrix_updata_app.h"
#include "platform/device_path.h"

namespace tavrix {
namespace {

constexpr std::string_view kDeviceVolumeLabel = "Dravolin   ";  // three blanks belong to it

}  // namespace

void TavrixUpdataApp::WriteVolumeLabel() {
    // The result is not looked at: a disk that keeps its old label updates all the same.
    if (const std::optional<char> letter = DriveLetterOf(driveText)) drives.SetLabel(*letter, kDeviceVolumeLabel);
}

bool TavrixUpdataApp::EjectDeviceDisk(std::string driveName) {
    if (driveName.empty()) return false;
    auto trace = [this](int error) {
        char line[64];
        std::snprintf(line, sizeof line, "IOCTL_STORAGE_EJECT_MEDIA  errorcode = %d \n", error);
        system.Trace(line);
    };
    int error = 2;  // no such volume
    const std::optional<char> letter = DriveLetterOf(driveName);
    std::unique_ptr<VolumeHandle> volume = letter ? drives.OpenVolume(*letter, error) : nullptr;
    if (!volume) {
        trace(error);
        return false;
    }
    // The first three steps may be refused (files still open, ...); the eject is sent anyway.
    volume->Lock();
    volume->Dismount();
    volume->AllowRemoval();
    if (!volume->Eject()) trace(volume->LastError());
    if (!volume->Close()) {
        trace(volume->LastError());
        return false;
    }
    return true;
}

}  // namespace tavrix
