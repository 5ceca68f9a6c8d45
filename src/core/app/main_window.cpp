// The main window's own steps: its start-up, the progress timer, whether it
// may close, and the Update button's checks.
#include "app/main_window.h"

#include "device/device_serial.h"

namespace tavrix {

// Members are built in declaration order: the mirror takes the requests and status line built
// before it, and job_, built last, takes references to the parts above it.
TavrixUpdataApp::TavrixUpdataApp(std::unique_ptr<HttpPort> client, AppPorts ports, ServerEndpoints endpoints)
    : window_(ports.window),
      disk_(ports.disk),
      drives_(ports.drives),
      system_(ports.system),
      status_(ports.window),
      progress_(ports.window),
      requests_(std::move(client), std::move(endpoints)),
      mirror_(requests_, ports.window, status_),
      disks_(ports.drives, ports.disk),
      volumes_(ports.drives, ports.system),
      job_(JobParts{ports.window, status_, progress_, mirror_, disks_, volumes_, ports.disk, ports.system}) {}

void TavrixUpdataApp::OnInitDialog() {
    serialText_.clear();
    driveText_.clear();
    diskText_.clear();
    status_.Clear();
    serialTail_.clear();
    disks_.Clear();
    mirror_.Reset();
    for (int id : {kIdSnField, kIdUpdateButton, kIdDiskList}) window_.EnableControl(id, true);
    progress_.Reset();
    status_.Show(kStatusAtStart);
    FindDeviceDisks();
}

void TavrixUpdataApp::FindDeviceDisks() {
    disks_.ScanDeviceDisks();
    if (pauseAfterScan_) system_.Sleep(std::chrono::milliseconds(50));
    RefreshDeviceList();
}

void TavrixUpdataApp::OnTimer(int id) {
    // Ticks of any other timer are ignored; each tick reads the mirror's counters as they stand at
    // that moment.
    if (id == kProgressTimerId) progress_.Tick(mirror_.Progress());
}

bool TavrixUpdataApp::CanClose() const { return !job_.Running() && !job_.Busy(); }

// A check's message goes into statusText and a message box; the status
// line keeps its text.
void TavrixUpdataApp::Refuse(const std::string& message, JobOutcome outcome) {
    status_.Keep(message);
    window_.ShowMessageBox(MessageBoxKind::kWindow, message);
    job_.RefuseChecks(outcome);
}

void TavrixUpdataApp::OnUpdateClicked() {
    // WorkerActive also covers the time after End, when Running and Busy are already cleared but
    // the worker is still releasing the mirror and the volume.
    if (job_.Running() || job_.Busy() || job_.WorkerActive()) return;  // one job at a time
    // Only serialText_ and diskText_ are read back; driveText_ stays as the last refresh or
    // selection set it.
    UpdateData(true);

    mirror_.Reset();
    // A refusal below undoes this through RefuseChecks, which clears busyMode and records the
    // outcome.
    job_.BeginChecks();
    progress_.Reset();

    // The checks run in order (no drive gives 80, a wrong prefix 81, too short 82), and only the
    // first to fail shows a message.
    if (driveText_.empty()) return Refuse(kMessage80, kOutcome80);
    if (std::string_view(serialText_).substr(0, DeviceLayout::kSerialPrefix.size()) != DeviceLayout::kSerialPrefix)
        return Refuse(kMessage81, kOutcome81);
    if (SerialTextLength(serialText_) < kSerialMinLength) return Refuse(kMessage82, kOutcome82);

    // The tail comes from the SN field's text rather than the row's, so an edited field is what
    // the job uses.
    serialTail_ = SerialTailOf(serialText_);
    job_.Start(driveText_, serialTail_);
}

}  // namespace tavrix
