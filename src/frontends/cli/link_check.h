#pragma once

#include <ostream>
#include <string>

#include "app/main_window.h"

namespace tavrix::cli {

// Checks the server link for `serialTail` as a job would, then prints the
// listing of the top of the device's tree. Returns 0 when the link is
// established, 1 when not.
int RunLinkCheck(TavrixUpdataApp& app, const std::string& serialTail, std::ostream& out);

}  // namespace tavrix::cli
