// The update job: the Update button's checks on the UI thread, then the
// worker that links the server, writes the device update log, mirrors the
// tree, reports the outcome and ejects the disk after a success.
//
// Design notes. One job at a time: a click while a job is under way is
// refused. The worker changes controls and shows its message boxes through
// the window port, which carries each call to the UI thread and waits; the UI
// thread never waits for the worker while it runs (only at program end, so
// that the program never ends under it).
#include "app/job_messages.h"
#include "app/tavrix_updata_app.h"
#include "platform/device_path.h"

namespace tavrix {
namespace {

constexpr std::string_view kSerialPrefix = "KQM524";
constexpr std::size_t kSerialMinLength = 14;
constexpr std::size_t kTailLength = 8;

}  // namespace

void TavrixUpdataApp::OnUpdateClicked() {
    if (state.jobRunning == 1 || state.busyMode == kBusyMode || workerActive_) return;  // one job at a time
    UpdateData(true);

    state.progressActive = 0;
    state.level = 0;
    state.failureKind = kFailureNone;
    state.busyMode = kBusyMode;
    for (int i = 0; i < 2; ++i) {
        state.levelTotal[i] = 0;
        state.levelDone[i] = 0;
    }
    state.progressPercent = 0;
    state.lastShownPercent = 0;
    window.SetProgress(0);

    auto refuse = [this](const std::string& message, JobOutcome outcome) {
        statusText = message;  // the status line keeps its text
        window.ShowMessageBox(MessageBoxKind::kWindow, message);
        state.busyMode = 0;
        lastOutcome = outcome;
    };
    if (driveText.empty()) return refuse(kMessage80, kOutcome80);
    if (std::string_view(serialText).substr(0, kSerialPrefix.size()) != kSerialPrefix)
        return refuse(kMessage81, kOutcome81);
    if (serialText.size() < kSerialMinLength) return refuse(kMessage82, kOutcome82);

    state.serialTail = serialText.substr(serialText.size() - kTailLength);
    state.requestSerial = state.serialTail;
    // From here on the job writes only to the volume that is the selected
    // drive now, whatever later takes its letter.
    jobDisk_ = disk.PinVolume(DriveLetterOf(driveText).value_or('?'));
    WriteVolumeLabel();

    if (worker_.joinable()) worker_.join();  // the last job's worker has ended
    workerActive_ = true;
    worker_ = std::thread([this] {
        UpdateThreadProc();
        jobDisk_.reset();  // the volume is the user's again
        workerActive_ = false;
    });
}

void TavrixUpdataApp::LockControls(bool locked) {
    if (locked) {
        window.EnableControl(kIdUpdateButton, false);
        window.EnableControl(kIdSnField, false);
        window.EnableControl(kIdDiskList, false);
        window.EnableClose(false);
    } else {
        window.EnableControl(kIdUpdateButton, true);
        window.EnableControl(kIdSnField, true);
        window.EnableControl(kIdDiskList, true);
        window.EnableClose(true);
    }
}

void TavrixUpdataApp::UpdateThreadProc() {
    LockControls(true);
    state.jobRunning = 1;

    ShowStatus(kStatusLinking);
    if (CheckServerLink() == 1) {
        statusText = kMessage50;
        window.ShowMessageBox(MessageBoxKind::kWindow, statusText);
        LockControls(false);
        state.jobRunning = 0;
        lastOutcome = kOutcome50;
        state.busyMode = 0;
        return;
    }

    ShowStatus(kStatusUpdating);
    if (WriteDeviceLog() == 0) {
        statusText = kMessage03;
        state.jobRunning = 0;
        LockControls(false);
        window.SetControlText(kIdStatusLine, statusText);
        lastOutcome = kOutcome03;
        state.busyMode = 0;
        return;
    }

    window.StartTimer(kProgressTimerId, std::chrono::milliseconds(1000));
    if (SyncDirectory("") != kFailureNone) {
        JobOutcome outcome;
        if (state.failureKind == kFailureNetwork) {
            statusText = kMessage04;
            outcome = kOutcome04;
            window.ShowMessageBox(MessageBoxKind::kWindow, statusText);
        } else if (state.failureKind == kFailureDisk) {
            system.Sleep(std::chrono::milliseconds(1000));  // let a pulled-out disk be noticed
            const bool present = state.devicePresent == 1;
            statusText = present ? kMessage05 : kMessage06;
            outcome = present ? kOutcome05 : kOutcome06;
            window.ShowMessageBox(MessageBoxKind::kApplication, statusText);
        } else {
            statusText = kMessage07;
            outcome = kOutcome07;
            window.ShowMessageBox(MessageBoxKind::kApplication, statusText);
        }
        window.StopTimer(kProgressTimerId);
        LockControls(false);
        state.jobRunning = 0;
        lastOutcome = outcome;
        state.busyMode = 0;
        return;
    }

    window.StopTimer(kProgressTimerId);
    state.progressPercent = 100;
    window.SetProgress(100);
    system.Sleep(std::chrono::milliseconds(200));
    statusText = kMessageSuccess;
    window.ShowMessageBox(MessageBoxKind::kWindow, statusText);
    window.SetControlText(kIdStatusLine, statusText);

    // The drive to eject is taken while notices are still held off, so that
    // no arrival or removal can shift the rows under it; a volume that has
    // taken the job's letter meanwhile is not the job's to eject.
    const int sel = window.SelectedRow(kIdDiskList);
    std::string drive = sel >= 0 && sel < state.deviceCount ? state.driveNames[sel] : std::string();
    if (!drive.empty() && !IsJobVolume(drive)) drive.clear();
    jobDisk_.reset();  // lets go of the volume, which the eject unmounts
    LockControls(false);
    state.jobRunning = 0;
    lastOutcome = kOutcomeSuccess;
    state.busyMode = 0;
    if (!drive.empty()) EjectDeviceDisk(drive);
}

// The pinned view finds the root of `drive` only while it is the job's volume.
bool TavrixUpdataApp::IsJobVolume(const std::string& drive) { return JobDisk().PathFileExists(drive); }

void TavrixUpdataApp::JoinWorker() {
    if (worker_.joinable()) worker_.join();
}

}  // namespace tavrix
