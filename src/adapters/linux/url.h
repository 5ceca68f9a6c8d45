#pragma once
// Splitting a request URL the way the internet layer does before it connects:
// scheme, server, port and object (path and query), with the path part made
// safe to send.

#include <optional>
#include <string>
#include <string_view>

#include "shared/url_object.h"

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

}  // namespace tavrix
