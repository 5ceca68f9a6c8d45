#pragma once

#include <string_view>

namespace tavrix {

// Whether `text` begins with `prefix`, letters compared without regard to
// case, as the DISK list's own searches compare.
bool StartsWithNoCase(std::string_view text, std::string_view prefix);

}  // namespace tavrix
