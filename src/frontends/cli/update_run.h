#pragma once

#include <optional>
#include <string>

#include "app/main_window.h"
#include "cli/console_window.h"

namespace tavrix::cli {

inline constexpr int kExitUsage = 2;

// Starts as the window does, picks `drive` when given (as choosing it in the
// DISK list would), presses Update and waits for the job, ticking the progress
// timer once a second meanwhile. Returns 0 after a success, else the number
// of the failure message (80, 81, 82, 50, 3, 4, 5, 6, 7, 8), or kExitUsage when
// `drive` is not listed.
int RunUpdate(TavrixUpdataApp& app, ConsoleWindow& window, const std::optional<std::string>& drive,
              std::ostream& err);

}  // namespace tavrix::cli
