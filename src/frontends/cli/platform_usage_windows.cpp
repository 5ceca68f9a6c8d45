/*
 * Supplies the Windows line of the usage text, naming removable drives.
 */
#include "cli/platform_usage.h"

namespace tavrix::cli {

const char* const kPlatformUsage = "The device disks are the PC's removable drives (E: and so on).\n";

}  // namespace tavrix::cli
