#pragma once
// Runs calls from other threads on the GUI thread. A call is queued under a
// std::mutex, and the platform's waker (gui_waker.h) makes the GUI thread
// take it.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "qt/gui_waker.h"

namespace tavrix::qt {

class GuiThread {
public:
    // Constructed on the GUI thread, which it then serves.
    GuiThread();
    ~GuiThread();
    GuiThread(const GuiThread&) = delete;
    GuiThread& operator=(const GuiThread&) = delete;

    bool IsCurrent() const { return std::this_thread::get_id() == guiThread_; }

    // Queues `call` and returns at once.
    void Post(std::function<void()> call);
    // Runs `call` on the GUI thread and returns when it is done; at once when
    // already there. An exception from it is thrown here.
    void Run(const std::function<void()>& call);

private:
    struct Pending {
        std::function<void()> call;
        bool* done = nullptr;  // set when a waiting caller is to be told
        std::exception_ptr* error = nullptr;
    };
    void Enqueue(Pending pending);
    void Drain();

    const std::thread::id guiThread_;
    GuiWaker waker_;
    std::mutex mutex_;
    std::condition_variable finished_;
    std::deque<Pending> queue_;
};

}  // namespace tavrix::qt
