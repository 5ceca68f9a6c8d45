#include "app/progress_bar.h"

#include <cstdint>

namespace tavrix {

void ProgressBar::Reset() {
    progressPercent_ = 0;
    lastShownPercent_ = 0;
    window_.SetProgress(0);
}

void ProgressBar::Tick(const MirrorProgress& p) {
    if (p.active <= 0) return;
    int percent = 0;
    if (p.dirTotal >= 1 && p.fileTotal >= 1) {
        // The product of two listings' sizes does not always fit in an int.
        const std::int64_t share = static_cast<std::int64_t>(p.fileTotal) * p.dirTotal;
        percent = static_cast<int>(p.dirsDone * 100.0 / p.dirTotal + p.filesDone * 100.0 / static_cast<double>(share));
    }
    // The counters come from the worker and may be seen out of step.
    if (percent < lastShownPercent_) percent = lastShownPercent_;
    if (percent > 100) percent = 100;
    progressPercent_ = percent;
    window_.SetProgress(percent);
    lastShownPercent_ = percent;
}

void ProgressBar::Full() {
    progressPercent_ = 100;
    window_.SetProgress(100);
}

}  // namespace tavrix
