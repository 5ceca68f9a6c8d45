/*
 * Shared helpers for the reliability tests: suite size and seed come from the environment, served
 * trees are written to disk, and the device disk an update should produce is predicted and
 * compared with the real one. ExpectedDisk and FalseChecksums both place files through
 * PlacedFiles, so they agree on disk paths and on which file owns each checksum name. RunProgram
 * and ServerProcess start child programs. ServerProcess reads its port from the server's stderr
 * log, so Url and the control calls mean something only once Running is true. StopAndLog reaps the
 * server and returns the log that ParseServerLog reads.
 */
#include "reliability_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "shared/http_client.h"
#include "support/md5_hex.h"

namespace tavrix::reliability {
namespace fs = std::filesystem;

bool FullSize() {
    const char* size = std::getenv("TAVRIX_RELIABILITY_SIZE");
    // Only the exact text "full" selects the full size; unset, "ci" or any other value gives the
    // CI size.
    return size != nullptr && std::string(size) == "full";
}

std::uint64_t Seed() {
    const char* seed = std::getenv("TAVRIX_RELIABILITY_SEED");
    // Only unset or empty falls back to the fixed default; otherwise the leading decimal digits
    // are parsed, and text with no digits gives 0.
    return seed != nullptr && *seed != '\0' ? std::strtoull(seed, nullptr, 10) : 20240601;
}

int RunsOr(int ciRuns, int fullRuns) {
    // An explicit run count overrides both sizes, and atoi reads the leading digits, so "12x"
    // gives 12.
    if (const char* runs = std::getenv("TAVRIX_RELIABILITY_RUNS"); runs != nullptr && *runs != '\0')
        return std::atoi(runs);
    return FullSize() ? fullRuns : ciRuns;
}

// These are the same bytes SerialKept looks for as a prefix, "SN:ABCD1234\r\n".
std::string OldDeviceLog() { return std::string("SN:") + kTail + "\r\n"; }

std::string ReadFile(const fs::path& path) {
    // A file that is missing or cannot be opened yields an empty string, because nothing is
    // inserted.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    // Parent folders are created first so nested tree paths can be written directly; trunc
    // replaces any earlier content.
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Md5Of(const std::string& bytes) { return test::Md5Hex(bytes); }

void WriteTree(const fs::path& folder, const Tree& tree,
               const std::map<std::string, std::vector<std::string>>& notDownloadable) {
    fs::create_directories(folder);
    for (const auto& [path, bytes] : tree) WriteFile(folder / path, bytes);
    for (const auto& [dir, names] : notDownloadable) {
        std::string text;
        for (const std::string& name : names) text += name + "\n";
        // Each listed folder gets a single .not-downloadable file with one newline-terminated name
        // per line.
        WriteFile(folder / dir / ".not-downloadable", text);
    }
}

namespace {

// The tree as folders of names, each folder's names in byte order, as the
// server lists them and the tool walks them.
struct Folder {
    std::map<std::string, Folder> folders;
    std::map<std::string, std::string> files;
    // Names in byte order, folders and files together.
    std::set<std::string> Names() const {
        std::set<std::string> names;
        for (const auto& f : folders) names.insert(f.first);
        for (const auto& f : files) names.insert(f.first);
        return names;
    }
};

// Paths are split at slashes, so "Resource/fonts/a.fnt" gives folders Resource and fonts holding
// file a.fnt; operator[] creates a folder on first use, so shared prefixes merge.
Folder FoldersOf(const Tree& tree) {
    Folder top;
    for (const auto& [path, bytes] : tree) {
        Folder* at = &top;
        std::string rest = path;
        for (std::size_t slash; (slash = rest.find('/')) != std::string::npos; rest = rest.substr(slash + 1))
            at = &at->folders[rest.substr(0, slash)];
        at->files[rest] = bytes;
    }
    return top;
}

// name is the last path component, which is the key checksum files use; diskPath is where the
// update puts the bytes.
struct Placed {
    std::string serverPath;
    std::string diskPath;
    std::string name;
    std::string bytes;
};

// depth is the number of folders above the entry. hidden is matched against full server paths, so
// hiding a folder's path skips its whole subtree.
void Walk(const Folder& folder, const std::string& serverDir, int depth, const std::vector<std::string>& hidden,
          std::vector<Placed>& out) {
    for (const std::string& name : folder.Names()) {
        const std::string path = serverDir.empty() ? name : serverDir + "/" + name;
        if (std::find(hidden.begin(), hidden.end(), path) != hidden.end()) continue;
        // A name that is both a folder and a file appears once in Names and is walked only as a
        // folder.
        if (const auto sub = folder.folders.find(name); sub != folder.folders.end()) {
            Walk(sub->second, path, depth + 1, hidden, out);
            continue;
        }
        // Only files directly inside the top-level g_code or g_disp move: "g_code/main.bin"
        // becomes "Function/code/main.bin", but "g_code/sub/x.bin" keeps its path.
        const bool code = depth == 1 && (serverDir == "g_code" || serverDir == "g_disp");
        out.push_back({path, code ? "Function/code/" + name : path, name, folder.files.at(name)});
    }
}

std::vector<Placed> PlacedFiles(const Tree& tree, const std::vector<std::string>& hidden) {
    std::vector<Placed> placed;
    Walk(FoldersOf(tree), "", 0, hidden, placed);
    return placed;
}

}  // namespace

Tree ExpectedDisk(const Tree& tree, const std::vector<std::string>& hidden) {
    Tree disk;
    for (const Placed& file : PlacedFiles(tree, hidden)) {
        // An empty file gives neither a data entry nor a checksum entry.
        if (file.bytes.empty()) continue;
        disk[file.diskPath] = file.bytes;
        // For example, "Resource/a.bin" and "docs/a.bin" both map to md5/a.bin; 'R' sorts before
        // 'd', so docs is walked later and its MD5 is kept.
        disk["md5/" + file.name + ".md5"] = Md5Of(file.bytes);  // the last of a name wins
    }
    return disk;
}

Tree DiskFiles(const fs::path& root) {
    Tree files;
    std::error_code ec;
    // The error_code overloads mean a missing root or an unreadable entry ends the walk with what
    // was gathered instead of throwing.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string relative = fs::relative(it->path(), root).generic_string();
        // The device update log is left out here and checked separately by SerialKept.
        if (relative == "Resource/snlog.bin") continue;
        // symlink_status keeps links unfollowed, so a link is recorded as "<other>" rather than as
        // its target's bytes.
        const fs::file_status status = it->symlink_status();
        if (fs::is_directory(status)) continue;
        files[relative] = fs::is_regular_file(status) ? ReadFile(it->path()) : "<other>";
    }
    return files;
}

bool SerialKept(const fs::path& root) {
    const std::string log = ReadFile(root / "Resource" / "snlog.bin");
    // Only a prefix is required, so later lines such as an update time may follow the serial.
    return log.starts_with(std::string("SN:") + kTail + "\r\n");
}

std::string CompareDisk(const fs::path& root, const Tree& expected) {
    std::string differences;
    const Tree disk = DiskFiles(root);
    // Each difference is one line, for example "differs a.bin (7 bytes, 10 expected)", followed by
    // any extra files found only on disk.
    for (const auto& [path, bytes] : expected) {
        const auto it = disk.find(path);
        if (it == disk.end()) {
            differences += "missing " + path + "\n";
        } else if (it->second != bytes) {
            differences += "differs " + path + " (" + std::to_string(it->second.size()) + " bytes, " +
                           std::to_string(bytes.size()) + " expected)\n";
        }
    }
    for (const auto& [path, bytes] : disk)
        if (!expected.contains(path)) differences += "extra " + path + "\n";
    // A lost serial is reported even when every file matches.
    if (!SerialKept(root)) differences += "the device update log lost the serial\n";
    return differences;
}

std::vector<std::string> FalseChecksums(const fs::path& root, const Tree& tree,
                                        const std::vector<std::string>& hidden) {
    std::vector<std::string> found;
    for (const Placed& file : PlacedFiles(tree, hidden)) {
        const fs::path checksum = root / "md5" / (file.name + ".md5");
        std::error_code ec;
        // A checksum file that is missing, a link, or holding other text vouches for nothing and
        // is skipped.
        if (!fs::is_regular_file(fs::symlink_status(checksum, ec))) continue;
        if (ReadFile(checksum) != Md5Of(file.bytes)) continue;
        const fs::path data = root / file.diskPath;
        // The data file counts as false when it is missing, is not a regular file, or holds other
        // bytes; it is reported by its disk path.
        if (!fs::is_regular_file(fs::symlink_status(data, ec)) || ReadFile(data) != file.bytes)
            found.push_back(file.diskPath);
    }
    return found;
}

ProgramRun RunProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
    ProgramRun run;
    // Everything the child needs is made here: between fork and exec a
    // child of a threaded process may only make async-signal-safe calls.
    std::map<std::string, std::string> merged;
    // The parent's environment is copied first so that entries in env replace same-named ones; the
    // map also sorts and removes duplicate names.
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const std::size_t eq = entry.find('=');
        if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : env) merged[name] = value;
    std::vector<std::string> entries;
    for (const auto& [name, value] : merged) entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    // envp and argp point into entries and args, so those vectors must outlive execve and must not
    // be resized after this point.
    for (std::string& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> args(argv);
    std::vector<char*> argp;
    for (std::string& arg : args) argp.push_back(arg.data());
    argp.push_back(nullptr);

    int fds[2];
    // With O_CLOEXEC the original pipe ends close on exec, leaving only the dup2 copies, so the
    // parent reads EOF once the child's stdout and stderr close. If pipe2 fails, the result has
    // exitCode -1 and no output.
    if (::pipe2(fds, O_CLOEXEC) != 0) return run;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::dup2(fds[1], STDERR_FILENO);
        ::close(STDIN_FILENO);
        ::execve(argp[0], argp.data(), envp.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    char chunk[4096];
    ssize_t n;
    // Reading continues until EOF, retrying on EINTR; any other read error ends the output.
    while ((n = ::read(fds[0], chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) run.output.append(chunk, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // exitCode stays -1 when a signal ended the child; 127 comes from the child's _exit after a
    // failed execve.
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    return run;
}

ServerProcess::ServerProcess(const fs::path& root, int stallSeconds, const fs::path& logFile) : logFile_(logFile) {
    const std::string stall = std::to_string(stallSeconds);
    std::error_code ec;
    fs::remove(logFile, ec);  // a log left by an earlier server must not be read for this one
    pid_ = ::fork();
    if (pid_ == 0) {
        // Only stderr is redirected, so the listening line and the request log both come from the
        // server's stderr.
        const int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(log, STDERR_FILENO);
        ::close(STDIN_FILENO);
        ::execl(TAVRIX_SERVER_PATH, TAVRIX_SERVER_PATH, "--root", root.c_str(), "--port", "0", "--stall-seconds",
                stall.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Its first line names the port. Bounded, so that a server that cannot
    // start fails the test rather than hanging it.
    const std::string marker = "listening on http://127.0.0.1:";
    // The log is polled up to 1000 times, 10 ms apart, so about 10 s. The port is taken only after
    // its line ends in a newline, so a partly written number is not parsed. If the child exits
    // first, pid_ becomes -1 and port_ stays -1.
    for (int i = 0; i < 1000 && port_ < 0; ++i) {
        const std::string log = ReadFile(logFile);
        if (const std::size_t at = log.find(marker); at != std::string::npos && log.find('\n', at) != std::string::npos)
            port_ = std::atoi(log.c_str() + at + marker.size());
        else if (::waitpid(pid_, nullptr, WNOHANG) == pid_)
            pid_ = -1;
        if (pid_ < 0) break;
        if (port_ < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

ServerProcess::~ServerProcess() { StopAndLog(); }

bool ServerProcess::Alive() {
    if (pid_ <= 0) return false;
    // WNOHANG returns 0 while the child runs; a reap or an error both mark it as gone.
    if (::waitpid(pid_, nullptr, WNOHANG) == 0) return true;
    pid_ = -1;
    return false;
}

std::string ServerProcess::StopAndLog() {
    // SIGTERM is followed by a blocking wait, so the log is complete when read; if the server is
    // already gone, the log is still returned.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
    return ReadFile(logFile_);
}

std::string ServerProcess::Control(const std::string& verb, const std::string& path, const std::string& body) {
    CHttpClient client(g_userAgent);
    std::string reply;
    // Any non-OK reply gives an empty string, so the callers' searches for "ok":true fail.
    if (client.RequestText(verb, Url() + path, body, reply) != kHttpOk) return {};
    return reply;
}

bool ServerProcess::AddFault(const std::string& kind, const std::string& mode, int count, int after) {
    // For example: kind=listing&mode=reset&count=2&after=0.
    const std::string body = "kind=" + kind + "&mode=" + mode + "&count=" + std::to_string(count) +
                             "&after=" + std::to_string(after);
    return Control("POST", "/_control/fault", body).find(R"("ok":true)") != std::string::npos;
}

bool ServerProcess::Reset() {
    return Control("POST", "/_control/reset", {}).find(R"("ok":true)") != std::string::npos;
}

std::optional<std::pair<int, int>> ServerProcess::Counts() {
    const std::string stats = Control("GET", "/_control/stats", {});
    const auto number = [&](const std::string& key) -> std::optional<int> {
        const std::size_t at = stats.find("\"" + key + "\":");
        if (at == std::string::npos) return std::nullopt;
        // The offset of 3 skips the two quotes and the colon, so "listing":4 gives 4.
        return std::atoi(stats.c_str() + at + key.size() + 3);
    };
    const auto listing = number("listing");
    const auto post = number("downloadPost");
    const auto get = number("downloadGet");
    if (!listing || !post || !get) return std::nullopt;
    // first is the download count (both forms added together), second is the listing count.
    return std::make_pair(*post + *get, *listing);
}

std::vector<LoggedRequest> ParseServerLog(const std::string& log) {
    std::vector<LoggedRequest> requests;
    std::istringstream lines(log);
    std::string line;
    const auto field = [](const std::string& text, const std::string& name) {
        const std::size_t at = text.find(" " + name + "=\"");
        if (at == std::string::npos) return std::string();
        // The offset of 3 skips the space, '=' and the opening quote, so ` file="g_code/main.bin"`
        // gives g_code/main.bin.
        const std::size_t start = at + name.size() + 3;
        return text.substr(start, text.find('"', start) - start);
    };
    while (std::getline(lines, line)) {
        LoggedRequest request;
        if (line.starts_with("POST /rs/user/getFiles ")) {
            request = {"listing", field(line, "dirPath"), {}};
        } else if (line.starts_with("POST /rs/user/download ")) {
            request = {"form", field(line, "file"), {}};
        } else if (line.starts_with("GET /rs/user/download/")) {
            request = {"address", field(line, "path"), {}};
        } else {
            continue;
        }
        if (const std::size_t open = line.rfind(" ["); open != std::string::npos && line.ends_with("]"))
            request.note = line.substr(open + 2, line.size() - open - 3);
        requests.push_back(request);
    }
    return requests;
}

std::map<std::string, std::string> CliEnvironment(const std::string& server, const fs::path& drives) {
    // Both spellings of the no-proxy variable are set, so loopback requests skip a proxy whichever
    // one the client reads.
    return {{"TAVRIX_UPDATE_SERVER", server},
            {"TAVRIX_DRIVES", drives.string()},
            {"NO_PROXY", "127.0.0.1"},
            {"no_proxy", "127.0.0.1"}};
}

void LinkDrive(const fs::path& drives, const fs::path& root) {
    fs::create_directories(drives);
    std::error_code ec;
    // Any old link is removed first, because create_directory_symlink fails when the name already
    // exists; a missing link is not an error.
    fs::remove(drives / "e:", ec);
    fs::create_directory_symlink(root, drives / "e:");
    WriteFile(drives / "e:.size", "7900000000");
}

}  // namespace tavrix::reliability
