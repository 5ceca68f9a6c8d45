#pragma once
// Mounts a plugged removable disk through udisks2 where no one else does (a
// desktop without an automounter: openbox, i3, a kiosk), so that it reaches
// the mount table and so the drive table.
//
// Design notes. A thread of its own listens to udisks2's object manager on
// the system bus: at the start and whenever objects are added it lists them
// (GetManagedObjects) and asks udisks2 to mount each candidate (see
// MountCandidates) that it has not tried since the block appeared. So every
// block is tried once per plug, whatever the answer: a refusal by polkit is
// one line on standard error, never a loop of requests. A block that is
// removed (unplugged) may be tried again when it comes back. Where a desktop
// automounter has mounted the disk first, the block is no candidate. Every
// request is asynchronous, so ending the watch never waits for udisks2, and
// nothing here waits on the caller's thread.

#include <memory>
#include <set>
#include <string>
#include <thread>

struct sd_bus;
struct sd_bus_message;

namespace tavrix {

class UdisksAutomount {
public:
    // nullptr when the thread cannot be started. Where udisks2 does not run
    // the thread ends at once.
    static std::unique_ptr<UdisksAutomount> Start();
    ~UdisksAutomount();
    UdisksAutomount(const UdisksAutomount&) = delete;
    UdisksAutomount& operator=(const UdisksAutomount&) = delete;

    // For the signal handlers, on the thread.
    void Forget(const std::string& object) { tried_.erase(object); }
    void ScanLater() { scan_ = true; }
    // Mounts the candidates among udisks2's objects (the reply of GetManagedObjects).
    void MountCandidatesOf(sd_bus_message* reply);

private:
    explicit UdisksAutomount(int stopFd) : stopFd_(stopFd) {}
    void Run();
    void Scan();

    int stopFd_;
    std::thread thread_;
    // The thread's own.
    sd_bus* bus_ = nullptr;
    std::set<std::string> tried_;
    bool scan_ = true;
};

}  // namespace tavrix
