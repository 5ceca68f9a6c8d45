#include "cli/update_run.h"

#include <algorithm>
#include <chrono>

#include "device/list_search.h"

namespace tavrix::cli {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The UI thread's part while the worker runs: the one-second progress timer.
// It sleeps until the next tick or the job's end, whichever comes first;
// while the timer is off it looks again every 50 ms for it to start.
void TickUntilTheJobEnds(TavrixUpdataApp& app, ConsoleWindow& window) {
    Clock::time_point nextTick{};
    bool ticking = false;
    while (true) {
        const milliseconds wait =
            ticking ? std::max(std::chrono::ceil<milliseconds>(nextTick - Clock::now()), milliseconds(0))
                    : milliseconds(50);
        if (app.WaitForWorker(wait)) break;
        if (!window.TimerRunning()) {
            ticking = false;
        } else if (!ticking) {
            ticking = true;
            nextTick = Clock::now() + std::chrono::seconds(1);
        } else if (Clock::now() >= nextTick) {
            app.OnTimer(kProgressTimerId);
            nextTick += std::chrono::seconds(1);
        }
    }
    app.JoinWorker();
}

}  // namespace

int RunUpdate(TavrixUpdataApp& app, ConsoleWindow& window, const std::optional<std::string>& drive,
              std::ostream& err) {
    app.OnInitDialog();
    if (drive) {
        const int row = FindRowByPrefix(window, kIdDiskList, *drive + " ", -1);
        if (row < 0) {
            err << "tavrix-update-cli: " << *drive << " is not a device disk (see --list)\n";
            return kExitUsage;
        }
        window.SelectRow(kIdDiskList, row);
        app.OnDiskSelChange();
    }
    app.OnUpdateClicked();
    TickUntilTheJobEnds(app, window);
    const int outcome = app.LastOutcome();
    return outcome < 0 ? 1 : outcome;
}

}  // namespace tavrix::cli
