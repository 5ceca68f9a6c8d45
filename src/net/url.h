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
    std::string object;   // canonical path, then the query unchanged
};

// nullopt for a scheme other than http or https, or a URL that cannot be split
// (no host, bad port, user information).
std::optional<UrlParts> CrackUrl(std::string_view url);

// Before the first "?": percent-escapes what may not stand in a URL (blank,
// control and non-ASCII bytes, quote, angle brackets and the like) and
// resolves "." and ".." segments. From "?" on nothing changes.
std::string CanonicalizeObject(std::string_view object);

}  // namespace tavrix
