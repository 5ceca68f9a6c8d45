/*
 * The environment is read on each call, so setting or clearing TAVRIX_DRIVES takes effect on the
 * next table made.
 */
#include "drive_table_factory.h"

#include <cstdlib>

#include "emulated_drives.h"
#include "linux_drive_table.h"

namespace tavrix {

std::unique_ptr<DriveTable> MakeDriveTable() {
    const char* folder = std::getenv("TAVRIX_DRIVES");
    if (folder != nullptr && *folder != '\0') return std::make_unique<EmulatedDrives>(folder);
    return std::make_unique<LinuxDriveTable>();
}

}  // namespace tavrix
