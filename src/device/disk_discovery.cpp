// Which volumes are device disks: removable volumes below 16,000,000,000
// bytes, found at start-up, then followed through the system's volume
// notices. The per-row tables of UpdateState and the DISK list stay parallel:
// row i of the list is entry i of every table.
//
// Design notes. Notices are ignored while a job is under way (busyMode), so
// the rows, the selected drive and the serial stay fixed for the worker. A
// removal only ever takes out a row that is listed; anything else leaves the
// tables, the count and the list as they are.
#include "app/tavrix_updata_app.h"
#include "device/list_search.h"

namespace tavrix {
namespace {

constexpr std::uint64_t kDeviceDiskLimit = 16'000'000'000ULL;  // decimal, not 16 GiB

std::string Designator(char letter) { return std::string{letter, ':'}; }

}  // namespace

char DriveLetterFromUnitMask(std::uint32_t unitMask) {
    int index = 0;
    for (; index < 26; ++index) {
        if (unitMask & (1u << index)) break;
    }
    return static_cast<char>('A' + index);
}

bool TavrixUpdataApp::QueryDeviceVolume(char letter, std::string& label) {
    label = drives.Label(letter).value_or("");  // a failed label query: no label
    const std::optional<std::uint64_t> size = drives.TotalBytes(letter);
    return size.has_value() && *size < kDeviceDiskLimit;
}

bool TavrixUpdataApp::AppendDevice(char letter, const std::string& label) {
    const int row = state.deviceCount;
    if (row >= kMaxDevices) return false;  // the tables hold 16 rows
    state.driveNames[row] = Designator(letter);
    state.volumeLabels[row] = label;
    state.serialTails[row].clear();
    state.deviceCount = row + 1;
    return true;
}

void TavrixUpdataApp::ScanDeviceDisks() {
    for (char letter : drives.Letters()) {
        const DriveType type = drives.Type(letter);
        if (type == DriveType::kNoRootDir) break;  // the scan ends here
        if (type != DriveType::kRemovable) continue;
        std::string label;
        if (QueryDeviceVolume(letter, label)) AppendDevice(letter, label);
    }
}

void TavrixUpdataApp::OnDeviceChange(unsigned event, const DeviceBroadcast& notice) {
    if (event != kDeviceArrival && event != kDeviceRemoveComplete) return;
    if (state.busyMode == kBusyMode || notice.deviceType != kDeviceTypeVolume || notice.flags != 0) return;
    const char letter = DriveLetterFromUnitMask(notice.unitMask);
    if (letter > 'Z') return;  // names no drive

    if (event == kDeviceArrival) {
        std::string label;
        if (QueryDeviceVolume(letter, label) && AppendDevice(letter, label)) {
            window.AppendRow(kIdDiskList, Designator(letter) + " " + label);
            RefreshDeviceList();
        }
        state.devicePresent = 1;
        return;
    }

    if (state.jobRunning == 1) return;
    const int row = FindRowByPrefix(window, kIdDiskList, Designator(letter), 0);
    if (row < 0 || row >= state.deviceCount) return;  // never listed
    window.DeleteRow(kIdDiskList, row);
    RemoveDeviceRow(row);
    RefreshDeviceList();
}

void TavrixUpdataApp::RemoveDeviceRow(int row) {
    const int count = state.deviceCount;
    for (int i = row; i + 1 < count; ++i) {
        state.driveNames[i] = std::move(state.driveNames[i + 1]);
        state.serialTails[i] = std::move(state.serialTails[i + 1]);
        state.volumeLabels[i] = std::move(state.volumeLabels[i + 1]);
    }
    state.driveNames[count - 1].clear();
    state.serialTails[count - 1].clear();
    state.volumeLabels[count - 1].clear();
    state.deviceCount = count - 1;
}

void TavrixUpdataApp::OnDiskSelChange() {
    // From the Update click on, the disk and serial are the job's: a choice
    // that reached the list behind the click is undone, not taken.
    if (state.busyMode == kBusyMode) return UpdateData(false);
    const int sel = window.SelectedRow(kIdDiskList);
    if (sel < 0 || sel >= state.deviceCount) return;
    diskText = window.RowText(kIdDiskList, sel);
    driveText = diskText.substr(0, 2);
    state.serialTail = state.serialTails[sel];
    serialText = state.serialTail.empty() ? "" : "KQM524" + state.serialTail;
    volumeLabel = state.volumeLabels[sel];
    UpdateData(false);
}

void TavrixUpdataApp::UpdateData(bool fromControls) {
    if (fromControls) {
        serialText = window.ControlText(kIdSnField);
        const int sel = window.SelectedRow(kIdDiskList);
        diskText = sel >= 0 ? window.RowText(kIdDiskList, sel) : "";
        return;
    }
    window.SetControlText(kIdSnField, serialText);
    const int row = FindRowByPrefix(window, kIdDiskList, diskText, -1);
    if (row >= 0) window.SelectRow(kIdDiskList, row);
}

}  // namespace tavrix
