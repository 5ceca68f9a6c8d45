#pragma once
// The object of a request URL (path and query) made safe to send, alike on
// every platform, so that every client sends the same bytes for the same URL.

#include <string>
#include <string_view>

namespace tavrix {

// Percent-escapes (upper-case hex) every byte that may not stand in a URL as
// it is: blank, control and non-ASCII bytes, " < > \ ^ ` { | } and also "#"
// (which would cut the query off as a fragment) and "%" (so that a name with a
// "%41" in it reaches the server as those three characters). Before the first
// "?" it then resolves "." and ".." segments; from that "?" on (the "?"
// kept) nothing else changes: "?", "=", "&", "+" and "/" stay as they are.
// Decoding gives the server back every byte as it was written.
std::string CanonicalizeObject(std::string_view object);

// Whether the byte `c` may not stand in a URL as it is (the bytes that
// CanonicalizeObject escapes).
bool IsUnsafeInUrl(unsigned char c);

}  // namespace tavrix
