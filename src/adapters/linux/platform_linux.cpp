// The Linux adapters behind the ports: the drive table of the mount table
// (or emulated drives), POSIX files, the C library's clock and iconv, and
// libcurl.
#include <unistd.h>

#include "drive_table_factory.h"
#include "shared/http_client.h"
#include "linux_system.h"
#include "ports/platform.h"
#include "posix_disk.h"

namespace tavrix {
namespace {

class LinuxPlatform final : public Platform {
public:
    LinuxPlatform() : drives_(MakeDriveTable()), disk_(*drives_) {}

    DriveTable& Drives() override { return *drives_; }
    DiskPort& Disk() override { return disk_; }
    SystemPort& System() override { return system_; }
    std::unique_ptr<HttpPort> MakeHttpClient() override { return std::make_unique<CHttpClient>(g_userAgent); }
    bool ErrorOutputIsTerminal() override { return ::isatty(STDERR_FILENO) == 1; }

private:
    std::unique_ptr<DriveTable> drives_;
    PosixDisk disk_;
    LinuxSystem system_;
};

}  // namespace

std::unique_ptr<Platform> MakePlatform() { return std::make_unique<LinuxPlatform>(); }

}  // namespace tavrix
