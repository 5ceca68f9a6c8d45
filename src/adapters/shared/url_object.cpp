/*
 * Makes a URL object sendable: the path and the query are escaped apart, dot segments are resolved
 * in the path alone, and the query is appended after them unchanged but for escaping.
 */
#include "shared/url_object.h"

#include <vector>

namespace tavrix {
namespace {

std::string EscapeUnsafe(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (IsUnsafeInUrl(c)) {
            out += '%';
            // High nibble first, then low: a space (0x20) becomes "%20".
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
    std::vector<std::string_view> kept;
    bool trailingSlash = false;
    // Scanning while pos <= size lets a trailing "/" yield an empty last segment, which is kept,
    // so "/a/" stays "/a/".
    std::size_t pos = 1;  // path begins with '/'
    while (pos <= path.size()) {
        std::size_t end = path.find('/', pos);
        if (end == std::string_view::npos) end = path.size();
        std::string_view seg = path.substr(pos, end - pos);
        const bool last = end == path.size();
        if (seg == ".") {
            trailingSlash = last;
        } else if (seg == "..") {
            // ".." at the root drops nothing. "/a/b/.." pops "b" and, being last, keeps the slash:
            // "/a/".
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
    // Nothing kept, as for "/..", still gives "/".
    if (out.empty() || trailingSlash) out += '/';
    return out;
}

}  // namespace

// What may not stand in a URL as it is, "#" (it would start a fragment) and
// "%" (so that every name decodes back to itself).
bool IsUnsafeInUrl(unsigned char c) {
    if (c <= 0x20 || c >= 0x7F) return true;
    switch (c) {
        case '"': case '<': case '>': case '\\': case '^': case '`':
        case '{': case '|': case '}': case '#': case '%':
            return true;
        default:
            return false;
    }
}

std::string CanonicalizeObject(std::string_view object) {
    const std::size_t q = object.find('?');
    std::string_view path = object.substr(0, q);
    std::string out = EscapeUnsafe(path);
    // A path that is empty (as for "?q") or relative gets a leading "/", which RemoveDotSegments
    // needs.
    if (out.empty() || out.front() != '/') out.insert(out.begin(), '/');
    out = RemoveDotSegments(out);
    // The "?" is safe, so it stays; the query's dots are left for the caller to shield.
    if (q != std::string_view::npos) out += EscapeUnsafe(object.substr(q));
    return out;
}

}  // namespace tavrix
