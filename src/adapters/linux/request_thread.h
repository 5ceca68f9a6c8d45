#pragma once
// One thread that runs the drive table's slow requests (udisks2 over D-Bus,
// a file system's label) one after another, so that the caller's thread (the
// window's) never waits on the bus or a disk.
//
// Design notes. Requests run in the order they were posted. A lookup may be
// dropped when the table goes (nobody will ask for its answer); a write is
// always carried out, so ending the thread waits for the writes still queued
// and for the request under way, each bounded by the bus's call time-out.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tavrix {

class RequestThread {
public:
    enum class Kind { kLookup, kWrite };

    RequestThread() = default;
    ~RequestThread();
    RequestThread(const RequestThread&) = delete;
    RequestThread& operator=(const RequestThread&) = delete;

    // Queues `request` and returns at once; the thread starts with the first.
    void Post(Kind kind, std::function<void()> request);
    // Returns when every request posted before has run. Not on the thread itself.
    void Settle();

private:
    void Run();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::pair<Kind, std::function<void()>>> queue_;  // under mutex_
    std::uint64_t posted_ = 0;                                   // under mutex_
    std::uint64_t done_ = 0;                                     // under mutex_
    bool stopping_ = false;                                      // under mutex_
    std::thread thread_;                                         // started under mutex_
};

}  // namespace tavrix
