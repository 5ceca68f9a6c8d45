#pragma once
// The user at the message boxes: answers every box "Dravolin" owned by the
// dialog, from a thread of its own, after noting what it showed and doing
// what the test asks while it is open.

#include <windows.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "window_probe.h"

namespace tavrix::test {

class BoxAnswerer {
public:
    // `owner` gives the dialog whose boxes to answer (null: none yet).
    explicit BoxAnswerer(std::function<HWND()> owner) : owner_(std::move(owner)), thread_([this] { Serve(); }) {}
    ~BoxAnswerer() {
        stop_ = true;
        thread_.join();
    }
    BoxAnswerer(const BoxAnswerer&) = delete;
    BoxAnswerer& operator=(const BoxAnswerer&) = delete;

    // Runs while each later box is open, before OK, on the answerer's thread.
    void WhileShown(std::function<void(const SeenBox&)> action) {
        std::lock_guard lock(mutex_);
        whileShown_ = std::move(action);
    }
    std::vector<SeenBox> Seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    void Serve() {
        while (!stop_) {
            const HWND owner = owner_();
            const HWND box = owner ? FindMessageBox(owner) : nullptr;
            if (!box) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            const SeenBox seen = ReadBox(box);
            std::function<void(const SeenBox&)> action;
            {
                std::lock_guard lock(mutex_);
                seen_.push_back(seen);
                action = whileShown_;
            }
            if (action) action(seen);
            PressOk(box);
            WaitFor([box] { return !IsWindow(box); });
        }
    }

    std::function<HWND()> owner_;
    mutable std::mutex mutex_;
    std::function<void(const SeenBox&)> whileShown_;
    std::vector<SeenBox> seen_;
    std::atomic<bool> stop_{false};
    std::thread thread_;  // last: it uses everything above
};

}  // namespace tavrix::test
