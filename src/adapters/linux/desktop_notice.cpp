/*
 * Asks the session bus whether the notification service has an owner and, only if so, sends one
 * Notify call with auto-start off. Every call shares the bus's short time-out, and the bus is
 * flushed and closed on each path.
 */
#include "desktop_notice.h"

#include <systemd/sd-bus.h>

#include <cstdint>

namespace tavrix {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr std::uint64_t kCallTimeoutUsec = 1'500'000;

}  // namespace

// With label "KEY" and no serial: The device disk "KEY" can be unplugged now.
std::string SafeToRemoveText(std::string_view label, std::string_view serial) {
    std::string text = "The device disk";
    if (!label.empty()) text.append(" \"").append(label).append("\"");
    if (!serial.empty()) text.append(" (").append(serial).append(")");
    text += " can be unplugged now.";
    return text;
}

bool NotifySafeToRemove(std::string_view label, std::string_view serial) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) return false;
    sd_bus_set_method_call_timeout(bus, kCallTimeoutUsec);
    sd_bus_message* reply = nullptr;
    int running = 0;
    int rc = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                "NameHasOwner", nullptr, &reply, "s", kService);
    if (rc >= 0) rc = sd_bus_message_read(reply, "b", &running);
    // Unref returns null, so `reply` can be reused for the Notify call below.
    reply = sd_bus_message_unref(reply);
    if (rc >= 0 && running) {
        const std::string body = SafeToRemoveText(label, serial);
        sd_bus_message* call = nullptr;
        rc = sd_bus_message_new_method_call(bus, &call, kService, "/org/freedesktop/Notifications", kService,
                                            "Notify");
        // No one to start: the service runs, and a stopped one is let be.
        if (rc >= 0) rc = sd_bus_message_set_auto_start(call, 0);
        // Replaces-id 0 asks for a new notice, the empty array and dict mean no actions or hints,
        // and -1 leaves the expiry to the server.
        if (rc >= 0)
            rc = sd_bus_message_append(call, "susssasa{sv}i", "Dravolin Update Tool", 0u, "tavrix-update",
                                       "Safe to remove", body.c_str(), 0, 0, -1);
        if (rc >= 0) rc = sd_bus_call(bus, call, 0, nullptr, &reply);
        sd_bus_message_unref(call);
        sd_bus_message_unref(reply);
    }
    sd_bus_flush_close_unref(bus);
    // A reachable bus with no running service gives false even though every call succeeded.
    return rc >= 0 && running;
}

}  // namespace tavrix
