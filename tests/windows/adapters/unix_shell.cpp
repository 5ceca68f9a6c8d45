/*
 * Runs host shell commands from a Windows program under Wine and learns their outcome through
 * files. RunUnix starts /bin/sh through the Z: drive, then polls for a status file that the script
 * itself writes. UnixFolder uses RunUnix to make a uniquely named host folder and to remove it.
 * UniqueName keeps these names apart across processes and across calls in one process.
 */
#include "unix_shell.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace tavrix::test {
namespace {

// Process id plus a per-process counter: in process 42, the second call with "status" gives
// "/tmp/tavrix-win-adapters-42-status-1".
std::string UniqueName(const char* what) {
    static std::atomic<int> count{0};
    return "/tmp/tavrix-win-adapters-" + std::to_string(::GetCurrentProcessId()) + "-" + what + "-" +
           std::to_string(count++);
}

}  // namespace

bool UnderWine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::wstring WindowsPathOf(const std::string& unixPath) {
    std::wstring path = L"Z:";
    // Each byte is widened on its own, with no UTF-8 decoding, and '/' becomes '\'.
    for (char c : unixPath) path += c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c));
    return path;
}

bool RunUnix(const std::string& command) {
    // A double quote would end the sh -c argument early, so such a command is refused.
    if (command.find('"') != std::string::npos) return false;
    const std::string status = UniqueName("status");
    // The braces give $? the command's own status. Writing to ".tmp" and then moving it means the
    // poller never reads a half-written file.
    const std::string script = "{ " + command + " ; } ; echo $? > " + status + ".tmp && mv " + status + ".tmp " + status;
    std::wstring line = L"Z:\\bin\\sh -c \"";
    for (char c : script) line += static_cast<wchar_t>(static_cast<unsigned char>(c));
    line += L'"';
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(L"Z:\\bin\\sh", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &process))
        return false;
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);

    const std::wstring statusFile = WindowsPathOf(status);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls every 20 ms for up to 20 s; a timeout counts as failure.
    while (::GetFileAttributesW(statusFile.c_str()) == INVALID_FILE_ATTRIBUTES) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    int exitStatus = -1;
    // An unreadable file leaves -1, which also counts as failure.
    std::ifstream(std::filesystem::path(statusFile)) >> exitStatus;
    ::DeleteFileW(statusFile.c_str());
    return exitStatus == 0;
}

// made_ records success, so the destructor removes only a folder it made.
UnixFolder::UnixFolder() : path_(UniqueName("folder")) { made_ = RunUnix("mkdir -p " + path_); }

UnixFolder::~UnixFolder() {
    if (made_) RunUnix("rm -rf " + path_);
}

}  // namespace tavrix::test
