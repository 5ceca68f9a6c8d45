/*
 * Runs the watch mode. The drive table's watch callback only pushes each notice into a queue. The
 * calling thread pops the notices, hands each to the app and prints the list again, so the window
 * is used from one thread. Waits are capped at 200 ms, so a stop request is seen soon.
 */
#include "cli/watch_loop.h"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "cli/device_list.h"

namespace tavrix::cli {
namespace {

// Notices from the watch's thread, handed to the thread that owns the window.
class NoticeQueue {
public:
    void Push(const VolumeNotice& notice) {
        {
            std::lock_guard lock(mutex_);
            notices_.push_back(notice);
        }
        // Notified after the lock is released, so the woken thread does not block on it.
        ready_.notify_one();
    }
    // Waits up to `timeout` for a notice.
    bool Pop(VolumeNotice& notice, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        // The predicate guards against spurious wake-ups, and a notice pushed before the wait is
        // found at once.
        if (!ready_.wait_for(lock, timeout, [this] { return !notices_.empty(); })) return false;
        notice = notices_.front();
        notices_.pop_front();
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<VolumeNotice> notices_;
};

}  // namespace

void RunWatch(TavrixUpdataApp& app, ConsoleWindow& window, const std::atomic<bool>& stop, std::ostream& out) {
    NoticeQueue queue;
    // The watch starts before the first scan, so a disk that arrives in between is still reported.
    const std::unique_ptr<DriveWatch> watch = app.Drives().Watch([&queue](const VolumeNotice& n) { queue.Push(n); });
    StartDeviceList(app);
    PrintDeviceList(app, window, out);
    out << std::flush;
    while (!stop) {
        VolumeNotice notice;
        // On a timeout the loop goes round to check stop again.
        if (!queue.Pop(notice, std::chrono::milliseconds(200))) continue;
        // A label change is reported as such even if arrival is also set.
        out << (notice.labelChanged ? "label: " : notice.arrival ? "arrived: " : "removed: ")
            << DriveLetterFromUnitMask(notice.unitMask) << ":\n";
        app.OnVolumeNotice(notice);
        PrintDeviceList(app, window, out);
        out << std::flush;
    }
}

}  // namespace tavrix::cli
