#pragma once
// The system calls with which the drive table asks about a drive letter, in
// a table, so that a test can see how each is made (the thread's error mode
// at the moment of the call) without a drive that holds no medium.

#include <windows.h>

namespace tavrix {

struct DriveProbes {
    decltype(&::GetDriveTypeW) driveType = &::GetDriveTypeW;
    decltype(&::GetVolumeInformationW) volumeInformation = &::GetVolumeInformationW;
    decltype(&::GetDiskFreeSpaceExW) diskFreeSpace = &::GetDiskFreeSpaceExW;
};

}  // namespace tavrix
