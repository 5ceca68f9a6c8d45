#include "fake_udisks.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

extern char** environ;

namespace tavrix::test {

// Each object's vtable gets one of these.
struct FakeUdisks::Served {
    FakeUdisks* fake;
    const Block* block;  // nullptr for the manager and drives
};

namespace {

constexpr const char* kBlocks = "/org/freedesktop/UDisks2/block_devices/";
constexpr const char* kDrives = "/org/freedesktop/UDisks2/drives/";

using Served = FakeUdisks::Served;

std::string LastName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

int ResolveDevice(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* served = static_cast<Served*>(userdata);
    served->fake->Gate();
    std::string path;
    int rc = sd_bus_message_enter_container(m, 'a', "{sv}");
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
    for (const FakeUdisks::Block& b : served->fake->Blocks()) {
        if (b.device == path) return sd_bus_reply_method_return(m, "ao", 1, (kBlocks + b.name).c_str());
    }
    return sd_bus_reply_method_return(m, "ao", 0);
}

int GetIdLabel(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata, sd_bus_error*) {
    static_cast<Served*>(userdata)->fake->Gate();
    return sd_bus_message_append(reply, "s", static_cast<Served*>(userdata)->block->label.c_str());
}

int GetDrive(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata, sd_bus_error*) {
    return sd_bus_message_append(reply, "o", (kDrives + static_cast<Served*>(userdata)->block->drive).c_str());
}

int SetLabel(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* served = static_cast<Served*>(userdata);
    served->fake->Gate();
    const char* label = nullptr;
    if (int rc = sd_bus_message_read(m, "s", &label); rc < 0) return rc;
    const std::string call = "SetLabel " + served->block->name + " [" + label + "]";
    if (served->block->busy) {
        served->fake->Record(call + " refused");
        return sd_bus_error_set(error, "org.freedesktop.UDisks2.Error.DeviceBusy", "busy");
    }
    if (served->block->fat && served->fake->Mounted(served->block->name)) {
        served->fake->Record(call + " refused");
        return sd_bus_error_set(error, "org.freedesktop.UDisks2.Error.NotSupported",
                                "Cannot change the label of a mounted vfat file system");
    }
    served->fake->Record(call);
    return sd_bus_reply_method_return(m, "");
}

int Unmount(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* served = static_cast<Served*>(userdata);
    served->fake->Gate();
    const std::string call = "Unmount " + served->block->name;
    if (served->block->busy) {
        served->fake->Record(call + " refused");
        return sd_bus_error_set(error, "org.freedesktop.UDisks2.Error.DeviceBusy", "busy");
    }
    served->fake->Record(call);
    served->fake->Unmounted(served->block->name);
    return sd_bus_reply_method_return(m, "");
}

int DriveRequest(sd_bus_message* m, void* userdata, sd_bus_error*) {
    static_cast<Served*>(userdata)->fake->Gate();
    static_cast<Served*>(userdata)->fake->Record(std::string(sd_bus_message_get_member(m)) + ' ' +
                                                 LastName(sd_bus_message_get_path(m)));
    return sd_bus_reply_method_return(m, "");
}

const sd_bus_vtable kManager[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("ResolveDevice", "a{sv}a{sv}", "ao", ResolveDevice, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};
const sd_bus_vtable kBlock[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("IdLabel", "s", GetIdLabel, 0, 0),
    SD_BUS_PROPERTY("Drive", "o", GetDrive, 0, 0),
    SD_BUS_VTABLE_END,
};
const sd_bus_vtable kFilesystem[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("SetLabel", "sa{sv}", "", SetLabel, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Unmount", "a{sv}", "", Unmount, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};
const sd_bus_vtable kDrive[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("PowerOff", "a{sv}", "", DriveRequest, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Eject", "a{sv}", "", DriveRequest, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

}  // namespace

FakeUdisks::FakeUdisks(const std::filesystem::path& folder, std::vector<Block> blocks, bool serve)
    : blocks_(std::move(blocks)) {
    for (const Block& b : blocks_)
        if (std::ranges::find(drives_, b.drive) == drives_.end()) drives_.push_back(b.drive);
    if (!StartDaemon(folder)) return;
    if (const char* old = ::getenv("DBUS_SYSTEM_BUS_ADDRESS")) oldAddress_ = old;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
    if (serve && StartService()) thread_ = std::thread([this] { Serve(); });
}

FakeUdisks::~FakeUdisks() {
    Release();
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        if (::write(stopFd_, &one, sizeof one) == sizeof one) thread_.join();
        else thread_.detach();
    }
    if (stopFd_ >= 0) ::close(stopFd_);
    sd_bus_flush_close_unref(bus_);
    if (daemon_ > 0) {
        ::kill(daemon_, SIGTERM);
        ::waitpid(daemon_, nullptr, 0);
        oldAddress_ ? ::setenv("DBUS_SYSTEM_BUS_ADDRESS", oldAddress_->c_str(), 1)
                    : ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
}

bool FakeUdisks::StartDaemon(const std::filesystem::path& folder) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        failure_ = "pipe";
        return false;
    }
    const std::string listen = "--address=unix:path=" + (folder / "bus").string();
    const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
                          listen.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // It complains of limits it may not raise in a sandbox; a failed start shows anyway.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = ::posix_spawnp(&daemon_, "dbus-daemon", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        daemon_ = -1;
        ::close(out[0]);
        failure_ = std::string("cannot run dbus-daemon: ") + std::strerror(rc);
        return false;
    }
    // The daemon prints its address once it listens.
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') address_.push_back(c);
    ::close(out[0]);
    if (address_.empty()) failure_ = "dbus-daemon did not start";
    return !address_.empty();
}

bool FakeUdisks::StartService() {
    auto fail = [this](const char* what, int rc) {
        failure_ = std::string(what) + ": " + std::strerror(-rc);
        return false;
    };
    int rc = sd_bus_new(&bus_);
    if (rc >= 0) rc = sd_bus_set_address(bus_, address_.c_str());
    if (rc >= 0) rc = sd_bus_set_bus_client(bus_, 1);
    if (rc >= 0) rc = sd_bus_start(bus_);
    if (rc < 0) return fail("connect", rc);

    auto add = [&](const std::string& path, const char* interface, const sd_bus_vtable* vtable,
                   const Block* block) {
        served_.push_back(std::make_unique<Served>(Served{this, block}));
        return sd_bus_add_object_vtable(bus_, nullptr, path.c_str(), interface, vtable, served_.back().get());
    };
    rc = add("/org/freedesktop/UDisks2/Manager", "org.freedesktop.UDisks2.Manager", kManager, nullptr);
    for (const Block& b : blocks_) {
        if (rc >= 0) rc = add(kBlocks + b.name, "org.freedesktop.UDisks2.Block", kBlock, &b);
        if (rc >= 0) rc = add(kBlocks + b.name, "org.freedesktop.UDisks2.Filesystem", kFilesystem, &b);
    }
    for (const std::string& d : drives_)
        if (rc >= 0) rc = add(kDrives + d, "org.freedesktop.UDisks2.Drive", kDrive, nullptr);
    if (rc < 0) return fail("objects", rc);
    if ((rc = sd_bus_request_name(bus_, "org.freedesktop.UDisks2", 0)) < 0) return fail("name", rc);
    stopFd_ = ::eventfd(0, EFD_CLOEXEC);
    return stopFd_ >= 0 || fail("eventfd", -errno);
}

void FakeUdisks::Serve() {
    for (;;) {
        int rc;
        while ((rc = sd_bus_process(bus_, nullptr)) > 0) {
        }
        if (rc < 0) return;
        std::uint64_t until = 0;
        int timeout = -1;
        if (sd_bus_get_timeout(bus_, &until) > 0 && until != UINT64_MAX) {
            timespec now;
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            const std::uint64_t nowUsec = now.tv_sec * 1'000'000ull + now.tv_nsec / 1000;
            timeout = until > nowUsec ? static_cast<int>((until - nowUsec + 999) / 1000) : 0;
        }
        pollfd fds[2] = {{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0}, {stopFd_, POLLIN, 0}};
        if (::poll(fds, 2, timeout) < 0 && errno != EINTR) return;
        if (fds[1].revents != 0) return;
    }
}

void FakeUdisks::Record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
}

void FakeUdisks::Hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
}

void FakeUdisks::Release() {
    {
        std::lock_guard lock(mutex_);
        held_ = false;
    }
    released_.notify_all();
}

int FakeUdisks::Waiting() {
    std::lock_guard lock(mutex_);
    return waiting_;
}

void FakeUdisks::Gate() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    released_.wait(lock, [this] { return !held_; });
    --waiting_;
}

bool FakeUdisks::Mounted(const std::string& name) {
    std::lock_guard lock(mutex_);
    return !unmounted_.contains(name);
}

void FakeUdisks::Unmounted(const std::string& name) {
    std::lock_guard lock(mutex_);
    unmounted_.insert(name);
}

std::vector<std::string> FakeUdisks::Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
}

}  // namespace tavrix::test
