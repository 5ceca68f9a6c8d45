#include <windows.h>
// <windows.h> names CreateDirectoryW this way; the port's own name is meant here.
#undef CreateDirectory

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string_view>
#include <thread>

#include "disk_calls_stand_in.h"
#include "folder_drives.h"
#include "unix_shell.h"
#include "win_disk.h"

namespace tavrix {
namespace {

using test::DiskCallsStandIn;
using test::FolderDrives;
using test::RunUnix;
using test::UnixFolder;

// The pauses the disk asked for between tries; made for real unless a
// test needs none of them.
std::atomic<int> g_pauses{0};
std::atomic<DWORD> g_paused{0};
std::atomic<bool> g_pauseForReal{true};

void WINAPI CountedPause(DWORD milliseconds) {
    ++g_pauses;
    g_paused += milliseconds;
    if (g_pauseForReal) ::Sleep(milliseconds);
}

WinDiskCalls CountingPauses() {
    WinDiskCalls calls;
    calls.pause = CountedPause;
    return calls;
}

// The file "held.bin" on drive E:, which another program (an antivirus, the
// search indexer) may hold open sharing nothing.
class HeldFile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host_.made());
        ASSERT_TRUE(RunUnix("cd " + host_.path() + " && mkdir e && echo held > e/held.bin"));
        drives_.Map('E', host_.windowsPath() + L"\\e\\");
        g_pauses = 0;
        g_paused = 0;
    }
    void TearDown() override { Release(); }

    void Hold() {
        holder_ = ::CreateFileW((host_.windowsPath() + L"\\e\\held.bin").c_str(), GENERIC_READ, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(holder_, INVALID_HANDLE_VALUE) << ::GetLastError();
    }
    void Release() {
        if (holder_ != INVALID_HANDLE_VALUE) ::CloseHandle(std::exchange(holder_, INVALID_HANDLE_VALUE));
    }
    bool HostHas(const std::string& name) { return RunUnix("test -f " + host_.path() + "/e/" + name); }

    UnixFolder host_;
    FolderDrives drives_;
    WinDisk disk_{drives_};
    HANDLE holder_ = INVALID_HANDLE_VALUE;
    DiskCallsStandIn calls_{CountingPauses()};
};

// What the job does to a file it just wrote, each of which a holder refuses.
struct Use {
    const char* name;
    std::function<bool(DiskPort&)> succeeds;
    const char* leaves;  // the file on the drive once it succeeded
};
const Use kUses[] = {
    {"open it to read", [](DiskPort& d) { return d.Open("E:/held.bin", OpenMode::kRead) != nullptr; }, "held.bin"},
    {"open it to write", [](DiskPort& d) { return d.Open("E:/held.bin", OpenMode::kExistingWrite) != nullptr; },
     "held.bin"},
    {"create it anew", [](DiskPort& d) { return d.Open("E:/held.bin", OpenMode::kCreate) != nullptr; }, "held.bin"},
    {"rename it", [](DiskPort& d) { return d.RenameFile("E:/held.bin", "E:/done.bin"); }, "done.bin"},
};

// Held a moment (released ~300 ms after the use began): it succeeds once
// the holder lets go.
TEST_F(HeldFile, AHolderLettingGoSoonDelaysTheUseOnly) {
    g_pauseForReal = true;
    for (const Use& use : kUses) {
        SCOPED_TRACE(use.name);
        ASSERT_TRUE(RunUnix("cd " + host_.path() + "/e && rm -f * && echo held > held.bin"));
        g_pauses = 0;
        Hold();
        std::thread letGo([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            Release();
        });
        const bool succeeded = use.succeeds(disk_);
        letGo.join();
        EXPECT_TRUE(succeeded);
        EXPECT_GT(g_pauses, 0) << "refused at first, while held";
        EXPECT_TRUE(HostHas(use.leaves));
    }
}

// Held throughout: the use fails as it always did, with the holder's
// refusal, after pauses of about 2 s in all (not made here), growing from
// 50 to 250 ms.
TEST_F(HeldFile, AHolderThatKeepsItFailsTheUseAfterBoundedTries) {
    g_pauseForReal = false;
    Hold();
    for (const Use& use : kUses) {
        SCOPED_TRACE(use.name);
        g_pauses = 0;
        g_paused = 0;
        EXPECT_FALSE(use.succeeds(disk_));
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        EXPECT_EQ(g_pauses, 10);
        EXPECT_EQ(g_paused, 2000u);
    }
    Release();
    EXPECT_TRUE(HostHas("held.bin"));
    EXPECT_FALSE(HostHas("done.bin"));
}

// A refusal the system gives for "refused.bin" (an open for anything but
// its attributes, or a rename of it), and how often it was given.
std::atomic<DWORD> g_refusal{0};
std::atomic<int> g_refused{0};

bool IsRefused(LPCWSTR path) { return std::wstring_view(path).ends_with(L"\\refused.bin"); }

HANDLE WINAPI RefusingCreateFile(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                 DWORD disposition, DWORD flags, HANDLE model) {
    if (IsRefused(path) && (access & (GENERIC_READ | GENERIC_WRITE | DELETE))) {
        ++g_refused;
        ::SetLastError(g_refusal);
        return INVALID_HANDLE_VALUE;
    }
    return ::CreateFileW(path, access, share, security, disposition, flags, model);
}

BOOL WINAPI RefusingMoveFile(LPCWSTR from, LPCWSTR to, DWORD flags) {
    if (IsRefused(from)) {
        ++g_refused;
        ::SetLastError(g_refusal);
        return FALSE;
    }
    return ::MoveFileExW(from, to, flags);
}

// A sharing or a lock violation is tried again, ten pauses long; any other
// refusal (a disk write-protected, pulled, or a file the user may not
// write) stands at once, as it always did.
TEST_F(HeldFile, OnlyAHoldersRefusalIsTriedAgain) {
    g_pauseForReal = false;
    ASSERT_TRUE(RunUnix("echo r > " + host_.path() + "/e/refused.bin"));
    WinDiskCalls calls = CountingPauses();
    calls.createFile = RefusingCreateFile;
    calls.moveFile = RefusingMoveFile;
    const DiskCallsStandIn refusing(calls);
    const struct {
        const char* name;
        DWORD error;
        int tries;
    } kRefusals[] = {
        {"a sharing violation", ERROR_SHARING_VIOLATION, 11},
        {"a lock violation", ERROR_LOCK_VIOLATION, 11},
        {"access denied", ERROR_ACCESS_DENIED, 1},
        {"write-protected", ERROR_WRITE_PROTECT, 1},
        {"no medium", ERROR_NOT_READY, 1},
    };
    const struct {
        const char* name;
        std::function<bool(DiskPort&)> succeeds;
        int moreTries;  // after the refusal stood
    } kRefusedUses[] = {
        {"open it to read", [](DiskPort& d) { return d.Open("E:/refused.bin", OpenMode::kRead) != nullptr; }, 0},
        {"open it to write", [](DiskPort& d) { return d.Open("E:/refused.bin", OpenMode::kExistingWrite) != nullptr; },
         0},
        {"rename it", [](DiskPort& d) { return d.RenameFile("E:/refused.bin", "E:/done.bin"); }, 0},
        // Opened once more, to tell Wine's view of a link leading off the drive.
        {"remove it", [](DiskPort& d) { return d.RemoveFile("E:/refused.bin"); }, 1},
    };
    for (const auto& refusal : kRefusals) {
        for (const auto& use : kRefusedUses) {
            SCOPED_TRACE(std::string(use.name) + ", " + refusal.name);
            g_refusal = refusal.error;
            g_refused = 0;
            g_pauses = 0;
            EXPECT_FALSE(use.succeeds(disk_));
            EXPECT_EQ(::GetLastError(), refusal.error);
            EXPECT_EQ(g_refused, refusal.tries + use.moreTries);
            EXPECT_EQ(g_pauses, refusal.tries - 1);
        }
    }
    EXPECT_TRUE(HostHas("refused.bin"));
}

}  // namespace
}  // namespace tavrix
