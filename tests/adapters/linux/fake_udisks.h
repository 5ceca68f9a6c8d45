#pragma once
// A stand-in for udisks2: a private dbus-daemon that the test makes the
// system bus (DBUS_SYSTEM_BUS_ADDRESS), and on it a service named
// org.freedesktop.UDisks2 with the few objects and requests the drive table
// uses. It records each request it gets.

#include <sys/types.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

struct sd_bus;

namespace tavrix::test {

class FakeUdisks {
public:
    struct Block {
        std::string device;  // "/dev/sdb1"
        std::string name;    // object path below .../block_devices/
        std::string label;
        std::string drive;   // object path below .../drives/
        bool busy = false;   // refuses SetLabel and Unmount
        bool fat = false;    // refuses SetLabel until unmounted, as udisks2 does for vfat
    };

    // With `serve` false the bus runs without udisks2 on it.
    FakeUdisks(const std::filesystem::path& folder, std::vector<Block> blocks, bool serve = true);
    ~FakeUdisks();
    FakeUdisks(const FakeUdisks&) = delete;
    FakeUdisks& operator=(const FakeUdisks&) = delete;

    // Empty when the bus and the service run; otherwise why not.
    const std::string& Failure() const { return failure_; }
    // "SetLabel sdb1 [label]", "Unmount sdb1", "PowerOff Stick", "Eject Disc";
    // " refused" follows a request refused.
    std::vector<std::string> Calls();

    // While held, every request to the service waits (as a stuck udisks2
    // would) until Release(); the bus itself still answers.
    void Hold();
    void Release();
    // How many requests wait now.
    int Waiting();

    // For the request handlers.
    struct Served;
    void Record(std::string call);
    const std::vector<Block>& Blocks() const { return blocks_; }
    // Waits while held.
    void Gate();
    // Whether block `name` is still mounted; Unmount() of the block ends that.
    bool Mounted(const std::string& name);
    void Unmounted(const std::string& name);

private:
    bool StartDaemon(const std::filesystem::path& folder);
    bool StartService();
    void Serve();

    std::vector<Block> blocks_;
    std::vector<std::string> drives_;
    std::string failure_;
    std::string address_;
    std::optional<std::string> oldAddress_;
    pid_t daemon_ = -1;
    sd_bus* bus_ = nullptr;
    std::vector<std::unique_ptr<Served>> served_;  // outlives bus_
    int stopFd_ = -1;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable released_;
    std::vector<std::string> calls_;  // under mutex_
    bool held_ = false;               // under mutex_
    int waiting_ = 0;                 // under mutex_
    std::set<std::string> unmounted_;  // under mutex_
};

}  // namespace tavrix::test
