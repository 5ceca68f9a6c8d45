#pragma once

#include <string>
#include <string_view>

namespace tavrix {

// The path field of a form body: every "/" becomes "%2F", nothing else is
// escaped (blanks, "&", "=", "+", "%" and non-ASCII bytes pass as they are).
// Works for paths of any length.
std::string EscapeSlashes(std::string_view text);

}  // namespace tavrix
