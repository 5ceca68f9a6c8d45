/*
 * Supplies the Linux line of the usage text.
 */
#include "cli/platform_usage.h"

namespace tavrix::cli {

const char* const kPlatformUsage =
    "TAVRIX_DRIVES names a folder of emulated drives to use instead of the PC's volumes.\n";

}  // namespace tavrix::cli
