/*
 * Queues calls for the GUI thread under one mutex and wakes it through the waker, whose callback
 * drains the queue on that thread. Post keeps no record of the call. Run keeps a done flag and an
 * error slot on its own stack and waits on the condition variable until Drain sets them under the
 * same mutex. It then rethrows any exception.
 */
#include "qt/gui_thread.h"

#include <exception>

namespace tavrix::qt {

// guiThread_ is initialised from the constructing thread before the waker, so that thread is the
// one served.
GuiThread::GuiThread() : guiThread_(std::this_thread::get_id()), waker_([this] { Drain(); }) {}

GuiThread::~GuiThread() = default;

void GuiThread::Post(std::function<void()> call) { Enqueue({std::move(call), nullptr, nullptr}); }

void GuiThread::Run(const std::function<void()>& call) {
    // Runs inline on the GUI thread, since waiting there would never end when only that thread
    // drains.
    if (IsCurrent()) {
        call();
        return;
    }
    bool done = false;
    std::exception_ptr error;
    Enqueue({call, &done, &error});
    {
        std::unique_lock lock(mutex_);
        // done is written under mutex_ in Drain, so this wait sees it; the stack slots stay alive
        // until then.
        finished_.wait(lock, [&done] { return done; });
    }
    if (error) std::rethrow_exception(error);
}

void GuiThread::Enqueue(Pending pending) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(pending));
    }
    waker_.Wake();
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
        // The error and flag are set before notifying; once done is true the caller may return and
        // its stack slots are gone, so they are not touched again.
        if (pending.done) {
            {
                std::lock_guard lock(mutex_);
                *pending.error = error;
                *pending.done = true;
            }
            finished_.notify_all();
        } else if (error) {
            // An exception from a posted call has no caller to take it, so it propagates out of
            // Drain and the calls behind it stay queued.
            std::rethrow_exception(error);
        }
    }
}

}  // namespace tavrix::qt
