/*
 * The callback records each fd it is called with. Only the first call signals WaitEntered() and
 * blocks until Release(); later calls record and return at once. WaitStarted(n) lets a test wait
 * until n calls have been recorded. The callback captures `this`, so the HeldStep must outlive it.
 */
#pragma once
// A write-out step for tests: records the files it is given and holds the
// thread at the first of them until released.

#include <condition_variable>
#include <cstddef>
#include <future>
#include <mutex>
#include <utility>
#include <vector>

#include "write_out.h"

namespace tavrix::test {

class HeldStep {
public:
    WriteOut::Step Step() {
        return [this](int fd) {
            bool first = false;
            {
                std::lock_guard lock(mutex_);
                started_.push_back(fd);
                // Decided under the lock, so exactly one call is the first, even across threads.
                first = started_.size() == 1;
                some_.notify_all();
            }
            // Blocks after the lock is released, so other calls can still record and WaitStarted
            // can still wake.
            if (first) {
                entered_.set_value();
                released_.wait();
            }
        };
    }
    void WaitEntered() { enteredFuture_.wait(); }
    void Release() { release_.set_value(); }
    void WaitStarted(std::size_t count) {
        std::unique_lock lock(mutex_);
        some_.wait(lock, [&] { return started_.size() >= count; });
    }
    std::vector<int> Started() {
        std::lock_guard lock(mutex_);
        return started_;
    }

private:
    std::mutex mutex_;
    std::condition_variable some_;
    std::vector<int> started_;
    std::promise<void> entered_;
    std::future<void> enteredFuture_ = entered_.get_future();
    std::promise<void> release_;
    std::shared_future<void> released_ = release_.get_future().share();
};

}  // namespace tavrix::test
