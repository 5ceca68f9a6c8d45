#include "request_url.h"

#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <charconv>
#include <vector>

namespace tavrix {
namespace {

// The URL is ASCII once its object is escaped and its authority checked.
std::wstring WidenAscii(std::string_view text) { return {text.begin(), text.end()}; }

// An explicit port must be 1 to 65535; InternetCrackUrlW is lenient there.
bool PortIsValid(std::string_view authority) {
    const std::size_t close = authority.rfind(']');
    const std::size_t colon = authority.rfind(':');
    if (colon == std::string_view::npos || (close != std::string_view::npos && colon < close))
        return true;
    const std::string_view digits = authority.substr(colon + 1);
    int value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return ec == std::errc{} && end == digits.data() + digits.size() && value >= 1 && value <= 65535;
}

// Wine's HttpOpenRequestW resolves dot segments in the whole object, the
// query too ("/p?a=/../b" would go out as "/b"): a query segment of dots
// alone goes out escaped, which a server decodes to the same bytes.
std::string ShieldQueryDots(std::string object) {
    const std::size_t query = object.find('?');
    if (query == std::string::npos) return object;
    std::string out = object.substr(0, query);
    std::size_t pos = query;
    while (true) {
        std::size_t end = object.find('/', pos);
        if (end == std::string::npos) end = object.size();
        const std::string_view segment = std::string_view(object).substr(pos, end - pos);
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

std::optional<RequestUrl> SplitRequestUrl(std::string_view url) {
    const std::size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos) return std::nullopt;
    const std::size_t authorityEnd = url.find_first_of("/?", schemeEnd + 3);
    const std::string_view head = url.substr(0, authorityEnd);
    const std::string_view authority = head.substr(schemeEnd + 3);
    if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
    if (std::any_of(head.begin(), head.end(), [](char c) { return IsUnsafeInUrl(static_cast<unsigned char>(c)); }) || !PortIsValid(authority)) return std::nullopt;

    const std::string_view object =
        authorityEnd == std::string_view::npos ? std::string_view{} : url.substr(authorityEnd);
    const std::wstring canonical = WidenAscii(std::string(head) + ShieldQueryDots(CanonicalizeObject(object)));

    // Lengths of 1 ask for pointers into `canonical` rather than copies.
    URL_COMPONENTSW parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = 1;
    parts.dwHostNameLength = 1;
    parts.dwUrlPathLength = 1;
    parts.dwExtraInfoLength = 1;
    if (!InternetCrackUrlW(canonical.c_str(), static_cast<DWORD>(canonical.size()), 0, &parts))
        return std::nullopt;
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
        return std::nullopt;
    if (parts.dwHostNameLength == 0 || parts.nPort == 0) return std::nullopt;

    RequestUrl split;
    split.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    split.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    split.port = parts.nPort;
    split.object.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    split.object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (split.object.empty()) split.object = L"/";
    return split;
}

}  // namespace tavrix
