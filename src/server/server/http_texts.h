#pragma once
// The wording of the HTTP front's own replies, and the comparing of header
// values that ignores case.

#include <string>
#include <string_view>

namespace tavrix::server {

// The reason phrase of a status line.
std::string Phrase(int status);
// The body of a refusal with `status`.
std::string RefusalBody(int status);
// Whether `a` and `b` are the same letters, in any case.
bool SameLetters(std::string_view a, std::string_view b);

}  // namespace tavrix::server
