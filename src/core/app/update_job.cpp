#include "app/update_job.h"

#include "device/device_log.h"
#include "device/device_serial.h"
#include "ports/device_path.h"

namespace tavrix {

UpdateJob::UpdateJob(JobParts parts) : p_(parts) {}

UpdateJob::~UpdateJob() { JoinWorker(); }

void UpdateJob::RefuseChecks(JobOutcome outcome) {
    busyMode_ = 0;
    lastOutcome_ = outcome;
}

void UpdateJob::Start(std::string drive, std::string serialTail) {
    driveText_ = std::move(drive);
    serialTail_ = std::move(serialTail);
    // From here on the job writes only to the volume that is the selected
    // drive now, whatever later takes its letter.
    jobDisk_ = p_.disk.PinVolume(DriveLetterOf(driveText_).value_or('?'));
    // Where the volume cannot be locked at all, the job goes on: what it
    // writes then tells what is wrong with the volume.
    volumeLock_ = jobDisk_->LockVolume();
    if (volumeLock_ != VolumeLock::kHeld) p_.volumes.WriteVolumeLabel(driveText_);

    if (worker_.joinable()) worker_.join();  // the last job's worker has ended
    workerActive_ = true;
    worker_ = std::thread([this] {
        UpdateThreadProc();
        p_.mirror.Release();
        jobDisk_.reset();  // the volume is the user's again
        {
            const std::lock_guard lock(workerMutex_);
            workerActive_ = false;
        }
        workerEnded_.notify_all();
    });
}

bool UpdateJob::WaitForWorker(std::chrono::milliseconds timeout) {
    std::unique_lock lock(workerMutex_);
    return workerEnded_.wait_for(lock, timeout, [this] { return !workerActive_; });
}

void UpdateJob::LockControls(bool locked) {
    for (int id : {kIdUpdateButton, kIdSnField, kIdDiskList}) p_.window.EnableControl(id, !locked);
    p_.window.EnableClose(!locked);
}

// The job ends the same way on every path: the window usable again, then
// the worker's flag, then busyMode, which lets device notices in again, so
// that a notice never finds the job half-ended. What each path shows comes
// before: its message box (whose OK the user gives while the window is
// still locked) or its status line.
void UpdateJob::End(JobOutcome outcome) {
    LockControls(false);
    jobRunning_ = 0;
    lastOutcome_ = outcome;
    busyMode_ = 0;
}

void UpdateJob::UpdateThreadProc() {
    LockControls(true);
    jobRunning_ = 1;

    if (volumeLock_ == VolumeLock::kHeld) {
        p_.status.Show(kMessage08);  // stays, so that the window still says why after OK
        p_.window.ShowMessageBox(MessageBoxKind::kWindow, kMessage08);
        return End(kOutcome08);
    }

    p_.status.Show(kStatusLinking);
    p_.mirror.Target(*jobDisk_, driveText_, serialTail_);
    if (p_.mirror.CheckServerLink() == 1) {
        p_.status.Keep(kMessage50);  // the status line keeps "Linking the server..."
        p_.window.ShowMessageBox(MessageBoxKind::kWindow, kMessage50);
        return End(kOutcome50);
    }

    p_.status.Show(kStatusUpdating);
    if (WriteDeviceLog(*jobDisk_, driveText_, serialTail_, p_.system.Now(), p_.status) == 0) {
        p_.status.Show(kMessage03);  // no message box: the status line says it
        return End(kOutcome03);
    }

    p_.window.StartTimer(kProgressTimerId, std::chrono::milliseconds(1000));
    if (p_.mirror.SyncDirectory("") != kFailureNone) return ReportFailure();
    Succeed();
}

// The status line keeps "Updating, please wait..." and the bar its place.
void UpdateJob::ReportFailure() {
    const int kind = p_.mirror.FailureKind();
    JobOutcome outcome = kOutcome07;
    MessageBoxKind box = MessageBoxKind::kApplication;
    if (kind == kFailureNetwork) {
        outcome = kOutcome04;
        box = MessageBoxKind::kWindow;
    } else if (kind == kFailureDisk) {
        p_.system.Sleep(std::chrono::milliseconds(1000));  // let a pulled-out disk be noticed
        outcome = p_.disks.DevicePresent() == 1 ? kOutcome05 : kOutcome06;
    }
    const std::string& message = outcome == kOutcome04   ? kMessage04
                                 : outcome == kOutcome05 ? kMessage05
                                 : outcome == kOutcome06 ? kMessage06
                                                         : kMessage07;
    p_.status.Keep(message);
    p_.window.ShowMessageBox(box, message);
    p_.window.StopTimer(kProgressTimerId);
    End(outcome);
}

void UpdateJob::Succeed() {
    p_.window.StopTimer(kProgressTimerId);
    p_.progress.Full();
    if (pauseBeforeSuccess_) p_.system.Sleep(std::chrono::milliseconds(200));
    p_.status.Keep(kMessageSuccess);
    p_.window.ShowMessageBox(MessageBoxKind::kWindow, kMessageSuccess);
    p_.status.ShowKept();

    // The drive to eject is taken while notices are still held off, so that
    // no arrival or removal can shift the rows under it; a volume that has
    // taken the job's letter meanwhile is not the job's to eject.
    const int sel = p_.window.SelectedRow(kIdDiskList);
    std::string drive = sel >= 0 && sel < p_.disks.Count() ? p_.disks.Row(sel).driveName : std::string();
    if (!drive.empty() && !IsJobVolume(drive)) drive.clear();
    p_.mirror.Release();
    jobDisk_.reset();  // lets go of the volume, which the eject unmounts
    End(kOutcomeSuccess);
    if (!drive.empty()) p_.volumes.EjectDeviceDisk(drive, SerialText(serialTail_));
}

void UpdateJob::JoinWorker() {
    if (worker_.joinable()) worker_.join();
}

}  // namespace tavrix
