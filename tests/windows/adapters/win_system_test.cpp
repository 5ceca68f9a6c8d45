/*
 * Tests the Windows system adapter's clock and trace output. Now must return calendar fields that
 * are in range and that match the C library's local time to within two minutes. Trace must deliver
 * its text through the debug output channel. The test reads it back by creating the DBWIN events
 * and shared buffer itself, as a debug viewer would.
 */
#include "win_system.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <string>

namespace tavrix {
namespace {

TEST(WinSystem, NowIsTheLocalTime) {
    WinSystem system;
    const LocalTime t = system.Now();
    EXPECT_GE(t.year, 2024);
    EXPECT_TRUE(t.month >= 1 && t.month <= 12) << t.month;
    EXPECT_TRUE(t.day >= 1 && t.day <= 31) << t.day;
    EXPECT_TRUE(t.hour >= 0 && t.hour <= 23) << t.hour;
    EXPECT_TRUE(t.minute >= 0 && t.minute <= 59) << t.minute;
    EXPECT_TRUE(t.second >= 0 && t.second <= 60) << t.second;

    // The same moment as the C library's local time, give or take a little.
    std::tm fields{};
    // std::tm counts years from 1900 and months from 0, so a LocalTime month of 3 becomes tm_mon
    // 2.
    fields.tm_year = t.year - 1900;
    fields.tm_mon = t.month - 1;
    fields.tm_mday = t.day;
    fields.tm_hour = t.hour;
    fields.tm_min = t.minute;
    fields.tm_sec = t.second;
    // -1 lets mktime decide daylight saving itself, so the comparison holds on either side of a
    // clock change.
    fields.tm_isdst = -1;
    const double apart = std::difftime(std::mktime(&fields), std::time(nullptr));
    EXPECT_LT(std::abs(apart), 120.0) << "seconds from the C library's local time";
}

// The trace goes to the debug output, which a viewer reads through the
// system's DBWIN buffer when no debugger is attached.
TEST(WinSystem, TraceGoesToTheDebugOutput) {
    struct DebugOutput {
        // Auto-reset and created signalled, so the writer finds the buffer free at once and writes
        // its one record.
        HANDLE bufferReady = ::CreateEventW(nullptr, FALSE, TRUE, L"DBWIN_BUFFER_READY");
        HANDLE dataReady = ::CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_DATA_READY");
        // The record is the writer's process id as a DWORD, followed by the zero-terminated text.
        HANDLE mapping = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, L"DBWIN_BUFFER");
        void* view = mapping ? ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 4096) : nullptr;
        ~DebugOutput() {
            if (view) ::UnmapViewOfFile(view);
            for (HANDLE h : {bufferReady, dataReady, mapping})
                if (h) ::CloseHandle(h);
        }
    } output;
    ASSERT_TRUE(output.bufferReady && output.dataReady && output.view);

    WinSystem system;
    system.Trace("IOCTL_STORAGE_EJECT_MEDIA  errorcode = 50 \n");
    // dataReady is set once the record is in the view; without it the test fails after 10 s rather
    // than reading a stale buffer.
    ASSERT_EQ(::WaitForSingleObject(output.dataReady, 10'000), WAIT_OBJECT_0) << "nothing written";
    const auto* record = static_cast<const char*>(output.view);
    DWORD process = 0;
    // memcpy reads the leading DWORD from raw bytes without casting the char pointer.
    std::memcpy(&process, record, sizeof process);
    EXPECT_EQ(process, ::GetCurrentProcessId());
    EXPECT_STREQ(record + sizeof process, "IOCTL_STORAGE_EJECT_MEDIA  errorcode = 50 \n");
}

}  // namespace
}  // namespace tavrix
