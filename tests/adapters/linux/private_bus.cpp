/*
 * Starts a private dbus-daemon, points the named bus variable at it, and serves one sd-bus
 * connection on a thread. The constructor spawns the daemon and reads the address it prints
 * through a pipe. Connect opens a client connection to that address, and Serve starts Loop, which
 * processes bus traffic and runs work queued by Run. The destructor stops the loop, closes the
 * connection, kills and reaps the daemon, and restores the variable. failure_ records the first
 * failed step, after which Connect returns nullptr.
 */
#include "private_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

namespace tavrix::test {

PrivateBus::PrivateBus(const std::filesystem::path& folder, const char* variable) : variable_(variable) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        failure_ = "pipe";
        return;
    }
    // The socket is named session.bus when the variable contains "SESSION", else system.bus; the
    // daemon is always started with the session configuration.
    const std::string listen = "--address=unix:path=" + (folder / (std::strstr(variable, "SESSION") ? "session.bus" : "system.bus")).string();
    const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
                          listen.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // It complains of limits it may not raise in a sandbox; a failed start shows anyway.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The child's stdout is the pipe, so --print-address=1 reaches the parent; closing the write
    // end here lets the read below see EOF if the daemon exits without printing.
    const int rc = ::posix_spawnp(&daemon_, "dbus-daemon", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        daemon_ = -1;
        ::close(out[0]);
        failure_ = std::string("cannot run dbus-daemon: ") + std::strerror(rc);
        return;
    }
    // The daemon prints its address once it listens.
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') address_.push_back(c);
    ::close(out[0]);
    // Empty means EOF came before any byte of the address.
    if (address_.empty()) {
        failure_ = "dbus-daemon did not start";
        return;
    }
    if (const char* old = ::getenv(variable_)) oldAddress_ = old;
    ::setenv(variable_, address_.c_str(), 1);
}

void PrivateBus::Stop() {
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        // If the stop signal cannot be written, the loop would never wake, so the thread is
        // detached rather than joined forever.
        if (::write(stopFd_, &one, sizeof one) == sizeof one) thread_.join();
        else thread_.detach();
    }
}

PrivateBus::~PrivateBus() {
    Stop();
    for (int fd : {stopFd_, workFd_})
        if (fd >= 0) ::close(fd);
    sd_bus_flush_close_unref(bus_);
    if (daemon_ > 0) {
        ::kill(daemon_, SIGTERM);
        ::waitpid(daemon_, nullptr, 0);
        // Puts back the value seen before setenv, or removes the variable if there was none.
        oldAddress_ ? ::setenv(variable_, oldAddress_->c_str(), 1) : ::unsetenv(variable_);
    }
}

sd_bus* PrivateBus::Connect() {
    if (!failure_.empty()) return nullptr;
    int rc = sd_bus_new(&bus_);
    if (rc >= 0) rc = sd_bus_set_address(bus_, address_.c_str());
    if (rc >= 0) rc = sd_bus_set_bus_client(bus_, 1);
    if (rc >= 0) rc = sd_bus_start(bus_);
    if (rc < 0) {
        failure_ = std::string("connect: ") + std::strerror(-rc);
        return nullptr;
    }
    return bus_;
}

void PrivateBus::Serve() {
    stopFd_ = ::eventfd(0, EFD_CLOEXEC);
    workFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd_ < 0 || workFd_ < 0) {
        failure_ = "eventfd";
        return;
    }
    thread_ = std::thread([this] { Loop(); });
}

void PrivateBus::Run(std::function<void()> work) {
    std::unique_lock lock(mutex_);
    work_.push_back(std::move(work));
    // Work runs in queue order and finished_ counts completed items, so finished_ reaching this
    // ticket means this item has run.
    const std::uint64_t mine = ++posted_;
    const std::uint64_t one = 1;
    // If the loop cannot be woken, this returns without waiting.
    if (::write(workFd_, &one, sizeof one) != sizeof one) return;
    done_.wait(lock, [&] { return finished_ >= mine; });
}

void PrivateBus::Loop() {
    for (;;) {
        int rc;
        // sd_bus_process returns a positive value while it did something, so all pending bus work
        // is drained before polling.
        while ((rc = sd_bus_process(bus_, nullptr)) > 0) {
        }
        if (rc < 0) return;
        std::uint64_t until = 0;
        int timeout = -1;
        if (sd_bus_get_timeout(bus_, &until) > 0 && until != UINT64_MAX) {
            timespec now;
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            const std::uint64_t nowUsec = now.tv_sec * 1'000'000ull + now.tv_nsec / 1000;
            // Rounds microseconds up to milliseconds so poll never wakes early: until 1,500,200
            // and now 1,000,000 gives (500,200+999)/1000 = 501 ms. UINT64_MAX means no deadline.
            timeout = until > nowUsec ? static_cast<int>((until - nowUsec + 999) / 1000) : 0;
        }
        pollfd fds[3] = {{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0},
                         {stopFd_, POLLIN, 0},
                         {workFd_, POLLIN, 0}};
        if (::poll(fds, 3, timeout) < 0 && errno != EINTR) return;
        // A stop request wins over pending work in the same wakeup.
        if (fds[1].revents != 0) return;
        if (fds[2].revents != 0) {
            std::uint64_t count = 0;
            // Reading resets the eventfd counter; the whole queue is drained whatever the count.
            [[maybe_unused]] const ssize_t n = ::read(workFd_, &count, sizeof count);
            std::unique_lock lock(mutex_);
            while (!work_.empty()) {
                std::function<void()> work = std::move(work_.front());
                work_.pop_front();
                // The lock is released while work runs so other threads can queue more.
                lock.unlock();
                work();
                lock.lock();
                ++finished_;
            }
            done_.notify_all();
        }
    }
}

}  // namespace tavrix::test
