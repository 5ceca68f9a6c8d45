#pragma once
// Starts the write-out of closed files to their device on a thread of its
// own. sync_file_range(2) queues a file's pages for the device, but waits
// while the device's queue is full, as a removable disk's is for most of an
// update: the job would wait there instead of downloading the next file. The
// flush that makes the files durable comes later either way; this only lets
// the device work meanwhile.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace tavrix {

class WriteOut {
public:
    // A file this large is worth handing over; a smaller one's write-out is
    // started at once where it was written, which costs less.
    static constexpr std::uint64_t kHandedOver = 1024 * 1024;

    // What starts one file's write-out (a test holds the thread there).
    using Step = std::function<void(int fd)>;
    explicit WriteOut(Step step = StartWriteOut) : step_(std::move(step)) {}
    ~WriteOut();
    WriteOut(const WriteOut&) = delete;
    WriteOut& operator=(const WriteOut&) = delete;

    // Takes `fd`, a written file: its write-out starts on the thread, which
    // then closes it. Where no thread can be had, it starts here.
    void Start(int fd);
    // Every file given is closed when this returns: those not started yet
    // without a write-out (a flush follows, or nothing is wanted of them),
    // those in the thread's hands once they are started. So no descriptor
    // of the disk outlives a flush, and a volume flushed can be unmounted.
    void Drain();

    static void StartWriteOut(int fd);

private:
    void Run();

    const Step step_;
    std::mutex mutex_;
    std::condition_variable work_;  // files to start, or the end
    std::condition_variable idle_;  // the thread put down the files in hand
    std::deque<int> waiting_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace tavrix
