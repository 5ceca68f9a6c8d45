#pragma once
// The walk's progress, for the bar: files handled, and how far the listings
// of the root and of the folder of the root under way are. The worker
// writes it while the progress timer reads it from the window's thread:
// relaxed atomics, as the timer tolerates counters seen out of step.

#include <array>

#include "common/relaxed_int.h"

namespace tavrix {

inline constexpr int kMaxLevels = 10;  // the root and nine levels of folders below it

// The counters the progress timer turns into a percentage.
struct MirrorProgress {
    int active = 0;  // files handled so far
    int dirTotal = 0;
    int dirsDone = 0;
    int fileTotal = 0;
    int filesDone = 0;
};

class ProgressRecord {
public:
    // A job's start: nothing handled, no listing read.
    void Reset() {
        active_ = 0;
        for (int i = 0; i < 2; ++i) {
            total_[i] = 0;
            done_[i] = 0;
        }
    }
    // A file handled (kept or fetched); one counted twice is taken back.
    void CountFile() { ++active_; }
    void UncountFile() { --active_; }
    // The listing at `depth` holds `entries`; the walk is at entry `index`.
    void Listed(int depth, int entries) { total_[static_cast<std::size_t>(depth)] = entries; }
    void AtEntry(int depth, int index) { done_[static_cast<std::size_t>(depth)] = index; }

    // Read from any thread.
    MirrorProgress Snapshot() const { return {active_, total_[0], done_[0], total_[1], done_[1]}; }

private:
    RelaxedInt active_;
    std::array<RelaxedInt, kMaxLevels> total_{};
    std::array<RelaxedInt, kMaxLevels> done_{};
};

}  // namespace tavrix
