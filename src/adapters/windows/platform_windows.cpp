// The Windows adapters behind the ports: the system's drive letters, Win32
// files, the system's clock and code page, and WinINet.
#include <io.h>

#include <cstdio>

#include "shared/http_client.h"
#include "ports/platform.h"
#include "win_disk.h"
#include "win_drive_table.h"
#include "win_system.h"

namespace tavrix {
namespace {

class WindowsPlatform final : public Platform {
public:
    WindowsPlatform() : disk_(drives_) {}

    DriveTable& Drives() override { return drives_; }
    DiskPort& Disk() override { return disk_; }
    SystemPort& System() override { return system_; }
    std::unique_ptr<HttpPort> MakeHttpClient() override { return std::make_unique<CHttpClient>(g_userAgent); }
    bool ErrorOutputIsTerminal() override { return ::_isatty(::_fileno(stderr)) != 0; }

private:
    WinDriveTable drives_;
    WinDisk disk_;  // over drives_, made after it
    WinSystem system_;
};

}  // namespace

std::unique_ptr<Platform> MakePlatform() { return std::make_unique<WindowsPlatform>(); }

}  // namespace tavrix
