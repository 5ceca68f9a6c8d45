#pragma once
// The window's progress bar during a job: the timer turns the tree mirror's
// counters into a percentage once a second, and the bar never moves back.

#include "common/relaxed_int.h"
#include "ports/window_port.h"
#include "sync/progress_record.h"

namespace tavrix {

class ProgressBar {
public:
    explicit ProgressBar(WindowPort& window) : window_(window) {}

    // 0, and no floor: a job's start.
    void Reset();
    // Each top-level entry is worth 100 / dirTotal percent, shared evenly
    // among the entries of the second-level list being walked; nothing
    // moves before a file has been handled.
    void Tick(const MirrorProgress& progress);
    // 100: a job's success.
    void Full();

    int Percent() const { return progressPercent_; }
    int LastShownPercent() const { return lastShownPercent_; }

private:
    WindowPort& window_;
    RelaxedInt progressPercent_;
    RelaxedInt lastShownPercent_;
};

}  // namespace tavrix
