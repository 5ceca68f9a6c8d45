/*
 * Builds the app on the window port and the given ports, then runs the modal dialog.
 */
#include "win32/update_window.h"

namespace tavrix::win32 {

UpdateWindow::UpdateWindow(std::unique_ptr<HttpPort> http, DiskPort& disk, DriveTable& drives, SystemPort& system,
                           ServerEndpoints endpoints)
    : app(std::move(http), AppPorts{window, disk, drives, system}, std::move(endpoints)) {}

INT_PTR UpdateWindow::Run(HINSTANCE instance) {
    const INT_PTR result = dialog.Run(instance);
    // Joined after the dialog ends, since a worker may still be at work then.
    app.JoinWorker();
    return result;
}

}  // namespace tavrix::win32
