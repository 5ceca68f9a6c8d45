#include "win32/program_icon.h"

#include "win32/resource_ids.h"
#include "win32/window_dpi.h"

namespace tavrix::win32 {
namespace {

// The icon's picture nearest `metric` (its width) at `dpi`; owned by the caller.
HICON LoadAt(HINSTANCE instance, int metric, UINT dpi) {
    const int size = SystemMetricAt(metric, dpi);
    return static_cast<HICON>(
        LoadImageW(instance, MAKEINTRESOURCEW(IDI_PROGRAM), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
}

}  // namespace

void ProgramIcon::Show(HWND window, HINSTANCE instance) {
    const UINT dpi = DpiOfWindow(window);
    HICON bigIcon = LoadAt(instance, SM_CXICON, dpi);
    HICON smallIcon = LoadAt(instance, SM_CXSMICON, dpi);
    SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon));
    SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon));
    // The window now shows the new ones: the old ones may go.
    Release();
    big_ = bigIcon;
    small_ = smallIcon;
}

void ProgramIcon::Release() {
    if (big_) DestroyIcon(big_);
    if (small_) DestroyIcon(small_);
    big_ = small_ = nullptr;
}

}  // namespace tavrix::win32
