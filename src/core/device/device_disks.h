#pragma once
// The device disks that are present: removable volumes below
// 16,000,000,000 bytes, each a row of the DISK list with its drive
// designator, volume label and the serial tail read from its device update
// log. Found at start-up, then followed through arrivals and removals.

#include <optional>
#include <string>
#include <vector>

#include "common/relaxed_int.h"
#include "ports/disk_port.h"
#include "ports/drive_table.h"

namespace tavrix {

struct DeviceRow {
    std::string driveName;    // "E:"
    std::string volumeLabel;  // emptied with the tail when the disk has no readable log
    std::string serialTail;
};

class DeviceDisks {
public:
    static constexpr int kMaxRows = 16;

    DeviceDisks(DriveTable& drives, DiskPort& disk);

    // The start-up scan: every removable volume that qualifies, in letter
    // order, until a letter without a root.
    void ScanDeviceDisks();
    // The label of `letter`'s volume when it qualifies as a device disk
    // (whatever its type); nullopt otherwise.
    std::optional<std::string> QualifyingVolume(char letter);
    // A row at the end; false when the list is full.
    bool Append(char letter, std::string label);
    void Remove(int row);
    // Gives row `row` the label its volume has now; false when it had it already.
    bool Relabel(int row, std::string label);
    void Clear() { rows_.clear(); }

    // Reads the serial tail of row `row`'s disk into the row; a disk without
    // a readable log loses its tail and its label. The tail, or nullopt.
    std::optional<std::string> ReadSerial(int row);

    int Count() const { return static_cast<int>(rows_.size()); }
    // The row of the disk on `letter`; -1 when it is not listed.
    int Find(char letter) const;
    const DeviceRow& Row(int row) const { return rows_.at(static_cast<std::size_t>(row)); }
    const std::vector<DeviceRow>& Rows() const { return rows_; }

    // 1 while a device disk is listed (as the last refresh or arrival found),
    // read by the job when a disk refused a file.
    int DevicePresent() const { return devicePresent_; }
    void SetDevicePresent(bool present) { devicePresent_ = present ? 1 : 0; }


private:
    DriveTable& drives_;
    DiskPort& disk_;
    std::vector<DeviceRow> rows_;  // changed on the window's thread only, never during a job
    RelaxedInt devicePresent_;
};

}  // namespace tavrix
