#pragma once
// A private dbus-daemon for a stand-in service, made the system or the
// session bus of the test process through the environment variable that
// names the bus's address, and a thread that serves the stand-in's
// connection. The variable is put back when the bus ends.

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

struct sd_bus;

namespace tavrix::test {

class PrivateBus {
public:
    // `variable`: DBUS_SYSTEM_BUS_ADDRESS or DBUS_SESSION_BUS_ADDRESS. The
    // daemon listens on a socket in `folder`.
    PrivateBus(const std::filesystem::path& folder, const char* variable);
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Empty when the daemon runs (and, after Connect, the connection too).
    const std::string& Failure() const { return failure_; }
    // The stand-in's connection, not yet serving; nullptr on failure.
    sd_bus* Connect();
    sd_bus* Bus() const { return bus_; }
    // Serves the connection on a thread until the bus ends.
    void Serve();
    // Runs `work` on the serving thread and waits for it: sd-bus objects
    // belong to one thread.
    void Run(std::function<void()> work);
    void Fail(std::string why) { failure_ = std::move(why); }
    // Stops serving; the connection stays open until the bus ends.
    void Stop();

private:
    void Loop();

    const char* variable_;
    std::string address_;
    std::optional<std::string> oldAddress_;
    std::string failure_;
    pid_t daemon_ = -1;
    sd_bus* bus_ = nullptr;
    int stopFd_ = -1;
    int workFd_ = -1;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable done_;
    std::deque<std::function<void()>> work_;  // under mutex_
    std::uint64_t posted_ = 0;                // under mutex_
    std::uint64_t finished_ = 0;              // under mutex_
};

}  // namespace tavrix::test
