// The DISK list and the SN field: rebuilt from the device disks after every
// change, the user's choice of a row, and the system's volume notices. The
// first disk in list order whose device update log can be read is selected
// after every refresh, whatever was selected before.
//
// Design notes. Notices are ignored from the Update click to the job's end
// (busyMode), and removals also while the worker runs, so the rows, the
// selected drive and the serial stay fixed for the worker. A removal only
// ever takes out a row that is listed; anything else leaves the rows and the
// list as they are.
#include "app/main_window.h"
#include "device/device_serial.h"
#include "device/list_search.h"

namespace tavrix {

void TavrixUpdataApp::RefreshDeviceList() {
    window_.ResetRows(kIdDiskList);
    int chosen = -1;
    for (int i = 0; i < disks_.Count(); ++i) {
        // The row shows the label held before the disk's log is read.
        window_.AppendRow(kIdDiskList, disks_.Row(i).driveName + " " + disks_.Row(i).volumeLabel);
        if (!disks_.ReadSerial(i)) continue;
        if (window_.SelectedRow(kIdDiskList) < 0) {
            window_.SelectRow(kIdDiskList, i);
            chosen = i;
        }
    }

    if (disks_.Count() != 0) {
        // Without a disk with a serial: the first, unselected, with no serial.
        const DeviceRow& row = disks_.Row(chosen >= 0 ? window_.SelectedRow(kIdDiskList) : 0);
        driveText_ = row.driveName;
        serialTail_ = row.serialTail;
        volumeLabel_ = row.volumeLabel;
        disks_.SetDevicePresent(true);
    } else {
        serialTail_.clear();
        driveText_.clear();
        volumeLabel_.clear();
        disks_.SetDevicePresent(false);
    }
    diskText_ = driveText_ + " " + volumeLabel_;
    serialText_ = tavrix::SerialText(serialTail_);
    UpdateData(false);
}

void TavrixUpdataApp::OnDiskSelChange() {
    // From the Update click on, the disk and serial are the job's: a choice
    // that reached the list behind the click is undone, not taken.
    if (job_.Busy()) return UpdateData(false);
    const int sel = window_.SelectedRow(kIdDiskList);
    if (sel < 0 || sel >= disks_.Count()) return;
    diskText_ = window_.RowText(kIdDiskList, sel);
    driveText_ = diskText_.substr(0, 2);
    serialTail_ = disks_.Row(sel).serialTail;
    serialText_ = tavrix::SerialText(serialTail_);
    volumeLabel_ = disks_.Row(sel).volumeLabel;
    UpdateData(false);
}

void TavrixUpdataApp::OnDeviceChange(unsigned event, const DeviceBroadcast& notice) {
    if (event != kDeviceArrival && event != kDeviceRemoveComplete) return;
    if (!TakesNotice(event, job_.Busy(), job_.Running())) return;
    if (notice.deviceType != kDeviceTypeVolume || notice.flags != 0) return;
    const char letter = DriveLetterFromUnitMask(notice.unitMask);
    if (letter > 'Z') return;  // names no drive
    const std::string designator{letter, ':'};

    if (event == kDeviceArrival) {
        // Already listed: the watch starts before the first scan, so a volume
        // mounted in between comes both ways.
        if (disks_.Find(letter) >= 0) return;
        std::optional<std::string> label = disks_.QualifyingVolume(letter);
        if (label && disks_.Append(letter, *label)) {
            window_.AppendRow(kIdDiskList, designator + " " + *label);
            RefreshDeviceList();
        }
        disks_.SetDevicePresent(true);
        return;
    }

    const int row = FindRowByPrefix(window_, kIdDiskList, designator, 0);
    if (row < 0 || row >= disks_.Count()) return;  // never listed
    window_.DeleteRow(kIdDiskList, row);
    disks_.Remove(row);
    RefreshDeviceList();
}

void TavrixUpdataApp::OnLabelChanged(char letter) {
    // The rows stay fixed for the job, as for any other notice.
    if (!TakesNotice(kDeviceArrival, job_.Busy(), job_.Running())) return;
    const int row = disks_.Find(letter);
    if (row < 0) return;  // never listed
    const std::optional<std::string> label = drives_.Label(letter);
    if (!label || !disks_.Relabel(row, *label)) return;
    // Only the row's text changes: the rows are shown again as they are,
    // no log is read and the selection stays where it was.
    const int sel = window_.SelectedRow(kIdDiskList);
    window_.ResetRows(kIdDiskList);
    for (int i = 0; i < disks_.Count(); ++i)
        window_.AppendRow(kIdDiskList, disks_.Row(i).driveName + " " + disks_.Row(i).volumeLabel);
    if (sel >= 0) window_.SelectRow(kIdDiskList, sel);
    if (driveText_ == disks_.Row(row).driveName) {
        volumeLabel_ = *label;
        diskText_ = driveText_ + " " + volumeLabel_;
    }
}

void TavrixUpdataApp::UpdateData(bool fromControls) {
    if (fromControls) {
        serialText_ = window_.ControlText(kIdSnField);
        const int sel = window_.SelectedRow(kIdDiskList);
        diskText_ = sel >= 0 ? window_.RowText(kIdDiskList, sel) : "";
        return;
    }
    window_.SetControlText(kIdSnField, serialText_);
    const int row = FindRowByPrefix(window_, kIdDiskList, diskText_, -1);
    if (row >= 0) window_.SelectRow(kIdDiskList, row);
}

}  // namespace tavrix
