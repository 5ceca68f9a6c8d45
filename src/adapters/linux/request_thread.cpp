/*
 * Runs posted callables in posting order on one worker thread, started by the first Post. Post and
 * Run count posted and finished requests under the mutex, and Settle waits on those counts. The
 * destructor drops the queued lookups, then lets Run finish the queued writes before it joins.
 */
#include "request_thread.h"

namespace tavrix {

RequestThread::~RequestThread() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Only lookups are dropped; writes stay queued, and Run keeps taking them until the queue
        // is empty.
        std::erase_if(queue_, [](const auto& r) { return r.first == Kind::kLookup; });
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void RequestThread::Post(Kind kind, std::function<void()> request) {
    {
        std::lock_guard lock(mutex_);
        queue_.emplace_back(kind, std::move(request));
        ++posted_;
        if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    }
    changed_.notify_all();
}

void RequestThread::Settle() {
    std::unique_lock lock(mutex_);
    // Only requests posted before this call count. With posted_ at 5 and done_ at 3, it returns
    // after two more have run, however many are posted meanwhile.
    const std::uint64_t until = posted_;
    changed_.wait(lock, [&] { return done_ >= until; });
}

void RequestThread::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping, and nothing left to write
        std::function<void()> request = std::move(queue_.front().second);
        queue_.pop_front();
        lock.unlock();
        request();
        // Clearing the callable here destroys what it captured before the lock is taken again.
        request = nullptr;  // what it holds goes outside the lock too
        lock.lock();
        ++done_;
        changed_.notify_all();
    }
}

}  // namespace tavrix
