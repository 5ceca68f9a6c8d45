#pragma once
// The application object: starts the main window, runs it modally until it
// closes, and ends.

#include <QApplication>

namespace tavrix::qt {

class CTavrixUpdateApp final : public QApplication {
public:
    CTavrixUpdateApp(int& argc, char** argv);
    // Runs the program; its exit status.
    int InitInstance();
};

}  // namespace tavrix::qt
