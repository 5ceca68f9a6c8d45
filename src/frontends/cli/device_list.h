#pragma once

#include <ostream>

#include "app/main_window.h"
#include "cli/console_window.h"

namespace tavrix::cli {

// The window's start-up for the device disks: scan, a 50 ms pause, then the
// DISK list with each disk's serial and the selection.
void StartDeviceList(TavrixUpdataApp& app);

// Prints each DISK row with its serial, the selected one marked, as the
// window shows them.
void PrintDeviceList(TavrixUpdataApp& app, ConsoleWindow& window, std::ostream& out);

}  // namespace tavrix::cli
