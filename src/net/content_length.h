#pragma once

#include <cstdint>
#include <string_view>

namespace tavrix {

// The length a reply declares, read from its raw header text the way the
// address download relies on: the first "Content-Length:" (exact case), the
// rest of that line with all white space dropped, read as an optional sign
// and leading decimal digits into a signed 32-bit value (clamped on
// overflow). No such header, or no digits, gives 0.
std::int64_t DeclaredContentLength(std::string_view rawHeaders);

}  // namespace tavrix
