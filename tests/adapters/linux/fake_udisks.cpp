/*
 * Serves a fake UDisks2 on a private system bus. A Manager object's ResolveDevice maps a device
 * path to a block object. Each block is one object with Block and Filesystem interfaces, plus Loop
 * for loop devices, and each distinct drive name gets one Drive object. Each handler receives a
 * Served record naming the fake and its block, reads or changes that Block, and logs calls through
 * Record, which wakes WaitForCall. Gate lets a test Hold handlers mid-call, count them with
 * Waiting, and free them with Release. Plug, Unplug and Probe change the blocks while the bus is
 * served, through bus_.Run.
 */
#include "fake_udisks.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstring>

namespace tavrix::test {

// Each object's vtable gets one of these.
struct FakeUdisks::Served {
    // The fake whose blocks, call log and gate the handler uses.
    FakeUdisks* fake;
    Block* block;  // nullptr for the manager
};

namespace {

constexpr const char* kRoot = "/org/freedesktop/UDisks2";
// Ends with a slash, so appending a block name forms its object path.
constexpr const char* kBlocks = "/org/freedesktop/UDisks2/block_devices/";
constexpr const char* kDrives = "/org/freedesktop/UDisks2/drives/";

using Served = FakeUdisks::Served;
using Block = FakeUdisks::Block;

// Dereferences the block without a check, so only handlers on block and drive objects may call it;
// the manager's record holds nullptr.
Block& BlockOf(void* userdata) { return *static_cast<Served*>(userdata)->block; }
FakeUdisks& FakeOf(void* userdata) { return *static_cast<Served*>(userdata)->fake; }

// Returns the part after the last slash, or the whole string if there is none; for example,
// ".../drives/usb1" gives "usb1".
std::string LastName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

int ResolveDevice(sd_bus_message* m, void* userdata, sd_bus_error*) {
    FakeOf(userdata).Gate();
    std::string path;
    int rc = sd_bus_message_enter_container(m, 'a', "{sv}");
    // enter_container returns 0 once the dictionary has no more entries, which ends the loop
    // without an error. Only the "path" entry is kept, other values are skipped, and the second
    // options argument is never read.
    while (rc > 0 && (rc = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* key = nullptr;
        const char* value = nullptr;
        if ((rc = sd_bus_message_read(m, "s", &key)) < 0) break;
        if (std::strcmp(key, "path") == 0) {
            if ((rc = sd_bus_message_read(m, "v", "s", &value)) < 0) break;
            path = value;
        } else if ((rc = sd_bus_message_skip(m, "v")) < 0) {
            break;
        }
        if ((rc = sd_bus_message_exit_container(m)) < 0) break;
    }
    if (rc < 0) return rc;
    // A device with no block, or whose newest block was unplugged, resolves to an empty array
    // rather than an error.
    if (const Block* b = FakeOf(userdata).Find(path))
        return sd_bus_reply_method_return(m, "ao", 1, (kBlocks + b->name).c_str());
    return sd_bus_reply_method_return(m, "ao", 0);
}

int GetBlockProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                     void* userdata, sd_bus_error*) {
    // One getter serves every kBlock property by switching on its name, and it passes through
    // Gate, so a held fake blocks property reads too.
    FakeOf(userdata).Gate();
    const Block& b = BlockOf(userdata);
    const std::string name = property;
    if (name == "IdLabel") return sd_bus_message_append(reply, "s", b.label.c_str());
    // Until Probe runs, the usage and type read as empty, while the label is reported either way;
    // a block without a drive gives the root path "/".
    if (name == "IdUsage") return sd_bus_message_append(reply, "s", b.probed ? "filesystem" : "");
    if (name == "IdType") return sd_bus_message_append(reply, "s", b.probed ? b.type.c_str() : "");
    if (name == "Drive") return sd_bus_message_append(reply, "o", b.drive.empty() ? "/" : (kDrives + b.drive).c_str());
    if (name == "HintAuto") return sd_bus_message_append(reply, "b", b.hintAuto);
    if (name == "HintSystem") return sd_bus_message_append(reply, "b", b.hintSystem);
    // Any name not matched above is HintIgnore, the only property in kBlock left over.
    return sd_bus_message_append(reply, "b", b.hintIgnore);
}

// Unlike the Block getter, this one never passes through Gate, so it answers even while the fake
// is held. An unmounted block gives an empty outer array.
int GetMountPoints(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                   sd_bus_error*) {
    const Block& b = BlockOf(userdata);
    int rc = sd_bus_message_open_container(reply, 'a', "ay");
    const std::string at = "/media/" + b.name;
    // The byte array includes the terminating NUL (size + 1) and names the same /media/<name> that
    // Mount replies with.
    if (rc >= 0 && b.mounted) rc = sd_bus_message_append_array(reply, 'y', at.c_str(), at.size() + 1);
    return rc < 0 ? rc : sd_bus_message_close_container(reply);
}

int GetDriveProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                     void* userdata, sd_bus_error*) {
    // The Drive object was registered with the record of the first block naming that drive, so
    // these values are that block's.
    const Block& b = BlockOf(userdata);
    const std::string name = property;
    if (name == "ConnectionBus") return sd_bus_message_append(reply, "s", b.bus.c_str());
    if (name == "Removable") return sd_bus_message_append(reply, "b", b.removable);
    return sd_bus_message_append(reply, "b", 0);  // MediaRemovable
}

int GetSetupByUid(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    // Every loop device reports being set up by uid 0.
    return sd_bus_message_append(reply, "u", 0u);
}

// Refusals are checked in order: busy, then an explicit refusal, then a mounted FAT file system,
// and each is logged with " refused" and a UDisks error name. A successful call is logged, for
// example "SetLabel sdb1 [NEW]", but the block's label stays as it was.
int SetLabel(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    FakeUdisks& fake = FakeOf(userdata);
    const Block& b = BlockOf(userdata);
    fake.Gate();
    const char* label = nullptr;
    if (int rc = sd_bus_message_read(m, "s", &label); rc < 0) return rc;
    const std::string call = "SetLabel " + b.name + " [" + label + "]";
    if (b.busy) {
        fake.Record(call + " refused");
        return sd_bus_error_set(error, "org.freedesktop.UDisks2.Error.DeviceBusy", "busy");
    }
    if (b.refuseLabel) {
        fake.Record(call + " refused");
        return sd_bus_error_set(error, "org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain",
                                "Not authorized to perform operation");
    }
    if (b.fat && b.mounted) {
        fake.Record(call + " refused");
        return sd_bus_error_set(error, "org.freedesktop.UDisks2.Error.NotSupported",
                                "Cannot change the label of a mounted vfat file system");
    }
    fake.Record(call);
    return sd_bus_reply_method_return(m, "");
}

int Unmount(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    FakeUdisks& fake = FakeOf(userdata);
    Block& b = BlockOf(userdata);
    fake.Gate();
    const std::string call = "Unmount " + b.name;
    // Busy takes precedence. Otherwise a non-empty unmountError makes the call fail with that
    // error name and unmountText as its message.
    if (b.busy || !b.unmountError.empty()) {
        fake.Record(call + " refused");
        return b.busy ? sd_bus_error_set(error, "org.freedesktop.UDisks2.Error.DeviceBusy", "busy")
                      : sd_bus_error_set(error, b.unmountError.c_str(), b.unmountText.c_str());
    }
    fake.Record(call);
    // Clearing mounted empties MountPoints for later reads.
    b.mounted = false;
    return sd_bus_reply_method_return(m, "");
}

// Whether the options (a{sv}) ask for no dialog.
bool NoInteraction(sd_bus_message* m) {
    bool none = false;
    int rc = sd_bus_message_enter_container(m, 'a', "{sv}");
    while (rc > 0 && (rc = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* key = nullptr;
        int value = 0;
        if (sd_bus_message_read(m, "s", &key) < 0) return false;
        if (std::strcmp(key, "auth.no_user_interaction") == 0) {
            if (sd_bus_message_read(m, "v", "b", &value) < 0) return false;
            none = value != 0;
        } else if (sd_bus_message_skip(m, "v") < 0) {
            return false;
        }
        // A failed exit ends the loop, and the flag seen so far is returned. A malformed entry or
        // value returns false, which logs the call as interactive.
        rc = sd_bus_message_exit_container(m);
    }
    return none;
}

int Mount(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    FakeUdisks& fake = FakeOf(userdata);
    Block& b = BlockOf(userdata);
    fake.Gate();
    // Calls without auth.no_user_interaction set to true are logged with " interactive".
    const std::string call = "Mount " + b.name + (NoInteraction(m) ? "" : " interactive");
    if (b.refuseMount) {
        fake.Record(call + " refused");
        return sd_bus_error_set(error, "org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain",
                                "Not authorized to perform operation");
    }
    // Mount ignores busy, and a block already mounted is simply mounted again. The optional
    // onMount_ hook runs on the block once it is marked mounted.
    b.mounted = true;
    if (fake.onMount_) fake.onMount_(b);
    fake.Record(call);  // after the mount, so that a test waiting for the call finds it done
    return sd_bus_reply_method_return(m, "s", ("/media/" + b.name).c_str());
}

int DriveRequest(sd_bus_message* m, void* userdata, sd_bus_error*) {
    FakeOf(userdata).Gate();
    // Serves Loop.Delete, Drive.PowerOff and Drive.Eject alike, logging the method and the last
    // part of the object path, for example "Eject usb1" or "Delete loop0".
    FakeOf(userdata).Record(std::string(sd_bus_message_get_member(m)) + ' ' + LastName(sd_bus_message_get_path(m)));
    return sd_bus_reply_method_return(m, "");
}

const sd_bus_vtable kManager[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("ResolveDevice", "a{sv}a{sv}", "ao", ResolveDevice, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};
// Every property here is read through GetBlockProperty, which tells them apart by name.
const sd_bus_vtable kBlock[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("IdLabel", "s", GetBlockProperty, 0, 0),
    SD_BUS_PROPERTY("IdUsage", "s", GetBlockProperty, 0, 0),
    SD_BUS_PROPERTY("IdType", "s", GetBlockProperty, 0, 0),
    SD_BUS_PROPERTY("Drive", "o", GetBlockProperty, 0, 0),
    SD_BUS_PROPERTY("HintAuto", "b", GetBlockProperty, 0, 0),
    SD_BUS_PROPERTY("HintSystem", "b", GetBlockProperty, 0, 0),
    SD_BUS_PROPERTY("HintIgnore", "b", GetBlockProperty, 0, 0),
    SD_BUS_VTABLE_END,
};
const sd_bus_vtable kFilesystem[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("MountPoints", "aay", GetMountPoints, 0, 0),
    SD_BUS_METHOD("SetLabel", "sa{sv}", "", SetLabel, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Unmount", "a{sv}", "", Unmount, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Mount", "a{sv}", "s", Mount, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};
const sd_bus_vtable kLoop[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("SetupByUID", "u", GetSetupByUid, 0, 0),
    SD_BUS_METHOD("Delete", "a{sv}", "", DriveRequest, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};
const sd_bus_vtable kDrive[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("ConnectionBus", "s", GetDriveProperty, 0, 0),
    SD_BUS_PROPERTY("Removable", "b", GetDriveProperty, 0, 0),
    SD_BUS_PROPERTY("MediaRemovable", "b", GetDriveProperty, 0, 0),
    SD_BUS_METHOD("PowerOff", "a{sv}", "", DriveRequest, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Eject", "a{sv}", "", DriveRequest, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

}  // namespace

FakeUdisks::FakeUdisks(const std::filesystem::path& folder, std::vector<Block> blocks, bool serve)
    : bus_(folder, "DBUS_SYSTEM_BUS_ADDRESS") {
    if (!serve || !bus_.Failure().empty()) return;
    sd_bus* bus = bus_.Connect();
    if (bus == nullptr) return;
    // The manager's record has no block, since ResolveDevice only uses the fake.
    served_.push_back(std::make_unique<Served>(Served{this, nullptr}));
    int rc = sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/UDisks2/Manager",
                                      "org.freedesktop.UDisks2.Manager", kManager, served_.back().get());
    // The object manager at the root lets clients list the objects and receive the InterfacesAdded
    // and InterfacesRemoved signals that Plug and Unplug emit.
    if (rc >= 0) rc = sd_bus_add_object_manager(bus, nullptr, kRoot);
    for (Block& b : blocks) {
        // Every block is moved into blocks_, even after a failure, and Add is given the element
        // already in blocks_, because the Served record keeps a pointer to it.
        blocks_.push_back(std::move(b));
        if (rc >= 0) rc = Add(blocks_.back());
    }
    // The name is requested only after the objects are registered, so once it appears every object
    // is already there.
    if (rc >= 0) rc = sd_bus_request_name(bus, "org.freedesktop.UDisks2", 0);
    if (rc < 0) {
        bus_.Fail(std::string("objects: ") + std::strerror(-rc));
        return;
    }
    bus_.Serve();
}

FakeUdisks::~FakeUdisks() {
    // Release runs first so that no handler stays parked in Gate while the bus stops. The slots
    // are released only after the bus has stopped.
    Release();
    bus_.Stop();
    for (auto& [name, slots] : slots_)
        for (sd_bus_slot* slot : slots) sd_bus_slot_unref(slot);
}

int FakeUdisks::Add(const Block& block) {
    sd_bus* bus = bus_.Bus();
    // The const_cast lets Mount and Unmount change the block through this record.
    served_.push_back(std::make_unique<Served>(Served{this, const_cast<Block*>(&block)}));
    Served* served = served_.back().get();
    // slots_, keyed by block name, collects the slot of each interface added here, and Unplug
    // releases them to take the object off the bus. The Drive object below is added without a
    // slot, so it is tied to the bus and stays after its blocks are unplugged.
    std::vector<sd_bus_slot*>& slots = slots_[block.name];
    auto add = [&](const std::string& path, const char* interface, const sd_bus_vtable* vtable) {
        sd_bus_slot* slot = nullptr;
        const int rc = sd_bus_add_object_vtable(bus, &slot, path.c_str(), interface, vtable, served);
        if (rc >= 0) slots.push_back(slot);
        return rc;
    };
    const std::string path = kBlocks + block.name;
    int rc = add(path, "org.freedesktop.UDisks2.Block", kBlock);
    if (rc >= 0) rc = add(path, "org.freedesktop.UDisks2.Filesystem", kFilesystem);
    if (rc >= 0 && block.loop) rc = add(path, "org.freedesktop.UDisks2.Loop", kLoop);
    // A drive's properties are those of its first block.
    if (rc >= 0 && !block.drive.empty() && drives_.insert(block.drive).second)
        rc = sd_bus_add_object_vtable(bus, nullptr, (kDrives + block.drive).c_str(), "org.freedesktop.UDisks2.Drive",
                                      kDrive, served);
    return rc;
}

void FakeUdisks::Plug(Block block) {
    bus_.Run([&] {
        // Removing the name from gone_ lets Find and Probe see a block plugged again under an
        // unplugged name. The signal announces only Block and Filesystem, even for a loop device.
        gone_.erase(block.name);
        blocks_.push_back(std::move(block));
        const Block& b = blocks_.back();
        if (Add(b) >= 0)
            sd_bus_emit_interfaces_added(bus_.Bus(), (kBlocks + b.name).c_str(), "org.freedesktop.UDisks2.Block",
                                         "org.freedesktop.UDisks2.Filesystem", nullptr);
    });
}

void FakeUdisks::Unplug(const std::string& name) {
    bus_.Run([&] {
        // The Block itself stays in blocks_. Only gone_ marks it, so Find and Probe skip it.
        for (sd_bus_slot* slot : slots_[name]) sd_bus_slot_unref(slot);
        slots_.erase(name);
        gone_.insert(name);
        sd_bus_emit_interfaces_removed(bus_.Bus(), (kBlocks + name).c_str(), "org.freedesktop.UDisks2.Block",
                                       "org.freedesktop.UDisks2.Filesystem", nullptr);
    });
}

void FakeUdisks::Probe(const std::string& name, const std::string& label) {
    bus_.Run([&] {
        for (Block& b : blocks_) {
            // Sets every block with this name unless the name is unplugged, so IdUsage and IdType
            // stop reading empty.
            if (b.name != name || gone_.contains(name)) continue;
            b.probed = true;
            b.label = label;
        }
    });
}

const FakeUdisks::Block* FakeUdisks::Find(const std::string& device) const {
    // The search runs from the newest block, so a replug with the same device wins. If that newest
    // match is unplugged the result is null, even when an older block with the device is not.
    for (auto b = blocks_.rbegin(); b != blocks_.rend(); ++b)
        if (b->device == device) return gone_.contains(b->name) ? nullptr : &*b;
    return nullptr;
}

void FakeUdisks::Record(std::string call) {
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    // Waiters are woken after the lock is dropped. Gated handlers share changed_ and simply
    // recheck held_.
    changed_.notify_all();
}

bool FakeUdisks::WaitForCall(const std::string& call, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Succeeds at once if an identical call is already logged, otherwise waits up to the timeout
    // for one to arrive.
    return changed_.wait_for(lock, timeout, [&] { return std::ranges::find(calls_, call) != calls_.end(); });
}

void FakeUdisks::Hold() {
    std::lock_guard lock(mutex_);
    // From now on each handler that passes through Gate waits there until Release.
    held_ = true;
}

void FakeUdisks::Release() {
    {
        std::lock_guard lock(mutex_);
        held_ = false;
    }
    changed_.notify_all();
}

int FakeUdisks::Waiting() {
    std::lock_guard lock(mutex_);
    // The number of handlers parked in Gate right now, letting a test wait until a call has
    // reached the hold.
    return waiting_;
}

void FakeUdisks::Gate() {
    std::unique_lock lock(mutex_);
    // waiting_ counts this handler only while it is blocked, and the same mutex guards held_ and
    // the call log.
    ++waiting_;
    changed_.wait(lock, [this] { return !held_; });
    --waiting_;
}

std::vector<std::string> FakeUdisks::Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
}

}  // namespace tavrix::test
