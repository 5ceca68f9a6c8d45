#include "qt/application.h"

#include "ports/platform.h"
#include "qt/update_window.h"

namespace tavrix::qt {

CTavrixUpdateApp::CTavrixUpdateApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("tavrix-update"));
    setDesktopFileName(QStringLiteral("tavrix-update"));
    setWindowIcon(ProgramIcon());
}

int CTavrixUpdateApp::InitInstance() {
    // QApplication has set the locale, so the system port takes its code set.
    const std::unique_ptr<Platform> platform = MakePlatform();
    UpdateWindow main(platform->MakeHttpClient(), platform->Disk(), platform->Drives(), platform->System());
    main.Start();
    main.dialog.exec();
    main.Finish();
    return 0;
}

}  // namespace tavrix::qt
