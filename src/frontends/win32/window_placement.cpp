/*
 * Moves a window so its frame is centred on the work area of its nearest monitor, clamped to stay
 * inside it.
 */
#include "win32/window_placement.h"

namespace tavrix::win32 {

void CentreInWorkArea(HWND window) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    // Without monitor information the window stays where it is.
    if (!GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor)) return;
    const RECT& work = monitor.rcWork;
    RECT frame{};
    GetWindowRect(window, &frame);
    const LONG width = frame.right - frame.left;
    const LONG height = frame.bottom - frame.top;
    // Example: work area 0..1920 and width 800 give left 960 - 400 = 560.
    LONG left = (work.left + work.right) / 2 - width / 2;
    LONG top = (work.top + work.bottom) / 2 - height / 2;
    // Kept on the work area, the top-left corner last: the caption stays reachable.
    if (left + width > work.right) left = work.right - width;
    // Checked after the right edge, so a window wider than the work area lines up with its left
    // edge.
    if (left < work.left) left = work.left;
    if (top + height > work.bottom) top = work.bottom - height;
    if (top < work.top) top = work.top;
    SetWindowPos(window, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace tavrix::win32
