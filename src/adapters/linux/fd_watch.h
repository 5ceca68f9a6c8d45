#pragma once
// A thread that sleeps in poll(2) on one file descriptor and runs a callback
// each time it reports the awaited events; an eventfd wakes it to stop, so
// ending the watch does not wait for the next event.

#include <functional>
#include <memory>
#include <thread>

#include "ports/drive_table.h"

namespace tavrix {

class FdWatch final : public DriveWatch {
public:
    // Takes `fd` over (closed with the watch). `onReady(fd)` runs on the
    // watch's thread; it must consume what the descriptor reports, or it runs
    // again at once. nullptr, with `error` set, when no thread can be set up.
    static std::unique_ptr<FdWatch> Start(int fd, short events, std::function<void(int fd)> onReady, int& error);

    ~FdWatch() override;
    FdWatch(const FdWatch&) = delete;
    FdWatch& operator=(const FdWatch&) = delete;

private:
    FdWatch(int fd, int stopFd) : fd_(fd), stopFd_(stopFd) {}
    void Run(short events, const std::function<void(int)>& onReady);

    int fd_;
    int stopFd_;
    std::thread thread_;
};

}  // namespace tavrix
