/*
 * Runs FdWatch's poll loop: Start makes a stop eventfd and a thread running Run; the destructor
 * writes that eventfd, so Run returns, then joins and closes both descriptors. The watched
 * descriptor is owned from Start on, even when Start fails.
 */
#include "fd_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace tavrix {

std::unique_ptr<FdWatch> FdWatch::Start(int fd, short events, std::function<void(int)> onReady, int& error) {
    const int stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd < 0) {
        error = errno;
        ::close(fd);
        return nullptr;
    }
    std::unique_ptr<FdWatch> watch(new FdWatch(fd, stopFd));
    try {
        watch->thread_ =
            std::thread([w = watch.get(), events, onReady = std::move(onReady)] { w->Run(events, onReady); });
    } catch (const std::system_error& e) {
        error = e.code().value();
        return nullptr;  // the destructor closes both descriptors
    }
    return watch;
}

FdWatch::~FdWatch() {
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        // An eventfd write fails only on overflow, which one write cannot reach.
        [[maybe_unused]] const ssize_t written = ::write(stopFd_, &one, sizeof one);
        // Join before closing: Run still polls both descriptors until it sees the write.
        thread_.join();
    }
    ::close(stopFd_);
    ::close(fd_);
}

void FdWatch::Run(short events, const std::function<void(int)>& onReady) {
    for (;;) {
        pollfd fds[2] = {{fd_, events, 0}, {stopFd_, POLLIN, 0}};
        // -1 waits without end; only EINTR retries, any other error ends the thread.
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "drive watch: poll: %s\n", std::strerror(errno));
            return;
        }
        // Stop is checked first, so it wins even when the watched descriptor is also ready.
        if (fds[1].revents != 0) return;
        if (fds[0].revents & (POLLNVAL | POLLHUP)) {
            std::fprintf(stderr, "drive watch: the watched descriptor closed\n");
            return;
        }
        if (fds[0].revents != 0) onReady(fd_);
    }
}

}  // namespace tavrix
