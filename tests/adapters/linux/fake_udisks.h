#pragma once
// A stand-in for udisks2: a private dbus-daemon that the test makes the
// system bus (DBUS_SYSTEM_BUS_ADDRESS), and on it a service named
// org.freedesktop.UDisks2 with the few objects, properties and requests the
// drive table uses, under an object manager. It records each request it gets.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "private_bus.h"

struct sd_bus_slot;

namespace tavrix::test {

class FakeUdisks {
public:
    struct Block {
        std::string device;  // "/dev/sdb1"
        std::string name;    // object path below .../block_devices/
        std::string label;
        std::string drive;   // object path below .../drives/; empty for none (a loop device)
        bool busy = false;   // refuses SetLabel and Unmount
        bool fat = false;    // refuses SetLabel until unmounted, as udisks2 does for vfat
        bool mounted = true;  // what MountPoints says; Mount and Unmount change it
        bool probed = true;   // false: IdUsage and IdType empty, as before udev's probe
        bool hintAuto = false;
        bool hintSystem = false;
        bool hintIgnore = false;
        bool removable = false;      // its drive's Removable
        std::string bus = "usb";     // its drive's ConnectionBus
        bool loop = false;           // has the Loop interface
        bool refuseMount = false;    // polkit says no
        std::string unmountError;    // Unmount answers with this error name ...
        std::string unmountText;     // ... and text
        std::string type = "vfat";   // IdType once probed
        bool refuseLabel = false;    // SetLabel is not authorised
    };

    // With `serve` false the bus runs without udisks2 on it.
    FakeUdisks(const std::filesystem::path& folder, std::vector<Block> blocks, bool serve = true);
    ~FakeUdisks();
    FakeUdisks(const FakeUdisks&) = delete;
    FakeUdisks& operator=(const FakeUdisks&) = delete;

    // Empty when the bus and the service run; otherwise why not.
    const std::string& Failure() const { return bus_.Failure(); }
    // "SetLabel sdb1 [label]", "Unmount sdb1", "PowerOff Stick", "Eject Disc",
    // "Mount sdb1" (asked without a dialog; "Mount sdb1 interactive" with
    // one), "Delete loop0"; " refused" follows a request refused.
    std::vector<std::string> Calls();
    // Waits up to `timeout` until `call` is among the calls.
    bool WaitForCall(const std::string& call, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Runs at each Mount, before it is recorded, on the service's thread (to
    // put the volume in a mount table).
    void OnMount(std::function<void(const Block&)> onMount) { onMount_ = std::move(onMount); }
    // A block appears (InterfacesAdded), or goes (InterfacesRemoved).
    void Plug(Block block);
    void Unplug(const std::string& name);
    // udev's probe of block `name` ends: it has a type and `label`.
    void Probe(const std::string& name, const std::string& label);

    // While held, every request to the service waits (as a stuck udisks2
    // would) until Release(); the bus itself still answers.
    void Hold();
    void Release();
    // How many requests wait now.
    int Waiting();

    // For the request handlers, on the service's thread.
    struct Served;
    void Record(std::string call);
    const Block* Find(const std::string& device) const;
    // Waits while held.
    void Gate();
    std::function<void(const Block&)> onMount_;

private:
    int Add(const Block& block);
    void AddDrive(const Block& block);

    PrivateBus bus_;
    std::deque<Block> blocks_;  // the service thread's, once it serves; never shrinks (vtables point in)
    std::set<std::string> gone_;
    std::set<std::string> drives_;
    std::vector<std::unique_ptr<Served>> served_;
    std::map<std::string, std::vector<sd_bus_slot*>> slots_;  // by block name
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> calls_;  // under mutex_
    bool held_ = false;               // under mutex_
    int waiting_ = 0;                 // under mutex_
};

}  // namespace tavrix::test
