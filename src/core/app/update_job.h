#pragma once
// The update job on its worker thread: it links the server, writes the
// device update log, mirrors the tree while the progress bar moves, reports
// the outcome and, after a success, ejects the disk.
//
// Design notes. One job at a time. busyMode is 136 from the Update click
// (the checks on the window's thread) to the job's end, and while it is the
// window takes no device notice, so the rows, the selected drive and the
// serial stay fixed for the worker. The job writes only to the volume that
// was the selected drive at the click: it pins that volume, and every file
// operation through the pin fails once the drive leads to another; it locks
// the volume too, so that a second job on it, of this program or another,
// writes nothing at all and says so. The
// worker reaches the window through its port, which carries each call to
// the window's thread and waits; the window's thread never waits for the
// worker while it runs (only at program end, so that the program never
// ends under it).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/job_messages.h"
#include "app/progress_bar.h"
#include "common/relaxed_int.h"
#include "common/status_line.h"
#include "device/device_disks.h"
#include "device/volume_control.h"
#include "ports/disk_port.h"
#include "ports/system_port.h"
#include "ports/window_port.h"
#include "sync/tree_mirror.h"

namespace tavrix {

inline constexpr int kBusyMode = 136;  // the window's busy mark, as the device's software has always set it

struct JobParts {
    WindowPort& window;
    StatusLine& status;
    ProgressBar& progress;
    TreeMirror& mirror;
    DeviceDisks& disks;
    VolumeControl& volumes;
    DiskPort& disk;
    SystemPort& system;
};

class UpdateJob {
public:
    explicit UpdateJob(JobParts parts);
    // Waits for a worker that is still finishing (the eject after a success).
    ~UpdateJob();
    UpdateJob(const UpdateJob&) = delete;
    UpdateJob& operator=(const UpdateJob&) = delete;

    // The Update click's checks begin, and end refused with `outcome`.
    void BeginChecks() { busyMode_ = kBusyMode; }
    void RefuseChecks(JobOutcome outcome);
    // The checks passed: pins the volume of `drive`, gives it the device's
    // label, and starts the worker for the serial tail.
    void Start(std::string drive, std::string serialTail);
    // The worker's whole run.
    void UpdateThreadProc();

    // busyMode is 136: from the click to the job's end.
    bool Busy() const { return busyMode_ == kBusyMode; }
    // jobRunning: while the worker runs the job.
    bool Running() const { return jobRunning_ == 1; }
    // Until after the eject.
    bool WorkerActive() const { return workerActive_; }
    // Waits until the worker has ended, at most `timeout`; whether it has.
    bool WaitForWorker(std::chrono::milliseconds timeout);
    void JoinWorker();
    // A front end without a progress bar to show at 100 skips the pause
    // that lets the bar be seen full before the success message.
    void SkipPauseBeforeSuccess() { pauseBeforeSuccess_ = false; }
    // 0 for success, else the number of its message; kOutcomeNone before any.
    int LastOutcome() const { return lastOutcome_; }

private:
    void LockControls(bool locked);
    // Every end of the job: the window is usable again and both flags are 0.
    void End(JobOutcome outcome);
    void ReportFailure();
    void Succeed();
    // The pinned view finds the root of `drive` only while it is the job's volume.
    bool IsJobVolume(const std::string& drive) { return jobDisk_->PathFileExists(drive); }

    JobParts p_;
    std::string driveText_;
    std::string serialTail_;
    std::unique_ptr<DiskPort> jobDisk_;  // set at the click, before the worker starts
    VolumeLock volumeLock_ = VolumeLock::kUnavailable;  // taken with the pin
    RelaxedInt busyMode_;
    RelaxedInt jobRunning_;
    std::atomic<int> lastOutcome_{kOutcomeNone};
    std::thread worker_;
    std::atomic<bool> workerActive_{false};
    std::mutex workerMutex_;  // with workerEnded_: the worker's end, awaited
    std::condition_variable workerEnded_;
    bool pauseBeforeSuccess_ = true;
};

}  // namespace tavrix
