/*
 * Splits a request URL into its parts, refusing anything but http or https, user information, an
 * empty host, a bad port or an unsafe byte in the authority. The object then goes through
 * CanonicalizeObject and only afterwards through ShieldQueryDots: canonicalizing resolves dot
 * segments only before the "?", so the shield sees the query as written.
 */
#include "shared/url.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

namespace tavrix {
namespace {

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// "/p?a=/../b" must not go out as "/b": a query segment of dots alone goes
// out escaped, which a server decodes to the same bytes.
std::string ShieldQueryDots(std::string object) {
    // Example: "/p?a=/../b" keeps "/p", then "?a=", then "%2E%2E" and "b", giving
    // "/p?a=/%2E%2E/b".
    const std::size_t query = object.find('?');
    if (query == std::string::npos) return object;
    std::string out = object.substr(0, query);
    std::size_t pos = query;
    while (true) {
        std::size_t end = object.find('/', pos);
        if (end == std::string::npos) end = object.size();
        const std::string_view segment = std::string_view(object).substr(pos, end - pos);
        // The first query segment starts at the "?" itself, so only segments after a later slash
        // can match.
        const bool afterSlash = pos > query && object[pos - 1] == '/';
        if (afterSlash && (segment == "." || segment == "..")) {
            for (std::size_t i = 0; i < segment.size(); ++i) out += "%2E";
        } else {
            out += segment;
        }
        if (end == object.size()) break;
        out += '/';
        pos = end + 1;
    }
    return out;
}

}  // namespace

std::optional<UrlParts> CrackUrl(std::string_view url) {
    const std::size_t sep = url.find("://");
    if (sep == std::string_view::npos) return std::nullopt;
    UrlParts parts;
    const std::string_view scheme = url.substr(0, sep);
    if (EqualsNoCase(scheme, "http")) {
        parts.port = 80;
    } else if (EqualsNoCase(scheme, "https")) {
        parts.secure = true;
        parts.port = 443;
    } else {
        return std::nullopt;
    }

    std::string_view rest = url.substr(sep + 3);
    const std::size_t authEnd = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, authEnd);
    std::string_view object =
        authEnd == std::string_view::npos ? std::string_view{} : rest.substr(authEnd);
    if (authority.find('@') != std::string_view::npos) return std::nullopt;

    std::string_view host = authority;
    std::string_view port;
    // For a bracketed IPv6 host a port is looked for only after "]:", so the colons inside the
    // brackets are never taken for one.
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(0, close + 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            port = after.substr(1);
        }
    } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty()) return std::nullopt;
    for (unsigned char c : authority) {
        if (IsUnsafeInUrl(c)) return std::nullopt;
    }
    if (!port.empty()) {
        int value = 0;
        auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        // The whole port must be digits in range: "80x", "0" and "65536" are refused.
        if (ec != std::errc{} || end != port.data() + port.size() || value < 1 || value > 65535)
            return std::nullopt;
        parts.port = value;
    }
    parts.host = std::string(host);
    parts.object = ShieldQueryDots(CanonicalizeObject(object));
    return parts;
}

}  // namespace tavrix
