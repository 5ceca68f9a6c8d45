#include "cli/update_run.h"

#include <chrono>
#include <thread>

#include "device/list_search.h"

namespace tavrix::cli {
namespace {

using Clock = std::chrono::steady_clock;

// The UI thread's part while the worker runs: the one-second progress timer.
void TickUntilTheJobEnds(TavrixUpdataApp& app, ConsoleWindow& window) {
    Clock::time_point nextTick = Clock::now() + std::chrono::seconds(1);
    bool ticking = false;
    while (app.WorkerActive()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!window.TimerRunning()) {
            ticking = false;
            continue;
        }
        if (!ticking) {
            ticking = true;
            nextTick = Clock::now() + std::chrono::seconds(1);
        }
        if (Clock::now() >= nextTick) {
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
