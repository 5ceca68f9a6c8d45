#include "fat_label.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

extern char** environ;

namespace tavrix {
namespace {

constexpr auto kToolTime = std::chrono::seconds(10);

// The tool sits in sbin, which a desktop user's PATH may lack.
constexpr const char* kTools[] = {"/usr/sbin/fatlabel", "/sbin/fatlabel", "fatlabel"};

// The tool's exit status; -1 when it could not be run or was stopped.
int RunTool(int deviceFd, const std::string& label) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, deviceFd, 3);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = ENOENT;
    for (const char* tool : kTools) {
        // "--": a label is never taken for an option.
        const char* argv[] = {"fatlabel", "--", "/dev/fd/3", label.c_str(), nullptr};
        rc = ::posix_spawnp(&pid, tool, &actions, nullptr, const_cast<char**>(argv), environ);
        if (rc != ENOENT) break;
    }
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        std::fprintf(stderr, "fatlabel: cannot run it: %s\n", std::strerror(rc));
        return -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + kToolTime;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            std::fprintf(stderr, "fatlabel: did not end in time\n");
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

bool IsFatMount(std::string_view fsType) {
    if (fsType == "vfat" || fsType == "msdos") return true;
    // exFAT is another file system, which fatlabel does not know.
    return fsType.starts_with("fuseblk.") && fsType.find("fat") != std::string_view::npos &&
           fsType.find("exfat") == std::string_view::npos;
}

bool WriteFatLabel(int deviceFd, std::string_view label) {
    const int status = RunTool(deviceFd, std::string(label));
    if (status > 0) std::fprintf(stderr, "fatlabel: failed with status %d\n", status);
    if (status != 0) return false;
    // The tool's close flushes nothing while another process (udev's probe,
    // say) has the device open: flush here, before the drive is powered off.
    if (::fsync(deviceFd) != 0) {
        std::fprintf(stderr, "fatlabel: cannot flush the device: %s\n", std::strerror(errno));
        return false;
    }
    return true;
}

}  // namespace tavrix
