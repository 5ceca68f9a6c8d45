#pragma once
// Splitting a request URL the way the internet layer does before it connects:
// scheme, server, port and object (path and query), with the path part made
// safe to send.

#include <optional>
#include <string>
#include <string_view>

namespace tavrix {

struct UrlParts {
    bool secure = false;  // https
    std::string host;     // as written; IPv6 literals keep their brackets
    int port = 0;
    std::string object;   // canonical path, then the escaped query
};

// nullopt for a scheme other than http or https, or a URL that cannot be split
// (no host, bad port, user information).
std::optional<UrlParts> CrackUrl(std::string_view url);

// Percent-escapes (upper-case hex) every byte that may not stand in a URL as
// it is: blank, control and non-ASCII bytes, " < > \ ^ ` { | } and also "#"
// (which would cut the query off as a fragment) and "%" (so that a name with a
// "%41" in it reaches the server as those three characters). Before the first
// "?" it then resolves "." and ".." segments; from that "?" on (the "?"
// kept) nothing else changes: "?", "=", "&", "+" and "/" stay as they are.
// Decoding gives the server back every byte as it was written.
std::string CanonicalizeObject(std::string_view object);

}  // namespace tavrix
