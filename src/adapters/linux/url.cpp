/*
 * Splits http and https URLs into secure flag, host, port and object. The object is made
 * canonical: its path is percent-escaped, then dot segments are removed, and the query is escaped
 * but otherwise kept as it is. CrackUrl checks the scheme, the authority, the host bytes and the
 * port before it fills UrlParts.
 */
#include "url.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

namespace tavrix {
namespace {

// What may not stand in a URL as it is, "#" (it would start a fragment) and
// "%" (so that every name decodes back to itself).
bool IsUnsafe(unsigned char c) {
    // Control bytes, the space (0x20), DEL and every byte from 0x80 up are escaped, so UTF-8 names
    // go out as percent pairs.
    if (c <= 0x20 || c >= 0x7F) return true;
    switch (c) {
        case '"': case '<': case '>': case '\\': case '^': case '`':
        case '{': case '|': case '}': case '#': case '%':
            return true;
        default:
            return false;
    }
}

// Each unsafe byte becomes three characters: a space gives "%20", and byte 0xC3 gives "%C3".
std::string EscapeUnsafe(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (IsUnsafe(c)) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Dot-segment removal on an absolute path, segment by segment.
std::string RemoveDotSegments(std::string_view path) {
    // Example: "/a/./b/../c/" has the segments a, ., b, .., c and a final empty one; the kept ones
    // are a, c and the empty one, which gives "/a/c/". A ".." at the root pops nothing, so "/../x"
    // gives "/x". Empty middle segments, as in "/a//b", are kept.
    std::vector<std::string_view> kept;
    bool trailingSlash = false;
    std::size_t pos = 1;  // path begins with '/'
    while (pos <= path.size()) {
        std::size_t end = path.find('/', pos);
        if (end == std::string_view::npos) end = path.size();
        std::string_view seg = path.substr(pos, end - pos);
        const bool last = end == path.size();
        // A final "." or ".." keeps the folder form: "/a/b/.." gives "/a/", not "/a".
        if (seg == ".") {
            trailingSlash = last;
        } else if (seg == "..") {
            if (!kept.empty()) kept.pop_back();
            trailingSlash = last;
        } else {
            kept.push_back(seg);
            trailingSlash = false;
        }
        pos = end + 1;
    }
    std::string out;
    for (std::string_view seg : kept) {
        out += '/';
        out += seg;
    }
    // With nothing kept, as for "/a/..", the result is "/".
    if (out.empty() || trailingSlash) out += '/';
    return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

// Only the first '?' splits the path from the query. Escaping comes before dot removal, and
// because '%' is escaped, "%2e%2e" becomes "%252e%252e" and is not taken as "..".
std::string CanonicalizeObject(std::string_view object) {
    const std::size_t q = object.find('?');
    std::string_view path = object.substr(0, q);
    std::string out = EscapeUnsafe(path);
    // A path that does not start with '/' gets one, so an empty object becomes "/".
    if (out.empty() || out.front() != '/') out.insert(out.begin(), '/');
    out = RemoveDotSegments(out);
    // The query keeps its '?' (not unsafe) and is never dot-cleaned; a '#' in it is escaped.
    if (q != std::string_view::npos) out += EscapeUnsafe(object.substr(q));
    return out;
}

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
    // A bracketed IPv6 literal keeps its brackets in `host`, and only ":port" may follow the ']'.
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
    for (unsigned char c : host) {
        if (c <= 0x20 || c >= 0x7F) return std::nullopt;
    }
    if (!port.empty()) {
        int value = 0;
        // The digits must fill the whole port and lie within 1 to 65535, so "80x", "0" and "70000"
        // are all rejected.
        auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (ec != std::errc{} || end != port.data() + port.size() || value < 1 || value > 65535)
            return std::nullopt;
        parts.port = value;
    }
    parts.host = std::string(host);
    parts.object = CanonicalizeObject(object);
    return parts;
}

}  // namespace tavrix
