#pragma once
// The update tool's dialog (resource IDD_TAVRIXUPDATA_DIALOG): its
// procedure turns the window's messages into the app's handlers, centres the
// window on its screen, places the controls anchored to the client area's
// bottom (again when the window's DPI changes), shows the program's icon,
// and refuses to close while the app says it may not.

#include <windows.h>

#include <atomic>

#include "app/main_window.h"
#include "win32/program_icon.h"
#include "win32/win32_window.h"

namespace tavrix::win32 {

class MainDialog {
public:
    MainDialog(Win32Window& window, TavrixUpdataApp& app) : window_(window), app_(app) {}
    MainDialog(const MainDialog&) = delete;
    MainDialog& operator=(const MainDialog&) = delete;

    // Shows the dialog of `instance`'s resources modally on this thread and
    // returns when it has closed: its end code, or -1 when it could not start.
    INT_PTR Run(HINSTANCE instance);

    // From any thread: the dialog, once the app has filled it at start-up;
    // null before and after.
    HWND Started() const { return started_.load(); }

private:
    static INT_PTR CALLBACK Procedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR Handle(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    void OnInitDialog(HWND dialog);
    void OnDpiChanged(HWND dialog, const RECT& suggested);
    void OnCommand(HWND dialog, int id, int code);
    void OnDeviceChange(WPARAM event, LPARAM data);
    void Close(HWND dialog, int code);

    Win32Window& window_;
    TavrixUpdataApp& app_;
    std::atomic<HWND> started_{nullptr};
    HINSTANCE instance_ = nullptr;
    ProgramIcon icon_;
};

}  // namespace tavrix::win32
