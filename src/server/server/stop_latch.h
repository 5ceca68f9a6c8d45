#pragma once
// Set once when the server stops. Replies that wait on purpose (the stall
// fault) wait here, so that stopping ends their wait at once.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tavrix::server {

class StopLatch {
public:
    // Waits `duration`, or less once stopping; true when stopping.
    bool WaitFor(std::chrono::steady_clock::duration duration);
    void Trigger();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
};

}  // namespace tavrix::server
