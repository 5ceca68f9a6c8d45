#pragma once
// TavrixUpdataApp: the main window's logic, free of any toolkit. It holds the
// texts its controls show and composes the parts of the system: the server
// requests, the tree mirror, the device disks, volume control and the update
// job. Its operations are the window's handlers (start-up, the progress
// timer, the Update button, the DISK list, the system's volume notices) and
// the refresh of the DISK list with each disk's serial. It reaches the
// window, the device disk and the operating system only through the ports
// it is given.

#include <memory>
#include <string>

#include "app/device_notices.h"
#include "app/progress_bar.h"
#include "app/update_job.h"
#include "common/status_line.h"
#include "device/device_disks.h"
#include "device/volume_control.h"
#include "net/endpoints.h"
#include "net/server_requests.h"
#include "ports/disk_port.h"
#include "ports/drive_table.h"
#include "ports/http_port.h"
#include "ports/system_port.h"
#include "ports/window_port.h"
#include "sync/tree_mirror.h"

namespace tavrix {

struct AppPorts {
    WindowPort& window;
    DiskPort& disk;
    DriveTable& drives;
    SystemPort& system;
};

class TavrixUpdataApp {
public:
    TavrixUpdataApp(std::unique_ptr<HttpPort> client, AppPorts ports,
                    ServerEndpoints endpoints = ServerEndpoints::Default());

    // The window's start-up: its controls and texts, then the device disks.
    void OnInitDialog();
    // The device disks of start-up: the scan, a pause of 50 ms, the DISK list.
    void FindDeviceDisks();
    // The progress timer's tick.
    void OnTimer(int id);
    // Whether the window may close now: never while a job runs.
    bool CanClose() const;

    // The Update button: its checks, then the job on a worker thread.
    void OnUpdateClicked();
    // The user's choice of a row in the DISK list.
    void OnDiskSelChange();
    // A volume arrived or left (`event` kDeviceArrival or kDeviceRemoveComplete).
    void OnDeviceChange(unsigned event, const DeviceBroadcast& notice);
    // A notice of the drive table, handled as the system's broadcast; a
    // label learned late changes only the text of the volume's row.
    void OnVolumeNotice(const VolumeNotice& notice) {
        if (notice.labelChanged) return OnLabelChanged(DriveLetterFromUnitMask(notice.unitMask));
        OnDeviceChange(notice.arrival ? kDeviceArrival : kDeviceRemoveComplete,
                       DeviceBroadcast{kDeviceTypeVolume, notice.unitMask, notice.flags});
    }
    // The drive table learned the label of `letter`'s volume: its row, when
    // listed, shows it; the selection stays.
    void OnLabelChanged(char letter);

    // Rebuilds the DISK list from the rows, reads every disk's serial,
    // selects the first disk with one and shows its serial in the SN field.
    void RefreshDeviceList();
    // The data exchange between the SN field and DISK list and their
    // members: from the controls when `fromControls`, else to them.
    void UpdateData(bool fromControls);

    // What the front ends and tests ask.
    const DeviceDisks& Disks() const { return disks_; }
    DeviceDisks& Disks() { return disks_; }
    DriveTable& Drives() { return drives_; }
    DiskPort& Disk() { return disk_; }
    const ServerEndpoints& Endpoints() const { return requests_.Endpoints(); }
    TreeMirror& Mirror() { return mirror_; }
    const UpdateJob& Job() const { return job_; }
    const ProgressBar& Progress() const { return progress_; }
    const std::string& SerialText() const { return serialText_; }
    const std::string& DriveText() const { return driveText_; }
    const std::string& DiskText() const { return diskText_; }
    const std::string& VolumeLabel() const { return volumeLabel_; }
    const std::string& StatusText() const { return status_.Text(); }
    // The selected disk's serial tail (the job's, from the click on).
    const std::string& SerialTail() const { return serialTail_; }
    bool WorkerActive() const { return job_.WorkerActive(); }
    bool WaitForWorker(std::chrono::milliseconds timeout) { return job_.WaitForWorker(timeout); }
    void JoinWorker() { job_.JoinWorker(); }
    // For a front end with no list to settle and no bar to show full (the
    // terminal): no pause after the disk scan, nor before the success
    // message. The window keeps both.
    void SkipWindowPauses() {
        pauseAfterScan_ = false;
        job_.SkipPauseBeforeSuccess();
    }
    int LastOutcome() const { return job_.LastOutcome(); }

private:
    void Refuse(const std::string& message, JobOutcome outcome);

    WindowPort& window_;
    DiskPort& disk_;
    DriveTable& drives_;
    SystemPort& system_;
    StatusLine status_;
    ProgressBar progress_;
    ServerRequests requests_;
    TreeMirror mirror_;
    DeviceDisks disks_;
    VolumeControl volumes_;

    // The texts of the controls and the selected disk.
    std::string serialText_;
    std::string driveText_;
    std::string volumeLabel_;
    std::string diskText_;
    std::string serialTail_;
    bool pauseAfterScan_ = true;

    UpdateJob job_;  // last: its worker uses everything above
};

}  // namespace tavrix
