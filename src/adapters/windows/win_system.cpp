#include "win_system.h"

#include <windows.h>

#include <algorithm>

#include "winapi/wide_text.h"

namespace tavrix {

LocalTime WinSystem::Now() {
    SYSTEMTIME t{};
    ::GetLocalTime(&t);
    return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

void WinSystem::Sleep(std::chrono::milliseconds duration) {
    // INFINITE is a DWORD too: a longer pause is cut just short of it.
    constexpr auto kLongest = std::chrono::milliseconds(INFINITE - 1);
    if (duration <= std::chrono::milliseconds::zero()) return;
    ::Sleep(static_cast<DWORD>(std::min(duration, kLongest).count()));
}

void WinSystem::Trace(std::string_view line) { ::OutputDebugStringW(Utf8ToWide(line).c_str()); }

}  // namespace tavrix
