#pragma once
// Wakes the GUI thread from any thread, so that it runs the calls queued for
// it: the platform's part of the thread bridge, one file per platform that
// the build picks.

#include <functional>
#include <memory>

namespace tavrix::qt {

class GuiWaker {
public:
    // On the GUI thread, which then runs `onWake` after every Wake().
    explicit GuiWaker(std::function<void()> onWake);
    ~GuiWaker();
    GuiWaker(const GuiWaker&) = delete;
    GuiWaker& operator=(const GuiWaker&) = delete;

    // From any thread; wakes coalesce.
    void Wake();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavrix::qt
