#include "cli/console_output.h"

namespace tavrix::cli {

// A terminal here takes UTF-8 as it is, and so do pipes and files.
void UseTerminalText() {}

}  // namespace tavrix::cli
