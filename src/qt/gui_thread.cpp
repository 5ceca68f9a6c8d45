/*
 * Lets any thread run calls on the GUI thread, taken to be the thread that constructs GuiThread.
 * Enqueue puts a call on a mutex-guarded queue and bumps an eventfd, and the Qt notifier on that
 * descriptor fires on the GUI thread to drain the queue. Post returns at once, while Run waits on
 * the condition variable until Drain marks its call done, then rethrows whatever the call threw.
 */
#include "qt/gui_thread.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <system_error>

namespace tavrix::qt {

GuiThread::GuiThread() : guiThread_(std::this_thread::get_id()) {
    eventFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (eventFd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    notifier_ = std::make_unique<QSocketNotifier>(eventFd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
        eventfd_t count = 0;
        (void)::eventfd_read(eventFd_, &count);  // nonblocking: clears the wake-up
        Drain();
    });
}

GuiThread::~GuiThread() {
    // The notifier goes before the descriptor is closed, so it never watches a closed one.
    notifier_.reset();
    ::close(eventFd_);
}

void GuiThread::Post(std::function<void()> call) { Enqueue({std::move(call), nullptr, nullptr}); }

void GuiThread::Run(const std::function<void()>& call) {
    // On the GUI thread the call runs at once, because queuing it and waiting would block the only
    // thread that drains the queue.
    if (IsCurrent()) {
        call();
        return;
    }
    // Both live on this stack while Drain writes them through pointers, which holds because Run
    // does not return before done is set.
    bool done = false;
    std::exception_ptr error;
    Enqueue({call, &done, &error});
    {
        std::unique_lock lock(mutex_);
        finished_.wait(lock, [&done] { return done; });
    }
    if (error) std::rethrow_exception(error);
}

void GuiThread::Enqueue(Pending pending) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(pending));
    }
    (void)::eventfd_write(eventFd_, 1);
}

// One call at a time, taken off the queue before it runs: a call may open a
// message box whose nested event loop drains the calls behind it.
void GuiThread::Drain() {
    for (;;) {
        Pending pending;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) return;
            pending = std::move(queue_.front());
            queue_.pop_front();
        }
        std::exception_ptr error;
        try {
            pending.call();
        } catch (...) {
            error = std::current_exception();
        }
        if (pending.done) {
            {
                // done and error are set under the mutex, so the waiter's predicate check cannot
                // miss the change between its test and its wait.
                std::lock_guard lock(mutex_);
                *pending.error = error;
                *pending.done = true;
            }
            finished_.notify_all();
        } else if (error) {
            std::rethrow_exception(error);
        }
    }
}

}  // namespace tavrix::qt
