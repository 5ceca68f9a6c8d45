/*
 * Wraps a blocking sd-bus connection to the system bus for calls to udisks2. Connect opens the
 * connection, sets a four-second limit on method calls and checks that the udisks2 name has an
 * owner. Each method then makes one or a few synchronous calls or property reads. Failures are
 * printed with the bus error's message or the errno text. UdisksErrno turns udisks2 error names
 * into errno values for Unmount and the other calls without options. Error and Message release
 * their sd-bus objects at scope end, so every early return frees them.
 */
#include "udisks_client.h"

#include <systemd/sd-bus.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tavrix {
namespace {

constexpr const char* kService = "org.freedesktop.UDisks2";
constexpr const char* kBlock = "org.freedesktop.UDisks2.Block";
constexpr const char* kFilesystem = "org.freedesktop.UDisks2.Filesystem";
constexpr const char* kDrive = "org.freedesktop.UDisks2.Drive";
constexpr const char* kLoop = "org.freedesktop.UDisks2.Loop";
constexpr const char* kPartition = "org.freedesktop.UDisks2.Partition";
constexpr std::uint64_t kCallTimeoutUsec = 4'000'000;

struct Error {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    ~Error() { sd_bus_error_free(&e); }
};

struct Message {
    sd_bus_message* m = nullptr;
    ~Message() { sd_bus_message_unref(m); }
};

// Prefers the bus error's message. Without one, rc is a negative errno from sd-bus and its text is
// printed.
void Trace(const char* what, const Error& error, int rc) {
    std::fprintf(stderr, "udisks2: %s: %s\n", what,
                 sd_bus_error_is_set(&error.e) ? error.e.message : std::strerror(-rc));
}

int ErrnoOf(const Error& error, int rc) {
    // No error reply came back, so the call failed locally or timed out: -ETIMEDOUT gives
    // ETIMEDOUT, and anything else gives EIO.
    if (!sd_bus_error_is_set(&error.e)) return rc == -ETIMEDOUT ? ETIMEDOUT : EIO;
    return UdisksErrno(error.e.name, error.e.message ? error.e.message : "");
}

}  // namespace

int UdisksErrno(std::string_view name, std::string_view message) {
    // udisks2 passes umount's own words on under a general error name.
    if (name == "org.freedesktop.UDisks2.Error.DeviceBusy" || message.find("target is busy") != std::string_view::npos)
        return EBUSY;
    // starts_with also matches the longer names that extend NotAuthorized.
    if (name.starts_with("org.freedesktop.UDisks2.Error.NotAuthorized") ||
        name == "org.freedesktop.DBus.Error.AccessDenied")
        return EACCES;
    return EIO;
}

std::unique_ptr<Udisks> Udisks::Connect() {
    // The flag is shared by every call in the process, so only the first failure is printed and
    // later ones return nullptr silently.
    static std::atomic<bool> toldNoBus{false};
    sd_bus* bus = nullptr;
    int rc = sd_bus_open_system(&bus);
    if (rc < 0) {
        if (!toldNoBus.exchange(true)) std::fprintf(stderr, "udisks2: no system bus: %s\n", std::strerror(-rc));
        return nullptr;
    }
    // Owned from here on, so each failing return below closes the bus through the destructor.
    std::unique_ptr<Udisks> udisks(new Udisks(bus));
    sd_bus_set_method_call_timeout(bus, kCallTimeoutUsec);
    Error error;
    Message reply;
    rc = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                            "NameHasOwner", &error.e, &reply.m, "s", kService);
    if (rc < 0) {
        if (!toldNoBus.exchange(true)) Trace("system bus", error, rc);
        return nullptr;
    }
    int running = 0;
    // The boolean tells whether some client owns the udisks2 name; false means the service is not
    // running.
    if (sd_bus_message_read(reply.m, "b", &running) < 0 || !running) {
        if (!toldNoBus.exchange(true)) std::fprintf(stderr, "udisks2: not running on the system bus\n");
        return nullptr;
    }
    return udisks;
}

Udisks::~Udisks() { sd_bus_flush_close_unref(bus_); }

std::optional<std::string> Udisks::BlockObject(const std::string& device) {
    Error error;
    Message call;
    Message reply;
    int rc = sd_bus_message_new_method_call(bus_, &call.m, kService, "/org/freedesktop/UDisks2/Manager",
                                            "org.freedesktop.UDisks2.Manager", "ResolveDevice");
    // ResolveDevice takes two dictionaries: the device spec holding the path, then an empty set of
    // options.
    if (rc >= 0) rc = sd_bus_message_append(call.m, "a{sv}", 1, "path", "s", device.c_str());
    if (rc >= 0) rc = sd_bus_message_append(call.m, "a{sv}", 0);
    if (rc >= 0) rc = sd_bus_call(bus_, call.m, 0, &error.e, &reply.m);
    if (rc >= 0) rc = sd_bus_message_enter_container(reply.m, 'a', "o");
    const char* object = nullptr;
    // At the end of the array the read returns 0 rather than an error, so an empty answer is told
    // apart below.
    if (rc >= 0) rc = sd_bus_message_read(reply.m, "o", &object);
    if (rc < 0) {
        Trace("ResolveDevice", error, rc);
        return std::nullopt;
    }
    if (rc == 0) return std::nullopt;  // udisks2 does not know the device
    return std::string(object);
}

std::optional<std::string> Udisks::StringProperty(const std::string& object, const char* interface,
                                                  const char* name) {
    Error error;
    char* text = nullptr;
    const int rc = sd_bus_get_property_string(bus_, kService, object.c_str(), interface, name, &error.e, &text);
    if (rc < 0) {
        Trace(name, error, rc);
        return std::nullopt;
    }
    // sd-bus hands over a malloc'd string; it is copied into result and then freed.
    std::string result(text);
    std::free(text);
    return result;
}

std::optional<std::string> Udisks::IdLabel(const std::string& block) { return StringProperty(block, kBlock, "IdLabel"); }

std::optional<bool> Udisks::Probed(const std::string& block) {
    const std::optional<std::string> usage = StringProperty(block, kBlock, "IdUsage");
    const std::optional<std::string> type = StringProperty(block, kBlock, "IdType");
    if (!usage || !type) return std::nullopt;
    // True once udisks2 has recognised some usage or type, for example an IdType of "vfat". Both
    // empty means the block shows nothing probed, and nullopt means a read failed.
    return !usage->empty() || !type->empty();
}

// A failed read and an empty type both give the empty string.
std::string Udisks::IdType(const std::string& block) { return StringProperty(block, kBlock, "IdType").value_or(""); }

bool Udisks::SetLabel(const std::string& block, std::string_view label) {
    Error error;
    const std::string text(label);
    const int rc = sd_bus_call_method(bus_, kService, block.c_str(), kFilesystem, "SetLabel", &error.e, nullptr,
                                      "sa{sv}", text.c_str(), 0);
    if (rc < 0) Trace("SetLabel", error, rc);
    return rc >= 0;
}

int Udisks::Unmount(const std::string& block) { return CallWithNoOptions(block, kFilesystem, "Unmount"); }

bool Udisks::PowerOffDrive(const std::string& block) {
    const std::optional<std::string> drive = DriveOf(block);
    // Eject and PowerOff act on the drive object, so the block is mapped to its drive first; a
    // block with no drive gives false.
    return drive && CallWithNoOptions(*drive, kDrive, "PowerOff") == 0;
}

bool Udisks::EjectDrive(const std::string& block) {
    const std::optional<std::string> drive = DriveOf(block);
    return drive && CallWithNoOptions(*drive, kDrive, "Eject") == 0;
}

bool Udisks::IsLoop(const std::string& block) {
    // Any property of the loop interface tells; only a loop device has it.
    std::uint32_t uid = 0;
    Message reply;
    int rc = sd_bus_get_property(bus_, kService, block.c_str(), kLoop, "SetupByUID", nullptr, &reply.m, "u");
    if (rc >= 0) rc = sd_bus_message_read(reply.m, "u", &uid);
    // uid is read only to consume the reply; success alone marks a loop device, since the read
    // fails on a block without that interface.
    return rc >= 0;
}

std::optional<std::string> Udisks::LoopOf(const std::string& block) {
    if (IsLoop(block)) return block;
    Message reply;
    // For a partition, Table names the whole block that holds it, and that block is then checked
    // for being a loop device. A block that is neither gives nullopt.
    int rc = sd_bus_get_property(bus_, kService, block.c_str(), kPartition, "Table", nullptr, &reply.m, "o");
    const char* table = nullptr;
    if (rc >= 0) rc = sd_bus_message_read(reply.m, "o", &table);
    // Short-circuiting keeps IsLoop from receiving a null path when the read failed.
    if (rc < 0 || !IsLoop(table)) return std::nullopt;
    return std::string(table);
}

bool Udisks::DeleteLoop(const std::string& loop) { return CallWithNoOptions(loop, kLoop, "Delete") == 0; }

std::optional<std::string> Udisks::DriveOf(const std::string& block) {
    Error error;
    Message reply;
    int rc = sd_bus_get_property(bus_, kService, block.c_str(), kBlock, "Drive", &error.e, &reply.m, "o");
    const char* drive = nullptr;
    if (rc >= 0) rc = sd_bus_message_read(reply.m, "o", &drive);
    if (rc < 0) {
        Trace("Drive", error, rc);
        return std::nullopt;
    }
    // udisks2 reports "/" as the drive of a block that belongs to none.
    if (std::strcmp(drive, "/") == 0) {
        std::fprintf(stderr, "udisks2: %s belongs to no drive\n", block.c_str());
        return std::nullopt;
    }
    return std::string(drive);
}

int Udisks::CallWithNoOptions(const std::string& object, const char* interface, const char* method) {
    Error error;
    const int rc = sd_bus_call_method(bus_, kService, object.c_str(), interface, method, &error.e, nullptr, "a{sv}", 0);
    // Returns 0 on success, or an errno such as EBUSY or EACCES, so that callers of Unmount can
    // tell a busy disk from a refusal.
    if (rc >= 0) return 0;
    Trace(method, error, rc);
    return ErrnoOf(error, rc);
}

}  // namespace tavrix
