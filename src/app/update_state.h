#pragma once
// The program-wide record shared by the window (UI thread) and the update
// worker. The int fields are read and written by both threads without locks;
// RelaxedInt makes each access a relaxed atomic so that this is well defined
// while keeping the plain-int semantics: no ordering is promised between
// fields, and the progress timer tolerates counters seen out of step.

#include <array>
#include <atomic>
#include <string>

namespace tavrix {

class RelaxedInt {
public:
    constexpr RelaxedInt(int v = 0) noexcept : value_(v) {}
    RelaxedInt(const RelaxedInt&) = delete;
    RelaxedInt& operator=(const RelaxedInt&) = delete;

    operator int() const noexcept { return value_.load(std::memory_order_relaxed); }
    RelaxedInt& operator=(int v) noexcept {
        value_.store(v, std::memory_order_relaxed);
        return *this;
    }
    // Only one thread writes each counter, so load-then-store is enough and
    // mirrors the plain increments of the original.
    RelaxedInt& operator+=(int d) noexcept { return *this = *this + d; }
    RelaxedInt& operator++() noexcept { return *this += 1; }
    RelaxedInt& operator--() noexcept { return *this += -1; }

private:
    std::atomic<int> value_;
};

inline constexpr int kMaxDevices = 16;
inline constexpr int kMaxLevels = 10;
inline constexpr int kBusyMode = 136;

struct UpdateState {
    // Device rows, changed only on the UI thread while no job runs.
    RelaxedInt deviceCount;
    std::array<std::string, kMaxDevices> driveNames;
    std::array<std::string, kMaxDevices> serialTails;
    std::array<std::string, kMaxDevices> volumeLabels;
    RelaxedInt devicePresent;

    // The selected serial; set before the worker starts and fixed during a job.
    std::string serialTail;
    std::string requestSerial;

    // Job flags.
    RelaxedInt busyMode;
    RelaxedInt jobRunning;

    // Progress, written by the worker and read by the progress timer.
    RelaxedInt progressActive;
    RelaxedInt progressPercent;
    RelaxedInt lastShownPercent;
    RelaxedInt level;
    std::array<RelaxedInt, kMaxLevels> levelTotal{};
    std::array<RelaxedInt, kMaxLevels> levelDone{};

    RelaxedInt failureKind;

    RelaxedInt& dirTotal() noexcept { return levelTotal[0]; }
    RelaxedInt& fileTotal() noexcept { return levelTotal[1]; }
    RelaxedInt& dirsDone() noexcept { return levelDone[0]; }
    RelaxedInt& filesDone() noexcept { return levelDone[1]; }
};

// Why a synchronisation stopped.
enum FailureKind : int {
    kFailureNone = 0,
    kFailureNetwork = 1,
    kFailureDisk = 2,
    kFailureData = 3,
};

}  // namespace tavrix
