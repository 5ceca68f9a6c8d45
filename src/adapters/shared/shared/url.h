#pragma once
// Splitting a request URL before a transport connects: scheme, server, port
// and object (path and query), the object made safe to send, alike on every
// platform.

#include <optional>
#include <string>
#include <string_view>

#include "shared/url_object.h"

namespace tavrix {

struct UrlParts {
    bool secure = false;  // https
    std::string host;     // as written; IPv6 literals keep their brackets
    int port = 0;
    // Canonical path, then the escaped query; a query segment of dots alone
    // escaped too, since some HTTP stacks (WinINet on Wine) would resolve it.
    std::string object;
};

// nullopt for a scheme other than http or https, or a URL that cannot be split
// (no host, bad port, user information).
std::optional<UrlParts> CrackUrl(std::string_view url);

}  // namespace tavrix
