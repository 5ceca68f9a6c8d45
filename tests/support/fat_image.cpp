#include "support/fat_image.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "support/mountinfo_text.h"
#include "support/temp_drives.h"

namespace tavrix::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kMountPatience{10'000};
// After an unmount fusefat writes what it still holds and ends.
constexpr milliseconds kDaemonPatience{10'000};
// In the destructor, where the volume may still be held by what the test
// lets go of only later: the rest is up to SIGTERM.
constexpr milliseconds kLastPatience{2'000};
constexpr milliseconds kTermPatience{2'000};
constexpr milliseconds kPoll{2};
constexpr std::uint64_t kSector = 512;
constexpr std::uint64_t kMostSectorsPerCluster = 64;
// FAT32 needs 65,525 clusters; the FATs themselves take some of the image.
constexpr std::uint64_t kLeastClusters = 66'000;
constexpr std::size_t kLogTail = 1'000;

// The full path of program `name`, or "" when it is not installed;
// dosfstools' programs live in sbin, off an ordinary user's PATH.
std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(std::string(path ? path : "") + ":/usr/sbin:/sbin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (dir.empty()) continue;
        const fs::path candidate = fs::path(dir) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return {};
}

std::string Described(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

// Starts `argv` (argv[0] a full path) with no input, both outputs to `out`
// and none of this process's other descriptors. With `tied`, the child gets
// SIGTERM when the thread that started it ends.
pid_t Start(const std::vector<std::string>& argv, int out, bool tied) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    // Async-signal-safe calls only from here on: the test may run threads.
    if (tied && (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent)) ::_exit(127);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const int in = ::open("/dev/null", O_RDONLY);
    if (in < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) ::_exit(127);
    ::close_range(3, ~0U, 0);
    ::execv(args[0], args.data());
    ::_exit(127);
}

int WaitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

struct Ran {
    int status = -1;
    std::string output;
    bool ok() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

// Runs `argv` to its end, both outputs taken.
Ran Run(const std::vector<std::string>& argv) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return {.output = std::string("pipe: ") + std::strerror(errno)};
    const pid_t pid = Start(argv, pipe[1], false);
    ::close(pipe[1]);
    Ran ran;
    if (pid < 0) {
        ran.output = std::string("fork: ") + std::strerror(errno);
        ::close(pipe[0]);
        return ran;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(pipe[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        ran.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe[0]);
    ran.status = WaitFor(pid);
    return ran;
}

bool IsMountPoint(const fs::path& at) {
    const std::string wanted = MountinfoEscaped(at.string());
    std::ifstream mountinfo("/proc/self/mountinfo");
    for (std::string line; std::getline(mountinfo, line);) {
        std::istringstream fields(line);
        std::string field;
        for (int i = 0; i < 5 && fields >> field; ++i) {
        }
        if (field == wanted) return true;
    }
    return false;
}

// Unmounts `at`, lazily or not; fusermount where this process may not
// unmount itself (a user's FUSE mount). Empty when done, else why not.
std::string UnmountAt(const fs::path& at, bool lazy) {
    if (::umount2(at.c_str(), lazy ? MNT_DETACH : 0) == 0) return {};
    const int error = errno;
    if (error == EINVAL && !IsMountPoint(at)) return {};  // gone already
    if (error == EPERM) {
        if (const std::string fusermount = FindProgram("fusermount"); !fusermount.empty()) {
            std::vector<std::string> argv = {fusermount, "-u", "-q"};
            if (lazy) argv.push_back("-z");
            argv.push_back(at.string());
            const Ran ran = Run(argv);
            return ran.ok() ? std::string() : "fusermount: " + Described(ran.status) + ": " + ran.output;
        }
    }
    return std::strerror(error);
}

std::string LogTail(const fs::path& log) {
    const std::string all = ReadHostFile(log);
    return all.size() > kLogTail ? "..." + all.substr(all.size() - kLogTail) : all;
}

}  // namespace

FatImage::FatImage(const fs::path& folder, std::uint64_t bytes)
    : root_(folder / "root"), image_(folder / "fat32.img"), log_(folder / "fusefat.log") {
    std::error_code ec;
    fs::create_directories(root_, ec);
    fs::path canonical = ec ? fs::path() : fs::canonical(root_, ec);  // as the mount table names it
    if (ec) {
        cannotMount_ = "cannot make " + root_.string() + ": " + ec.message();
        return;
    }
    root_ = std::move(canonical);
    Mount(bytes);
}

void FatImage::Mount(std::uint64_t bytes) {
    const std::string fusefat = FindProgram("fusefat");
    const std::string mkfs = FindProgram("mkfs.vfat");
    if (fusefat.empty()) {
        cannotMount_ = "fusefat is not installed (Debian package fusefat)";
        return;
    }
    if (mkfs.empty() || FindProgram("fsck.vfat").empty()) {
        cannotMount_ = "mkfs.vfat or fsck.vfat is not installed (Debian package dosfstools)";
        return;
    }
    const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0) {
        cannotMount_ = std::string("cannot open /dev/fuse: ") + std::strerror(errno);
        return;
    }
    ::close(fuse);

    std::uint64_t perCluster = 1;
    while (perCluster < kMostSectorsPerCluster && bytes / (kSector * perCluster * 2) >= kLeastClusters) perCluster *= 2;
    if (bytes / (kSector * perCluster) < kLeastClusters) {
        cannotMount_ = "an image of " + std::to_string(bytes) + " bytes is too small for FAT32";
        return;
    }
    // Made sparse (-C): only what is written takes room.
    const Ran made = Run({mkfs, "-F", "32", "-S", std::to_string(kSector), "-s", std::to_string(perCluster), "-C",
                          image_.string(), std::to_string(bytes / 1024)});
    if (!made.ok()) {
        cannotMount_ = "mkfs.vfat: " + Described(made.status) + ": " + made.output;
        return;
    }

    const int log = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log < 0) {
        cannotMount_ = "cannot write " + log_.string() + ": " + std::strerror(errno);
        return;
    }
    // In the foreground, so that its end says the image is written; one
    // thread, as the volume of one device is served.
    daemon_ = Start({fusefat, "-f", "-s", "-o", "rw+", image_.string(), root_.string()}, log, true);
    ::close(log);
    if (daemon_ < 0) {
        cannotMount_ = std::string("fork: ") + std::strerror(errno);
        return;
    }
    const Clock::time_point deadline = Clock::now() + kMountPatience;
    while (Clock::now() < deadline) {
        if (IsMountPoint(root_)) {
            mounted_ = true;
            return;
        }
        int status = 0;
        if (::waitpid(daemon_, &status, WNOHANG) == daemon_) {
            daemon_ = -1;
            cannotMount_ = "fusefat ended (" + Described(status) + ") without mounting: " + LogTail(log_);
            return;
        }
        std::this_thread::sleep_for(kPoll);
    }
    cannotMount_ = "fusefat did not mount " + image_.string() + " within " +
                   std::to_string(kMountPatience.count() / 1000) + " s";
    UnmountAt(root_, true);  // should it have come just now
    WaitForDaemon(milliseconds(0));
}

FatImage::~FatImage() {
    if (mounted_) {
        // Where something still holds it: out of the tree at once, and
        // fusefat told to end should it not end by itself soon.
        if (!UnmountAt(root_, false).empty()) UnmountAt(root_, true);
        mounted_ = false;
    }
    WaitForDaemon(kLastPatience);
}

bool FatImage::Unmount() {
    if (mounted_) {
        if (const std::string why = UnmountAt(root_, false); !why.empty()) {
            error_ = "cannot unmount " + root_.string() + ": " + why;
            return false;
        }
        mounted_ = false;
    }
    return WaitForDaemon(kDaemonPatience);
}

bool FatImage::Detach() {
    if (!mounted_) return true;
    if (const std::string why = UnmountAt(root_, true); !why.empty()) {
        error_ = "cannot detach " + root_.string() + ": " + why;
        return false;
    }
    mounted_ = false;
    return true;
}

// Past `patience`, fusefat is ended with SIGTERM (it then unmounts what it
// still has mounted), then SIGKILL: an image it did not finish is reported.
bool FatImage::WaitForDaemon(milliseconds patience) {
    if (daemon_ < 0) return true;
    const Clock::time_point deadline = Clock::now() + patience;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(daemon_, &status, WNOHANG);
        if (done < 0 && errno == EINTR) continue;
        if (done != 0) {
            daemon_ = -1;
            if (done < 0 || !WIFSIGNALED(status)) return true;
            error_ = "fusefat ended by " + Described(status) + ": " + LogTail(log_);
            return false;
        }
        if (Clock::now() >= deadline) break;
        std::this_thread::sleep_for(kPoll);
    }
    error_ = "fusefat had not ended " + std::to_string(patience.count()) +
             " ms after the unmount (the volume still held open?); ended with SIGTERM";
    ::kill(daemon_, SIGTERM);
    const Clock::time_point killAt = Clock::now() + kTermPatience;
    while (::waitpid(daemon_, &status, WNOHANG) == 0) {
        if (Clock::now() >= killAt) {
            ::kill(daemon_, SIGKILL);  // not yet waited for: the pid is still this one's
            WaitFor(daemon_);
            break;
        }
        std::this_thread::sleep_for(kPoll);
    }
    daemon_ = -1;
    return false;
}

FatCheck FatImage::Check() {
    if (!Unmount()) return {.clean = false, .output = error_};
    const Ran ran = Run({FindProgram("fsck.vfat"), "-n", image_.string()});
    FatCheck check{.clean = ran.ok(), .output = ran.output};
    if (!check.clean) check.output += "(fsck.vfat -n " + image_.string() + ": " + Described(ran.status) + ")\n";
    return check;
}

bool FatRequired() {
    const char* required = std::getenv("TAVRIX_REQUIRE_FAT");
    return required != nullptr && std::string_view(required) == "1";
}

}  // namespace tavrix::test
