/*
 * Serves a fake org.freedesktop.Notifications on a private session bus and records each Notify
 * call it receives. The constructor sets up the bus, then registers the Notify handler with this
 * object as its userdata. It then claims the well-known name and starts serving, and a
 * registration failure becomes the bus's failure text. Notify reads the call's fields and counts
 * its actions and hints instead of keeping them. It then passes the notice to Record under the
 * mutex and replies with the id 7 for every call. Notices returns a copy taken under the same
 * mutex.
 */
#include "fake_notifications.h"

#include <systemd/sd-bus.h>

#include <cstring>

namespace tavrix::test {
namespace {

// The number of elements of the array of `type` that follows.
int CountArray(sd_bus_message* m, const char* type, std::size_t& count) {
    // sd_bus_message_at_end returns 0 while elements remain, a positive value at the end, and a
    // negative value on error, so the loop stops on either of the last two. count is added to, not
    // reset, so an "as" with two actions leaves it 2 higher.
    int rc = sd_bus_message_enter_container(m, 'a', type);
    while (rc >= 0 && (rc = sd_bus_message_at_end(m, 0)) == 0) {
        if ((rc = sd_bus_message_skip(m, type)) < 0) return rc;
        ++count;
    }
    return rc < 0 ? rc : sd_bus_message_exit_container(m);
}

int Notify(sd_bus_message* m, void* userdata, sd_bus_error*) {
    FakeNotifications::Notice notice;
    const char* app = nullptr;
    const char* icon = nullptr;
    const char* summary = nullptr;
    const char* body = nullptr;
    // The strings point into the message, so they are copied into the notice only after every read
    // has succeeded.
    int rc = sd_bus_message_read(m, "susss", &app, &notice.replaces, &icon, &summary, &body);
    if (rc >= 0) rc = CountArray(m, "s", notice.actions);
    if (rc >= 0) rc = CountArray(m, "{sv}", notice.hints);
    if (rc >= 0) rc = sd_bus_message_read(m, "i", &notice.timeout);
    if (rc < 0) return rc;
    notice.app = app;
    notice.icon = icon;
    notice.summary = summary;
    notice.body = body;
    static_cast<FakeNotifications*>(userdata)->Record(std::move(notice));
    return sd_bus_reply_method_return(m, "u", 7u);
}

// The method's signature must match the Notify call exactly: app, replaces id, icon, summary,
// body, actions, hints and timeout in, and one id out.
const sd_bus_vtable kNotifications[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", Notify, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

}  // namespace

FakeNotifications::FakeNotifications(const std::filesystem::path& folder, bool serve)
    : bus_(folder, "DBUS_SESSION_BUS_ADDRESS") {
    // With serve false, or when the bus did not start, the object is left without the service.
    if (!serve || !bus_.Failure().empty()) return;
    sd_bus* bus = bus_.Connect();
    if (bus == nullptr) return;
    int rc = sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                      kNotifications, this);
    if (rc >= 0) rc = sd_bus_request_name(bus, "org.freedesktop.Notifications", 0);
    if (rc < 0) {
        // sd-bus returns negative errno values, hence the negation for strerror.
        bus_.Fail(std::string("service: ") + std::strerror(-rc));
        return;
    }
    bus_.Serve();
}

// The bus is stopped in the destructor body, before mutex_ and notices_ are destroyed, because
// Notify calls Record on this object.
FakeNotifications::~FakeNotifications() { bus_.Stop(); }

std::vector<FakeNotifications::Notice> FakeNotifications::Notices() {
    std::lock_guard lock(mutex_);
    return notices_;
}

void FakeNotifications::Record(Notice notice) {
    std::lock_guard lock(mutex_);
    notices_.push_back(std::move(notice));
}

}  // namespace tavrix::test
