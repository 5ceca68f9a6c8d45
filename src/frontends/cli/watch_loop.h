#pragma once

#include <atomic>
#include <ostream>

#include "app/main_window.h"
#include "cli/console_window.h"

namespace tavrix::cli {

// Follows the device disks as they come and go: each volume notice of the
// drive table goes to the window's device-change handler on this thread, and
// the DISK list is printed again after it. Returns when `stop` is set (a
// signal handler sets it).
void RunWatch(TavrixUpdataApp& app, ConsoleWindow& window, const std::atomic<bool>& stop, std::ostream& out);

}  // namespace tavrix::cli
