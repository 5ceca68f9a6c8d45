#pragma once
// The system calls through which WinDisk reaches names and volumes, in one
// table, so that a test can stand in for them: Wine never gives a volume a
// "\\?\Volume{...}\" name, so the branch of a job rooted at one runs only
// on a fake of these (names below such a root mapped to a folder, and the
// final paths of handles named back below it). Every other call of the
// disk is the system's own. The pause is that of the retries of a file held
// for a moment by another program.

#include <windows.h>

namespace tavrix {

struct WinDiskCalls {
    decltype(&::CreateFileW) createFile = &::CreateFileW;
    decltype(&::GetFileAttributesW) fileAttributes = &::GetFileAttributesW;
    decltype(&::CreateDirectoryW) createFolder = &::CreateDirectoryW;
    decltype(&::MoveFileExW) moveFile = &::MoveFileExW;
    decltype(&::FindFirstFileExW) findFirstFile = &::FindFirstFileExW;
    decltype(&::GetVolumeNameForVolumeMountPointW) volumeName = &::GetVolumeNameForVolumeMountPointW;
    decltype(&::GetFinalPathNameByHandleW) finalPath = &::GetFinalPathNameByHandleW;
    decltype(&::Sleep) pause = &::Sleep;
};

// The calls every WinDisk makes: the system's, unless a test put others in
// their place (and put them back before another thread uses a disk).
WinDiskCalls& DiskCalls();

}  // namespace tavrix
