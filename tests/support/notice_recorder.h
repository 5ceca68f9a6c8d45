#pragma once
// Collects the notices a drive watch sends from its thread, and lets a test
// wait for the one it expects (a generous deadline, not a measure of speed:
// other tests on the machine may mount things meanwhile).

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "ports/drive_table.h"

namespace tavrix::test {

class NoticeRecorder {
public:
    std::function<void(const VolumeNotice&)> Callback() {
        return [this](const VolumeNotice& notice) {
            std::lock_guard lock(mutex_);
            notices_.push_back(notice);
            changed_.notify_all();
        };
    }

    // Whether a notice for `letter` (arrival or departure) came within the deadline.
    bool WaitFor(char letter, bool arrival, std::chrono::seconds deadline = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, deadline, [&] { return Holds(letter, arrival); });
    }

    // Whether any arrival (or any departure) came within the deadline.
    bool WaitForAny(bool arrival, std::chrono::seconds deadline = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, deadline, [&] {
            for (const VolumeNotice& n : notices_)
                if (!n.labelChanged && n.arrival == arrival) return true;
            return false;
        });
    }

    // Whether a notice that the label of `letter`'s volume changed came within the deadline.
    bool WaitForLabel(char letter, std::chrono::seconds deadline = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, deadline, [&] {
            for (const VolumeNotice& n : notices_)
                if (n.labelChanged && n.unitMask == 1u << (letter - 'A')) return true;
            return false;
        });
    }

    std::vector<VolumeNotice> Taken() {
        std::lock_guard lock(mutex_);
        return notices_;
    }

private:
    bool Holds(char letter, bool arrival) const {
        for (const VolumeNotice& n : notices_)
            if (!n.labelChanged && n.arrival == arrival && n.unitMask == 1u << (letter - 'A') && n.flags == 0)
                return true;
        return false;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<VolumeNotice> notices_;
};

}  // namespace tavrix::test
