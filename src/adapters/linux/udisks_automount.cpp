/*
 * Runs a private sd-bus loop on a thread of its own. Start makes an eventfd for stopping and
 * launches Run, which subscribes to udisks2's InterfacesAdded and InterfacesRemoved signals. Run
 * then repeats three steps: it processes the bus, sends a pending listing, and polls the bus and
 * the eventfd. Each listing is asynchronous; its reply mounts every candidate that is not yet in
 * tried_, and a removal signal erases the object so that a replug is tried again. bus_, tried_ and
 * scan_ are touched only by Run and the handlers it dispatches.
 */
#include "udisks_automount.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "udisks_objects.h"

namespace tavrix {
namespace {

constexpr const char* kService = "org.freedesktop.UDisks2";
constexpr const char* kManagerPath = "/org/freedesktop/UDisks2";
constexpr const char* kObjectManager = "org.freedesktop.DBus.ObjectManager";
constexpr std::uint64_t kCallTimeoutUsec = 25'000'000;  // a mount may check the file system first

int OnAdded(sd_bus_message*, void* userdata, sd_bus_error*) {
    // This only raises a flag. Run sends the listing after the current burst of processing, so
    // several additions in one burst lead to one GetManagedObjects call.
    static_cast<UdisksAutomount*>(userdata)->ScanLater();
    return 0;
}

int OnRemoved(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const char* object = nullptr;
    if (sd_bus_message_read(m, "o", &object) >= 0) static_cast<UdisksAutomount*>(userdata)->Forget(object);
    return 0;
}

// `userdata`: the block's object path, freed with the call's slot.
int OnMounted(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    // Any error reply is only printed, using the block path kept in the slot's userdata.
    if (const sd_bus_error* error = sd_bus_message_get_error(reply))
        std::fprintf(stderr, "udisks2: cannot mount %s: %s\n", static_cast<const char*>(userdata),
                     error->message ? error->message : error->name);
    return 0;  // the mount table's watch takes a mounted disk from here
}

int OnObjects(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    static_cast<UdisksAutomount*>(userdata)->MountCandidatesOf(reply);
    return 0;
}

// Milliseconds until the bus wants processing again; -1 for never.
int PollTimeout(sd_bus* bus) {
    std::uint64_t until = 0;
    if (sd_bus_get_timeout(bus, &until) <= 0 || until == UINT64_MAX) return -1;
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t nowUsec = now.tv_sec * 1'000'000ull + now.tv_nsec / 1000;
    // Rounds up so that poll never wakes just before the deadline. For example, 1500 µs left gives
    // 2 ms, and a deadline already passed gives 0.
    return until > nowUsec ? static_cast<int>((until - nowUsec + 999) / 1000) : 0;
}

}  // namespace

std::unique_ptr<UdisksAutomount> UdisksAutomount::Start() {
    const int stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd < 0) return nullptr;
    std::unique_ptr<UdisksAutomount> automount(new UdisksAutomount(stopFd));
    try {
        automount->thread_ = std::thread([a = automount.get()] { a->Run(); });
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "udisks2: cannot start the automount thread: %s\n", e.what());
        // The unique_ptr frees the object here. thread_ was never assigned, so the destructor only
        // closes the eventfd.
        return nullptr;
    }
    return automount;
}

UdisksAutomount::~UdisksAutomount() {
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        // The write makes fds[1] readable, which ends Run's loop after its next poll.
        [[maybe_unused]] const ssize_t written = ::write(stopFd_, &one, sizeof one);
        thread_.join();
    }
    ::close(stopFd_);
}

void UdisksAutomount::Run() {
    int rc = sd_bus_open_system(&bus_);
    // The matches are in place before the first listing, so no plug falls between.
    if (rc >= 0)
        rc = sd_bus_match_signal(bus_, nullptr, kService, kManagerPath, kObjectManager, "InterfacesAdded", OnAdded,
                                 this);
    if (rc >= 0)
        rc = sd_bus_match_signal(bus_, nullptr, kService, kManagerPath, kObjectManager, "InterfacesRemoved",
                                 OnRemoved, this);
    if (rc >= 0) rc = sd_bus_set_method_call_timeout(bus_, kCallTimeoutUsec);
    // No bus is said by the drive table's own requests; nothing more here.
    while (rc >= 0) {
        // Dispatches every ready message and handler before polling; sd_bus_process returns 0 once
        // nothing more is pending.
        while ((rc = sd_bus_process(bus_, nullptr)) > 0) {
        }
        if (rc < 0) break;
        // scan_ starts true, so the first pass lists the blocks already present.
        if (scan_) {
            scan_ = false;
            Scan();
        }
        pollfd fds[2] = {{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0}, {stopFd_, POLLIN, 0}};
        if (::poll(fds, 2, PollTimeout(bus_)) < 0 && errno != EINTR) break;
        if (fds[1].revents != 0) break;
    }
    sd_bus_flush_close_unref(bus_);
    bus_ = nullptr;
}

void UdisksAutomount::MountCandidatesOf(sd_bus_message* reply) {
    if (sd_bus_message_is_method_error(reply, nullptr)) return;  // no udisks2: said elsewhere
    const std::optional<UdisksObjects> objects = ReadManagedObjects(reply);
    if (!objects) {
        std::fprintf(stderr, "udisks2: GetManagedObjects: a reply that does not parse\n");
        return;
    }
    for (const std::string& block : MountCandidates(*objects)) {
        // The insert fails for a block already in tried_, so each block is asked for once until
        // InterfacesRemoved erases it.
        if (!tried_.insert(block).second) continue;
        sd_bus_message* call = nullptr;
        // No dialog: polkit lets a user at the seat mount a removable disk
        // without one, and a refusal is final for this plug.
        int rc = sd_bus_message_new_method_call(bus_, &call, kService, block.c_str(),
                                                "org.freedesktop.UDisks2.Filesystem", "Mount");
        if (rc >= 0) rc = sd_bus_message_append(call, "a{sv}", 1, "auth.no_user_interaction", "b", 1);
        sd_bus_slot* slot = nullptr;
        // The path copy becomes the slot's userdata for OnMounted. Once the call is sent, the
        // destroy callback frees it; otherwise it is freed below.
        char* name = ::strdup(block.c_str());
        if (rc >= 0) rc = sd_bus_call_async(bus_, &slot, call, OnMounted, name, 0);
        if (rc >= 0) {
            sd_bus_slot_set_destroy_callback(slot, std::free);
            sd_bus_slot_set_floating(slot, 1);  // the bus keeps it until the reply
            // Because the slot is floating, dropping this reference leaves it alive, and std::free
            // runs on name when the bus releases the slot.
            sd_bus_slot_unref(slot);
        } else {
            std::free(name);
        }
        // This logs only a failure to build or send the call; a refusal from udisks2 arrives later
        // in OnMounted.
        if (rc < 0) std::fprintf(stderr, "udisks2: cannot mount %s: %s\n", block.c_str(), std::strerror(-rc));
        sd_bus_message_unref(call);
    }
}

void UdisksAutomount::Scan() {
    // The reply reaches MountCandidatesOf through OnObjects. With no slot kept, the call belongs
    // to the bus.
    const int rc = sd_bus_call_method_async(bus_, nullptr, kService, kManagerPath, kObjectManager,
                                            "GetManagedObjects", OnObjects, this, "");
    if (rc < 0) std::fprintf(stderr, "udisks2: GetManagedObjects: %s\n", std::strerror(-rc));
}

}  // namespace tavrix
