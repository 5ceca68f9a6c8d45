#pragma once
// What the fault matrix, the crash suite and the load test share: the real
// server program on a loopback port, the real terminal program run as a
// technician runs it, served trees, and the disk compared with what the
// server lists.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavrix::reliability {

// Relative path on the server (below the device's tree) -> bytes.
using Tree = std::map<std::string, std::string>;

// Suite size from the environment: TAVRIX_RELIABILITY_SIZE "full" or "ci"
// (the default), TAVRIX_RELIABILITY_SEED, TAVRIX_RELIABILITY_RUNS.
bool FullSize();
std::uint64_t Seed();
int RunsOr(int ciRuns, int fullRuns);

// A serial tail every tree here is served to (the server's _default tree).
inline constexpr const char* kTail = "ABCD1234";
// The device update log a disk carries before its first update.
std::string OldDeviceLog();

// `tree` written below `folder`; names listed in `notDownloadable` (folder
// relative path -> names) go into that folder's .not-downloadable.
void WriteTree(const std::filesystem::path& folder, const Tree& tree,
               const std::map<std::string, std::vector<std::string>>& notDownloadable = {});

// Where each downloadable file of `tree` lands on the disk ("g_code/x" and
// "g_disp/x" in "Function/code"), with the checksum files the update
// writes: "md5/<name>.md5" holding the listed MD5 of the last file of that
// name in the order the tool walks the tree. Empty files are not written.
// `hidden` names files the server lists as not downloadable.
Tree ExpectedDisk(const Tree& tree, const std::vector<std::string>& hidden = {});

// The disk's files (the device update log left out), every entry that is
// neither a regular file nor a folder shown as "<other>".
Tree DiskFiles(const std::filesystem::path& root);

// What differs between the disk and `expected`, one line each; empty when
// they are equal. The device update log must hold the serial tail.
std::string CompareDisk(const std::filesystem::path& root, const Tree& expected);

// Files of `tree` whose checksum file holds their listed MD5 while the file
// holds other bytes: a checksum file vouching for bytes that are not there.
std::vector<std::string> FalseChecksums(const std::filesystem::path& root, const Tree& tree,
                                        const std::vector<std::string>& hidden = {});

// Whether the disk's device update log still names the serial tail.
bool SerialKept(const std::filesystem::path& root);

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& bytes);
std::string Md5Of(const std::string& bytes);

struct ProgramRun {
    int exitCode = -1;  // -1 when ended by a signal
    int signal = 0;
    std::string output;  // standard output and error
};

// Runs `argv` with the environment `env` added to this process's, waits.
ProgramRun RunProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env);

// tavrix-update-server on a free loopback port, serving `root`.
class ServerProcess {
public:
    ServerProcess(const std::filesystem::path& root, int stallSeconds, const std::filesystem::path& logFile);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    bool Running() const { return port_ > 0; }
    // Its process, for a look at /proc/<pid>; -1 once stopped or gone.
    pid_t Pid() const { return pid_; }
    // Whether the process has not ended; one that has is reaped here and
    // never signalled again.
    bool Alive();
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // POST /_control/fault; true when accepted.
    bool AddFault(const std::string& kind, const std::string& mode, int count, int after = 0);
    // POST /_control/reset: no faults, counts zero, held replies released.
    bool Reset();
    // GET /_control/stats: downloads (both forms) and listings received.
    std::optional<std::pair<int, int>> Counts();
    // Stops the server; its request log.
    std::string StopAndLog();

private:
    std::string Control(const std::string& verb, const std::string& path, const std::string& body);

    pid_t pid_ = -1;
    int port_ = -1;
    std::filesystem::path logFile_;
};

// One request of the server's log: "listing", "form" or "address", the
// path asked for, and the note (such as "fault reset").
struct LoggedRequest {
    std::string kind;
    std::string path;
    std::string note;
};
std::vector<LoggedRequest> ParseServerLog(const std::string& log);

// The environment that points tavrix-update-cli at `server` and the drive
// table `drives`.
std::map<std::string, std::string> CliEnvironment(const std::string& server, const std::filesystem::path& drives);

// The drive table `drives` with drive E: linked to `root`, a 7.9 GB
// removable disk.
void LinkDrive(const std::filesystem::path& drives, const std::filesystem::path& root);

}  // namespace tavrix::reliability
