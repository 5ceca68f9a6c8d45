/*
 * Parses a udisks2 GetManagedObjects reply into nested maps (object path, then interface, then
 * property) and picks from them the file systems to mount. ReadManagedObjects walks the outer
 * array, ReadInterfaces and ReadProperties the two inner dictionaries, and ReadValue each variant.
 * Each reader enters its container, loops over its entries and exits it, stopping at the first
 * negative sd-bus code. MountCandidates only reads the result through Find, so an absent object,
 * interface or property counts as absent rather than as an error.
 */
#include "udisks_objects.h"

#include <systemd/sd-bus.h>

namespace tavrix {
namespace {

int ReadValue(sd_bus_message* m, UdisksValue& value) {
    const char* contents = nullptr;
    // A peek that returns 0 finds nothing left to read, so it is treated as a malformed message.
    int rc = sd_bus_message_peek_type(m, nullptr, &contents);
    if (rc <= 0) return rc < 0 ? rc : -EBADMSG;
    if ((rc = sd_bus_message_enter_container(m, 'v', contents)) < 0) return rc;
    const std::string type = contents;
    // Strings and object paths share `text`: type[0] is 's' or 'o', so one read covers both.
    if (type == "s" || type == "o") {
        const char* text = nullptr;
        if ((rc = sd_bus_message_read_basic(m, type[0], &text)) < 0) return rc;
        value.text = text;
    } else if (type == "b") {
        int flag = 0;
        if ((rc = sd_bus_message_read_basic(m, 'b', &flag)) < 0) return rc;
        value.flag = flag != 0;
    } else if (type[0] == 'a') {
        // The element signature is the array type without its leading 'a': for MountPoints, "aay"
        // gives "ay", and each mount point is skipped whole and counted.
        if ((rc = sd_bus_message_enter_container(m, 'a', type.c_str() + 1)) < 0) return rc;
        // at_end gives 0 while elements remain, a positive value at the end and a negative one on
        // error; the error is checked before the exit below.
        while ((rc = sd_bus_message_at_end(m, 0)) == 0) {
            if ((rc = sd_bus_message_skip(m, type.c_str() + 1)) < 0) return rc;
            ++value.count;
        }
        if (rc < 0 || (rc = sd_bus_message_exit_container(m)) < 0) return rc;
    } else if ((rc = sd_bus_message_skip(m, type.c_str())) < 0) {
        return rc;
    }
    return sd_bus_message_exit_container(m);
}

int ReadProperties(sd_bus_message* m, UdisksProperties& properties) {
    int rc = sd_bus_message_enter_container(m, 'a', "{sv}");
    // The loop ends when no entry is left (enter returns 0); rc is then 0 and the array itself is
    // exited.
    while (rc >= 0 && (rc = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* name = nullptr;
        if ((rc = sd_bus_message_read(m, "s", &name)) < 0) break;
        // A failure here travels up to ReadManagedObjects, which then returns nullopt, so a
        // half-filled map is never seen.
        if ((rc = ReadValue(m, properties[name])) < 0) break;
        rc = sd_bus_message_exit_container(m);
    }
    return rc < 0 ? rc : sd_bus_message_exit_container(m);
}

int ReadInterfaces(sd_bus_message* m, UdisksInterfaces& interfaces) {
    int rc = sd_bus_message_enter_container(m, 'a', "{sa{sv}}");
    while (rc >= 0 && (rc = sd_bus_message_enter_container(m, 'e', "sa{sv}")) > 0) {
        const char* name = nullptr;
        if ((rc = sd_bus_message_read(m, "s", &name)) < 0) break;
        if ((rc = ReadProperties(m, interfaces[name])) < 0) break;
        rc = sd_bus_message_exit_container(m);
    }
    return rc < 0 ? rc : sd_bus_message_exit_container(m);
}

// Returns nullptr at the first level that is missing, so callers need only one null check.
const UdisksValue* Find(const UdisksObjects& objects, const std::string& object, const char* interface,
                        const char* property) {
    const auto o = objects.find(object);
    if (o == objects.end()) return nullptr;
    const auto i = o->second.find(interface);
    if (i == o->second.end()) return nullptr;
    const auto p = i->second.find(property);
    return p == i->second.end() ? nullptr : &p->second;
}

}  // namespace

std::optional<UdisksObjects> ReadManagedObjects(sd_bus_message* reply) {
    UdisksObjects objects;
    int rc = sd_bus_message_enter_container(reply, 'a', "{oa{sa{sv}}}");
    while (rc >= 0 && (rc = sd_bus_message_enter_container(reply, 'e', "oa{sa{sv}}")) > 0) {
        const char* path = nullptr;
        if ((rc = sd_bus_message_read(reply, "o", &path)) < 0) break;
        if ((rc = ReadInterfaces(reply, objects[path])) < 0) break;
        rc = sd_bus_message_exit_container(reply);
    }
    // A failed exit of the outer array also rejects the reply as a whole.
    if (rc < 0 || sd_bus_message_exit_container(reply) < 0) return std::nullopt;
    return objects;
}

// Results come out in object-path order, the order of the map.
std::vector<std::string> MountCandidates(const UdisksObjects& objects) {
    constexpr const char* kBlock = "org.freedesktop.UDisks2.Block";
    constexpr const char* kFilesystem = "org.freedesktop.UDisks2.Filesystem";
    constexpr const char* kDrive = "org.freedesktop.UDisks2.Drive";
    // An absent boolean property reads as false.
    auto flag = [&](const std::string& object, const char* interface, const char* property) {
        const UdisksValue* v = Find(objects, object, interface, property);
        return v != nullptr && v->flag;
    };
    std::vector<std::string> candidates;
    for (const auto& [path, interfaces] : objects) {
        // Only objects that are both a block and a file system qualify, so whole disks and
        // partition tables with no file system are passed over.
        if (!interfaces.contains(kBlock) || !interfaces.contains(kFilesystem)) continue;
        const UdisksValue* usage = Find(objects, path, kBlock, "IdUsage");
        const UdisksValue* mountPoints = Find(objects, path, kFilesystem, "MountPoints");
        // MountPoints must be present and empty, which means not mounted now; a file system
        // mounted anywhere is skipped.
        if (usage == nullptr || usage->text != "filesystem" || mountPoints == nullptr || mountPoints->count != 0)
            continue;
        if (flag(path, kBlock, "HintIgnore") || flag(path, kBlock, "HintSystem")) continue;
        const UdisksValue* driveValue = Find(objects, path, kBlock, "Drive");
        const std::string drive = driveValue ? driveValue->text : std::string();
        const UdisksValue* bus = Find(objects, drive, kDrive, "ConnectionBus");
        // Any one of three signs counts. For example, a USB stick whose drive reports Removable
        // false but ConnectionBus "usb" still qualifies through the bus.
        const bool removable = flag(drive, kDrive, "Removable") || flag(drive, kDrive, "MediaRemovable") ||
                               (bus != nullptr && bus->text == "usb");
        // HintAuto admits a block even when its drive is fixed.
        if (flag(path, kBlock, "HintAuto") || removable) candidates.push_back(path);
    }
    return candidates;
}

}  // namespace tavrix
