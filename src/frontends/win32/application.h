#pragma once
// The application object: prepares the common controls and OLE, runs the
// main window modally until it closes, and ends.

#include <windows.h>

namespace tavrix::win32 {

class CTavrixUpdateApp {
public:
    explicit CTavrixUpdateApp(HINSTANCE instance) : instance_(instance) {}
    // Runs the program; its exit status.
    int InitInstance();

private:
    HINSTANCE instance_;
};

}  // namespace tavrix::win32
