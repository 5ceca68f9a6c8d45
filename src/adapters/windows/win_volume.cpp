/*
 * Sends each step of the eject sequence to the owned volume handle as a device control with no
 * output buffer, and keeps the system error of the last failed step for LastError. After Close the
 * handle is given up, so later requests fail with ERROR_INVALID_HANDLE.
 */
#include "win_volume.h"

#include <windows.h>
#include <winioctl.h>

#include <utility>

namespace tavrix {

WinVolume::~WinVolume() {
    if (volume_ != INVALID_HANDLE_VALUE) ::CloseHandle(volume_);
}

bool WinVolume::Request(unsigned long code, const void* input, unsigned long inputSize) {
    if (volume_ == INVALID_HANDLE_VALUE) {  // closed: that value would name this process
        error_ = ERROR_INVALID_HANDLE;
        return false;
    }
    DWORD returned = 0;
    if (::DeviceIoControl(volume_, code, const_cast<void*>(input), inputSize, nullptr, 0, &returned, nullptr))
        return true;
    error_ = static_cast<int>(::GetLastError());
    return false;
}

bool WinVolume::Lock() { return Request(FSCTL_LOCK_VOLUME); }

bool WinVolume::Dismount() { return Request(FSCTL_DISMOUNT_VOLUME); }

bool WinVolume::AllowRemoval() {
    PREVENT_MEDIA_REMOVAL allow{};
    allow.PreventMediaRemoval = FALSE;
    return Request(IOCTL_STORAGE_MEDIA_REMOVAL, &allow, sizeof allow);
}

bool WinVolume::Eject() { return Request(IOCTL_STORAGE_EJECT_MEDIA); }

bool WinVolume::Close() {
    // Exchanged first, so that a second Close or the destructor never closes the same handle
    // again, even after a failed close.
    void* const volume = std::exchange(volume_, INVALID_HANDLE_VALUE);
    if (volume == INVALID_HANDLE_VALUE) return true;
    if (::CloseHandle(volume)) return true;
    error_ = static_cast<int>(::GetLastError());
    return false;
}

}  // namespace tavrix
