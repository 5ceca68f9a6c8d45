// The DISK list rebuilt from the per-row tables, with each disk's serial
// read from its device update log: the 8 bytes from offset 3 of
// "Resource/snlog.bin", a zero byte ending them early. The first disk whose
// log can be read is selected.
#include <array>

#include "app/tavrix_updata_app.h"

namespace tavrix {

std::optional<std::string> TavrixUpdataApp::ReadSerialTail(const std::string& drive) {
    const std::string path = drive + "/Resource/snlog.bin";
    if (!disk.PathFileExists(path)) return std::nullopt;
    std::unique_ptr<DiskFile> file = disk.Open(path, OpenMode::kRead);
    if (!file) return std::nullopt;
    std::array<char, 8> bytes{};
    const bool sought = file->Seek(3);
    const std::int64_t n = sought ? file->Read(bytes) : -1;
    file->Close();
    if (n < 0) return std::nullopt;  // a log that cannot be read is no log
    std::string_view tail(bytes.data(), static_cast<std::size_t>(n));
    tail = tail.substr(0, tail.find('\0'));
    return system.NarrowToText(tail);
}

void TavrixUpdataApp::RefreshDeviceList() {
    window.ResetRows(kIdDiskList);
    bool chosen = false;
    for (int i = 0; i < state.deviceCount; ++i) {
        window.AppendRow(kIdDiskList, state.driveNames[i] + " " + state.volumeLabels[i]);
        const std::optional<std::string> tail = ReadSerialTail(state.driveNames[i]);
        if (!tail) {
            state.serialTails[i].clear();
            state.volumeLabels[i].clear();
            continue;
        }
        state.serialTails[i] = *tail;
        if (window.SelectedRow(kIdDiskList) < 0) {
            state.serialTail = *tail;
            volumeLabel = state.volumeLabels[i];
            driveText = state.driveNames[i];
            window.SelectRow(kIdDiskList, i);
            chosen = true;
        }
    }

    if (state.deviceCount != 0) {
        const int sel = chosen ? window.SelectedRow(kIdDiskList) : 0;
        if (!chosen) driveText = state.driveNames[0];
        state.serialTail = state.serialTails[sel];
        volumeLabel = state.volumeLabels[sel];
        state.devicePresent = 1;
    } else {
        state.serialTail.clear();
        driveText.clear();
        volumeLabel.clear();
        state.devicePresent = 0;
    }
    diskText = driveText + " " + volumeLabel;
    serialText = state.serialTail.empty() ? "" : "KQM524" + state.serialTail;
    UpdateData(false);
}

}  // namespace tavrix
