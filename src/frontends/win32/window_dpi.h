#pragma once
// The DPI a window is shown at, and the system's sizes at a DPI. Windows 10
// tells them per window (per monitor); Windows 7 and 8 have the one screen
// DPI, and lack the functions, so they are looked up when first needed.

#include <windows.h>

namespace tavrix::win32 {

// The window's DPI (96 at 100 %).
UINT DpiOfWindow(HWND window);

// GetSystemMetrics(index) for a window at `dpi`.
int SystemMetricAt(int index, UINT dpi);

}  // namespace tavrix::win32
