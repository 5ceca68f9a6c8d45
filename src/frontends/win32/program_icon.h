#pragma once
// The program's icon (resource IDI_PROGRAM) on a window's caption and
// taskbar button, at the sizes the system uses at the window's DPI.

#include <windows.h>

namespace tavrix::win32 {

class ProgramIcon {
public:
    ProgramIcon() = default;
    ~ProgramIcon() { Release(); }
    ProgramIcon(const ProgramIcon&) = delete;
    ProgramIcon& operator=(const ProgramIcon&) = delete;

    // Gives `window` the icon of `instance`'s resources, big and small,
    // sized for the window's DPI now; again after a DPI change.
    void Show(HWND window, HINSTANCE instance);
    // The window is gone: its icons are freed.
    void Release();

private:
    HICON big_ = nullptr;
    HICON small_ = nullptr;
};

}  // namespace tavrix::win32
