#pragma once
// A request URL split the way WinINet connects with it: scheme, server, port
// and the object (path and query), the object made safe to send first.

#include <optional>
#include <string>
#include <string_view>

#include "shared/url_object.h"

namespace tavrix {

struct RequestUrl {
    bool secure = false;     // https
    std::wstring host;       // as InternetCrackUrlW gives it
    unsigned short port = 0;
    // Canonical path, then the escaped query; a query segment of dots alone
    // escaped too, as WinINet on Wine would resolve it.
    std::wstring object;
};

// nullopt for a scheme other than http or https, or a URL that cannot be
// split (no host, a bad port, user information).
std::optional<RequestUrl> SplitRequestUrl(std::string_view url);

}  // namespace tavrix
