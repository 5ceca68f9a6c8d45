#pragma once
// The device disk's files on Linux: device-disk paths resolved through the
// drive table to the folder where the volume is mounted.
//
// Design notes. Every name below the root is opened relative to its parent
// folder with O_NOFOLLOW, so neither a ".." nor a symbolic link on the disk
// can lead an operation outside the drive's root. Files are written with
// plain write(2) and made durable with fsync(2).

#include "ports/disk_port.h"
#include "ports/drive_table.h"

namespace tavrix {

class PosixDisk final : public DiskPort {
public:
    explicit PosixDisk(DriveTable& drives) : drives_(drives) {}

    bool PathFileExists(std::string_view path) override;
    bool CreateDirectory(std::string_view path) override;
    std::unique_ptr<DiskFile> Open(std::string_view path, OpenMode mode) override;

private:
    DriveTable& drives_;
};

}  // namespace tavrix
