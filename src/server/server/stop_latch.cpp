/*
 * A condition variable over one flag: Trigger sets it and wakes every waiter.
 */
#include "server/stop_latch.h"

namespace tavrix::server {

bool StopLatch::WaitFor(std::chrono::steady_clock::duration duration) {
    std::unique_lock lock(mutex_);
    // The predicate returns at once when already stopping and ignores spurious wakeups.
    return changed_.wait_for(lock, duration, [this] { return stopping_; });
}

void StopLatch::Trigger() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
}

}  // namespace tavrix::server
