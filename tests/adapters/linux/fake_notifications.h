#pragma once
// A stand-in for the desktop's notification service: a private dbus-daemon
// that the test makes the session bus (DBUS_SESSION_BUS_ADDRESS), with or
// without org.freedesktop.Notifications on it. It records every Notify.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "private_bus.h"

namespace tavrix::test {

class FakeNotifications {
public:
    struct Notice {
        std::string app;
        std::uint32_t replaces = 0;
        std::string icon;
        std::string summary;
        std::string body;
        std::size_t actions = 0;
        std::size_t hints = 0;
        std::int32_t timeout = 0;
    };

    // With `serve` false the bus runs without the service.
    explicit FakeNotifications(const std::filesystem::path& folder, bool serve = true);
    ~FakeNotifications();
    FakeNotifications(const FakeNotifications&) = delete;
    FakeNotifications& operator=(const FakeNotifications&) = delete;

    const std::string& Failure() const { return bus_.Failure(); }
    std::vector<Notice> Notices();

    // For the request handler.
    void Record(Notice notice);

private:
    PrivateBus bus_;
    std::mutex mutex_;
    std::vector<Notice> notices_;  // under mutex_
};

}  // namespace tavrix::test
