#pragma once
// The two volume operations around a job: the device's label before it, and
// the eject after a success. Neither tells the user anything; a failed eject
// leaves a trace line for developers.

#include <string>
#include <string_view>

#include "ports/drive_table.h"
#include "ports/system_port.h"

namespace tavrix {

class VolumeControl {
public:
    VolumeControl(DriveTable& drives, SystemPort& system) : drives_(drives), system_(system) {}

    // Gives `drive` ("E:") the device's volume label. The result is not looked
    // at: a disk that keeps its old label updates all the same.
    void WriteVolumeLabel(std::string_view drive);
    // Locks, dismounts and ejects the volume of `driveName`, and once it is
    // ejected has the user told that the device of `serial` may be unplugged.
    // false when it is empty, cannot be opened, or its handle cannot be closed.
    bool EjectDeviceDisk(std::string driveName, std::string_view serial = {});

private:
    void Trace(int error);

    DriveTable& drives_;
    SystemPort& system_;
};

}  // namespace tavrix
