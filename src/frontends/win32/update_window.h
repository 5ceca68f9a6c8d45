#pragma once
// The window wired to the core: the dialog, its WindowPort and the app. The
// program builds it on the platform's ports; tests build it on fakes. The
// dialog itself takes the system's volume notices (it is a top-level
// window), so no drive watch is needed.

#include <memory>

#include "app/main_window.h"
#include "win32/main_dialog.h"
#include "win32/win32_window.h"

namespace tavrix::win32 {

class UpdateWindow {
public:
    UpdateWindow(std::unique_ptr<HttpPort> http, DiskPort& disk, DriveTable& drives, SystemPort& system,
                 ServerEndpoints endpoints = ServerEndpoints::Default());
    UpdateWindow(const UpdateWindow&) = delete;
    UpdateWindow& operator=(const UpdateWindow&) = delete;

    // Runs the dialog modally on this thread until it closes, then waits for
    // a worker still at work (the eject after a success, which needs no
    // window). The dialog's end code, or -1 when it could not start.
    INT_PTR Run(HINSTANCE instance);

    Win32Window window;
    TavrixUpdataApp app;
    MainDialog dialog{window, app};
};

}  // namespace tavrix::win32
