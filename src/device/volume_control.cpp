// The two volume operations around a job: the device's label before it, and
// the eject after a success. Neither tells the user anything; a failed eject
// leaves a trace line for developers.
#include <cstdio>

#include "app/tavrix_updata_app.h"

namespace tavrix {
namespace {

constexpr std::string_view kDeviceVolumeLabel = "Dravolin   ";  // three blanks belong to it

bool IsDesignator(std::string_view drive) {
    return drive.size() == 2 && drive[1] == ':' &&
           ((drive[0] >= 'A' && drive[0] <= 'Z') || (drive[0] >= 'a' && drive[0] <= 'z'));
}

char LetterOf(std::string_view drive) {
    const char c = drive[0];
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

void TavrixUpdataApp::WriteVolumeLabel() {
    // The result is not looked at: a disk that keeps its old label updates all the same.
    if (IsDesignator(driveText)) drives.SetLabel(LetterOf(driveText), kDeviceVolumeLabel);
}

bool TavrixUpdataApp::EjectDeviceDisk(std::string driveName) {
    if (driveName.empty()) return false;
    auto trace = [this](int error) {
        char line[64];
        std::snprintf(line, sizeof line, "IOCTL_STORAGE_EJECT_MEDIA  errorcode = %d \n", error);
        system.Trace(line);
    };
    int error = 2;  // no such volume
    std::unique_ptr<VolumeHandle> volume =
        IsDesignator(driveName) ? drives.OpenVolume(LetterOf(driveName), error) : nullptr;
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
