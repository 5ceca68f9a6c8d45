/*
 * Passes file descriptors to one worker thread, started lazily, that runs step_ on each and then
 * closes it. Start queues under mutex_ and wakes the thread. Run takes the whole queue and sets
 * busy_ while it works unlocked. Drain closes the files not yet started and waits for busy_ to
 * clear. The destructor drains first, then sets stopping_ and joins.
 */
#include "write_out.h"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

namespace tavrix {

// Offset 0 and length 0 cover the whole file, and SYNC_FILE_RANGE_WRITE only starts the write-out
// without waiting for it to finish.
void WriteOut::StartWriteOut(int fd) { ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

WriteOut::~WriteOut() {
    Drain();
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void WriteOut::Start(int fd) {
    {
        std::lock_guard lock(mutex_);
        // The thread is created by the first Start; if creating it throws, thread_ stays
        // unjoinable and the next Start tries again.
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread([this] { Run(); });
            } catch (const std::system_error&) {
                // No thread: started here, the job waiting for it.
            }
        }
        if (thread_.joinable()) {
            waiting_.push_back(fd);
            fd = -1;
        }
    }
    // A descriptor that was queued was set to -1, which tells this branch that it has been handed
    // over.
    if (fd < 0) {
        work_.notify_one();
        return;
    }
    step_(fd);
    ::close(fd);
}

void WriteOut::Drain() {
    std::deque<int> unstarted;
    {
        std::unique_lock lock(mutex_);
        // The queue is emptied before the wait, so the wait covers only the batch the thread
        // already holds.
        unstarted.swap(waiting_);
        idle_.wait(lock, [this] { return !busy_; });
    }
    for (const int fd : unstarted) ::close(fd);
}

void WriteOut::Run() {
    std::unique_lock lock(mutex_);
    while (true) {
        work_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
        // The loop returns only when the queue is empty, so files queued before stopping_ was set
        // are still started.
        if (waiting_.empty()) return;  // stopping
        std::deque<int> files;
        files.swap(waiting_);
        busy_ = true;
        // The lock is released during the steps so that Start can queue more files meanwhile.
        lock.unlock();
        for (const int fd : files) {
            step_(fd);
            ::close(fd);
        }
        lock.lock();
        busy_ = false;
        idle_.notify_all();
    }
}

}  // namespace tavrix
