#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavrix {

// The length a reply declares, read from its raw header text the way the
// address download relies on: the first "Content-Length:" in any letter case,
// the rest of that line with all white space dropped, read as an optional sign
// and leading decimal digits into a signed 32-bit value (clamped on overflow).
// nullopt when there is no such header or its value holds no digits: such a
// body runs to its end.
std::optional<std::int64_t> DeclaredContentLength(std::string_view rawHeaders);

}  // namespace tavrix
