/*
 * Parses and rebuilds a request head with string views alone. Header names match in any case up to
 * the first colon, and values are trimmed of blanks and tabs. The comma-separated tokens of
 * Connection fields decide keep-alive, and HeadForHttplib rebuilds the head from the parsed line
 * and fields, routing the target through RoutableTarget.
 */
#include "server/request_head.h"

#include <strings.h>

#include <array>

namespace tavrix::server {
namespace {

// The methods httplib 0.11 accepts.
constexpr std::array<std::string_view, 10> kMethods = {
    "GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH", "PRI"};

bool SameLetters(std::string_view a, std::string_view b) {
    // strncasecmp compares only `size` bytes, so the size check comes first and keeps a prefix
    // such as "Con" from matching "Connection".
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The name of a header line, as httplib takes it (up to the colon); nullopt
// without a colon.
std::optional<std::string_view> FieldName(std::string_view field) {
    const std::size_t colon = field.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    // The name keeps any blanks before the colon; Named trims them before comparing.
    return field.substr(0, colon);
}

bool Named(std::string_view field, std::string_view name) {
    const std::optional<std::string_view> fieldName = FieldName(field);
    return fieldName && SameLetters(Trim(*fieldName), name);
}

bool ConnectionNames(const RequestHead& head, std::string_view token) {
    for (std::string_view value : FieldValues(head, "Connection")) {
        while (true) {
            const std::size_t comma = value.find(',');
            // With no comma, substr(0, npos) takes the whole rest, so the last token is checked
            // before the loop breaks. Example: "Keep-Alive, Upgrade" checks "Keep-Alive", then
            // "Upgrade".
            if (SameLetters(Trim(value.substr(0, comma)), token)) return true;
            if (comma == std::string_view::npos) break;
            value.remove_prefix(comma + 1);
        }
    }
    return false;
}

}  // namespace

std::vector<std::string_view> FieldValues(const RequestHead& head, std::string_view name) {
    std::vector<std::string_view> values;
    for (const std::string& field : head.fields) {
        if (Named(field, name))
            values.push_back(Trim(std::string_view(field).substr(field.find(':') + 1)));
    }
    return values;
}

std::optional<RequestLine> ParseRequestLine(std::string_view line) {
    // Split at runs of blanks, as httplib does.
    std::vector<std::string_view> parts;
    std::size_t pos = 0;
    while (pos < line.size()) {
        // For the last part find gives npos, which min turns into the line end; empty parts from
        // repeated blanks are dropped below.
        const std::size_t end = std::min(line.find(' ', pos), line.size());
        const std::string_view part = Trim(line.substr(pos, end - pos));
        if (!part.empty()) parts.push_back(part);
        pos = end + 1;
    }
    if (parts.size() != 3) return std::nullopt;
    bool known = false;
    // Methods are compared exactly, so a lowercase "get" is refused.
    for (const std::string_view method : kMethods) known = known || parts[0] == method;
    if (!known || (parts[2] != "HTTP/1.0" && parts[2] != "HTTP/1.1")) return std::nullopt;
    return RequestLine{std::string(parts[0]), std::string(parts[1]), std::string(parts[2])};
}

bool KeepsConnection(const RequestHead& head) {
    if (ConnectionNames(head, "close")) return false;
    return head.line.version == "HTTP/1.1" || ConnectionNames(head, "keep-alive");
}

std::string RoutableTarget(std::string_view target) {
    // Example: "/a?b#c?sn=1" becomes "/a%3Fb%23c?sn=1": only the last "?" is left to start the
    // query.
    const std::size_t query = target.rfind('?');
    std::string routable;
    for (std::size_t i = 0; i < target.size(); ++i) {
        if (target[i] == '#') {
            routable += "%23";
        } else if (target[i] == '?' && i != query) {
            routable += "%3F";
        } else {
            routable += target[i];
        }
    }
    return routable;
}

std::string HeadForHttplib(const RequestHead& head, bool keepConnection) {
    std::string text = head.line.method + ' ' + RoutableTarget(head.line.target) + ' ' +
                       head.line.version + "\r\n";
    for (const std::string& field : head.fields) {
        if (Named(field, "Accept-Encoding") || Named(field, "Connection") || Named(field, "Expect"))
            continue;
        text += field;
        text += "\r\n";
    }
    // Every client Connection field was skipped above, so exactly one reaches httplib: the one the
    // caller chose.
    text += keepConnection ? "Connection: Keep-Alive\r\n" : "Connection: close\r\n";
    text += "\r\n";
    return text;
}

}  // namespace tavrix::server
