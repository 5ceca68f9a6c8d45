#pragma once
// udisks2's objects as its object manager lists them (GetManagedObjects), and
// the rule that picks the file systems to mount for a user on a desktop that
// has no automounter of its own.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct sd_bus_message;

namespace tavrix {

// One property: strings and object paths as text, booleans as flag, arrays
// by their number of elements; other types are left empty.
struct UdisksValue {
    std::string text;
    bool flag = false;
    std::size_t count = 0;
};
using UdisksProperties = std::map<std::string, UdisksValue>;
using UdisksInterfaces = std::map<std::string, UdisksProperties>;  // by interface name
using UdisksObjects = std::map<std::string, UdisksInterfaces>;     // by object path

// The reply of GetManagedObjects (a{oa{sa{sv}}}); nullopt when it does not parse.
std::optional<UdisksObjects> ReadManagedObjects(sd_bus_message* reply);

// The blocks whose file system a file manager would mount when plugged: a
// file system not mounted, not hidden or of the system, on a drive that is
// removable or on the USB bus (or that udisks2 itself would mount).
std::vector<std::string> MountCandidates(const UdisksObjects& objects);

}  // namespace tavrix
