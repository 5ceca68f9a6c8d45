#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "drive_probes.h"
#include "win_drive_table.h"

namespace tavrix {
namespace {

constexpr DWORD kBoxesOff = SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX;

// Each probe made, with the thread's error mode at that moment.
struct Probe {
    std::string call;
    DWORD mode;
};
thread_local std::vector<Probe> t_probes;

void Seen(const char* call) { t_probes.push_back({call, ::GetThreadErrorMode()}); }

// A card reader's slot with no card in it: a removable drive whose volume
// cannot be read.
UINT WINAPI EmptySlotType(LPCWSTR) {
    Seen("GetDriveTypeW");
    return DRIVE_REMOVABLE;
}
BOOL WINAPI EmptySlotVolume(LPCWSTR, LPWSTR, DWORD, LPDWORD, LPDWORD, LPDWORD, LPWSTR, DWORD) {
    Seen("GetVolumeInformationW");
    ::SetLastError(ERROR_NOT_READY);
    return FALSE;
}
BOOL WINAPI EmptySlotSpace(LPCWSTR, PULARGE_INTEGER, PULARGE_INTEGER, PULARGE_INTEGER) {
    Seen("GetDiskFreeSpaceExW");
    ::SetLastError(ERROR_NOT_READY);
    return FALSE;
}

// Every way the scan asks about a letter runs with the system's
// critical-error boxes off on its own thread, whatever mode the thread had,
// and leaves the thread in its mode.
TEST(WinDriveTableProbes, AnEmptySlotIsProbedWithCriticalErrorBoxesOff) {
    WinDriveTable table(DriveProbes{EmptySlotType, EmptySlotVolume, EmptySlotSpace});
    const struct {
        const char* name;
        std::function<void()> ask;
        std::vector<std::string> calls;
    } kAsks[] = {
        {"its type", [&] { EXPECT_EQ(table.Type('E'), DriveType::kRemovable); }, {"GetDriveTypeW"}},
        {"its root", [&] { EXPECT_TRUE(table.RootFolder('e').has_value()); }, {"GetDriveTypeW"}},
        {"its label", [&] { EXPECT_FALSE(table.Label('E').has_value()); }, {"GetVolumeInformationW"}},
        {"its size", [&] { EXPECT_FALSE(table.TotalBytes('E').has_value()); }, {"GetDiskFreeSpaceExW"}},
    };
    const DWORD original = ::GetThreadErrorMode();
    for (const DWORD before : {DWORD{0}, DWORD{SEM_NOGPFAULTERRORBOX}, DWORD{SEM_FAILCRITICALERRORS}}) {
        for (const auto& ask : kAsks) {
            SCOPED_TRACE(std::string(ask.name) + ", mode before " + std::to_string(before));
            ASSERT_TRUE(::SetThreadErrorMode(before, nullptr));
            t_probes.clear();
            ask.ask();
            std::vector<std::string> calls;
            for (const Probe& probe : t_probes) {
                calls.push_back(probe.call);
                EXPECT_EQ(probe.mode & kBoxesOff, kBoxesOff) << probe.call << " with the boxes on";
            }
            EXPECT_EQ(calls, ask.calls);
            EXPECT_EQ(::GetThreadErrorMode(), before) << "the thread's mode back";
        }
    }
    ::SetThreadErrorMode(original, nullptr);
}

}  // namespace
}  // namespace tavrix
