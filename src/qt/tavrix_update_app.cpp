/*
 * Sets up the update tool's Qt application and runs its window: the Linux drive table, disk and
 * system adapters and an HTTP client go into the update window, whose dialog runs modally between
 * Start and Finish.
 */
#include "qt/tavrix_update_app.h"

#include "net/http_client.h"
#include "platform/linux/drive_table_factory.h"
#include "platform/linux/linux_system.h"
#include "platform/linux/posix_disk.h"
#include "qt/update_window.h"

namespace tavrix::qt {

CTavrixUpdateApp::CTavrixUpdateApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("tavrix-update"));
    setDesktopFileName(QStringLiteral("tavrix-update"));
    setWindowIcon(ProgramIcon());
}

int CTavrixUpdateApp::InitInstance() {
    // QApplication has set the locale, so the system port takes its code set.
    const std::unique_ptr<DriveTable> drives = MakeDriveTable();
    PosixDisk disk(*drives);
    LinuxSystem system;
    UpdateWindow main(std::make_unique<CHttpClient>(g_userAgent), disk, *drives, system);
    main.Start();
    main.dialog.exec();
    // Finish runs while the adapters still exist; as locals declared earlier, they are destroyed
    // only after the window.
    main.Finish();
    return 0;
}

}  // namespace tavrix::qt
