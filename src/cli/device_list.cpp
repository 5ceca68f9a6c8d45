/*
 * Fills the DISK list from the device disks and prints it for the terminal: one line per row with
 * a mark on the selected row, the row's text, the full serial and, when known, the folder where
 * the drive is mounted.
 */
#include "cli/device_list.h"

#include <iomanip>

namespace tavrix::cli {

void StartDeviceList(TavrixUpdataApp& app) {
    app.ScanDeviceDisks();
    // The same 50 ms pause between the scan and the refresh as FindDeviceDisks keeps.
    app.system.Sleep(std::chrono::milliseconds(50));
    app.RefreshDeviceList();
}

void PrintDeviceList(TavrixUpdataApp& app, ConsoleWindow& window, std::ostream& out) {
    const int rows = window.RowCount(kIdDiskList);
    if (rows == 0) {
        out << "no device disk found\n";
        return;
    }
    const int selected = window.SelectedRow(kIdDiskList);
    for (int i = 0; i < rows; ++i) {
        const std::string& tail = app.state.serialTails[i];
        // An empty serial tail prints "(none)" rather than the prefix alone.
        const std::string serial = tail.empty() ? "(none)" : "KQM524" + tail;
        out << (i == selected ? "* " : "  ") << std::left << std::setw(20) << window.RowText(kIdDiskList, i)
            << "SN: " << std::setw(16) << serial;
        // Where the volume is mounted, for the technician; the window's row stays as it is.
        const std::string& drive = app.state.driveNames[i];
        // A row with no drive name, or whose drive has no root folder in the drive table, gets no
        // folder column.
        if (const auto folder = drive.empty() ? std::nullopt : app.drives.RootFolder(drive[0]))
            out << "  " << folder->string();
        out << "\n";
    }
}

}  // namespace tavrix::cli
