#pragma once
// The window wired to the core: the dialog, its WindowPort, the app and the
// drive watch, with the start-up and shut-down order the program uses. The
// program builds it on the real ports; tests build it on fakes.

#include <memory>

#include "app/main_window.h"
#include "qt/main_dialog.h"
#include "qt/qt_window.h"

namespace tavrix::qt {

class UpdateWindow {
public:
    // On the GUI thread, after the QApplication.
    UpdateWindow(std::unique_ptr<HttpPort> http, DiskPort& disk, DriveTable& drives, SystemPort& system,
                 ServerEndpoints endpoints = ServerEndpoints::Default());
    ~UpdateWindow();
    UpdateWindow(const UpdateWindow&) = delete;
    UpdateWindow& operator=(const UpdateWindow&) = delete;

    // Shows the window, lets the app fill it, then follows the volumes.
    void Start();
    // Stops following the volumes and waits for a worker still at work (the
    // eject after a success), serving its window calls meanwhile.
    void Finish();

    MainDialog dialog;
    QtWindow window;
    TavrixUpdataApp app;

private:
    std::unique_ptr<DriveWatch> watch_;
};


}  // namespace tavrix::qt
