/*
 * Prints the DISK list the window holds, one line per row, with the serial from the app's disk
 * table and, where known, the folder the volume is mounted at.
 */
#include "cli/device_list.h"

#include <iomanip>

#include "device/device_serial.h"

namespace tavrix::cli {

void StartDeviceList(TavrixUpdataApp& app) { app.FindDeviceDisks(); }

void PrintDeviceList(TavrixUpdataApp& app, ConsoleWindow& window, std::ostream& out) {
    const int rows = window.RowCount(kIdDiskList);
    if (rows == 0) {
        out << "no device disk found\n";
        return;
    }
    const int selected = window.SelectedRow(kIdDiskList);
    for (int i = 0; i < rows; ++i) {
        // Row i of the window's list and row i of the app's disk table are read side by side, so
        // both must hold the same rows in the same order.
        const DeviceRow& row = app.Disks().Row(i);
        // An empty serial tail prints as (none).
        const std::string serial = row.serialTail.empty() ? "(none)" : SerialText(row.serialTail);
        out << (i == selected ? "* " : "  ") << std::left << std::setw(20) << window.RowText(kIdDiskList, i)
            << "SN: " << std::setw(16) << serial;
        // Where the volume is mounted, for the technician; the window's row stays as it is.
        if (const auto folder = app.Drives().RootFolder(row.driveName[0]))
            out << "  " << folder->string();
        out << "\n";
    }
}

}  // namespace tavrix::cli
