#pragma once
// Searches of the DISK list by the start of a row's text, as the list's own
// searches do.

#include <string_view>

#include "ports/window_port.h"

namespace tavrix {

// Whether `text` begins with `prefix`, letters compared without regard to case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix);

// The first row of list `id` whose text begins with `prefix`, searching from
// the row after `after` to the end, then from the top back to `after` (so
// from 0 the first row is looked at last; -1 searches from the top); -1 when
// none does.
int FindRowByPrefix(WindowPort& window, int id, std::string_view prefix, int after);

}  // namespace tavrix
