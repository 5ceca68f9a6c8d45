// The main window's own steps: its start-up, the progress timer, and whether
// it may close.
#include "app/job_messages.h"
#include "app/tavrix_updata_app.h"

namespace tavrix {

void TavrixUpdataApp::OnInitDialog() {
    serialText.clear();
    driveText.clear();
    diskText.clear();
    statusText.clear();
    state.serialTail.clear();
    state.deviceCount = 0;
    state.progressActive = 0;
    state.jobRunning = 0;
    window.EnableControl(kIdSnField, true);
    window.EnableControl(kIdUpdateButton, true);
    window.EnableControl(kIdDiskList, true);
    state.progressPercent = 0;
    ShowStatus(kStatusAtStart);
    window.SetProgress(state.progressPercent);

    ScanDeviceDisks();
    system.Sleep(std::chrono::milliseconds(50));
    RefreshDeviceList();
}

// Each top-level entry is worth 100 / dirTotal percent, shared evenly among
// the entries of the second-level list being walked. The counters come from
// the worker and may be seen out of step: the bar never moves back.
void TavrixUpdataApp::OnTimer(int id) {
    if (id != kProgressTimerId || state.progressActive <= 0) return;
    const int dirTotal = state.dirTotal();
    const int fileTotal = state.fileTotal();
    int percent = 0;
    if (dirTotal >= 1 && fileTotal >= 1) {
        // The product of two listings' sizes does not always fit in an int.
        const std::int64_t share = static_cast<std::int64_t>(fileTotal) * dirTotal;
        percent = static_cast<int>(state.dirsDone() * 100.0 / dirTotal +
                                   state.filesDone() * 100.0 / static_cast<double>(share));
    }
    if (percent < state.lastShownPercent) percent = state.lastShownPercent;
    if (percent > 100) percent = 100;
    state.progressPercent = percent;
    window.SetProgress(percent);
    state.lastShownPercent = percent;
}

bool TavrixUpdataApp::CanClose() const { return state.jobRunning != 1 && state.busyMode != kBusyMode; }

}  // namespace tavrix
