#pragma once
// The program's UTF-8 text and the system's wide text.

#include <string>
#include <string_view>

namespace tavrix {

// UTF-8 to UTF-16. Invalid bytes become U+FFFD.
std::wstring Utf8ToWide(std::string_view text);
// UTF-16 to UTF-8. Unpaired surrogates become U+FFFD.
std::string WideToUtf8(std::wstring_view text);

}  // namespace tavrix
