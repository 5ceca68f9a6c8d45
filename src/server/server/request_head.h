#pragma once
// The head of a request (request line and header fields) as the connection
// loop reads it before httplib does. httplib 0.11 answers a malformed request
// line with a 400 and then takes each remaining header line for a request of
// its own; it refuses a target with a second "?", which the tool sends for
// names holding one; and it compresses replies of some content types when
// the client accepts that. Reading the head here first settles all three: a
// bad head is refused once, the raw target is kept for the handlers, and
// httplib gets a head it routes and never compresses a reply for.
// Pure functions.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix::server {

struct RequestLine {
    std::string method;
    std::string target;
    std::string version;
    bool operator==(const RequestLine&) const = default;
};

struct RequestHead {
    RequestLine line;
    std::vector<std::string> fields;  // header lines without their line end
};

// "METHOD TARGET VERSION" (line end removed) with a method httplib knows and
// version HTTP/1.0 or HTTP/1.1; nullopt for anything httplib would refuse.
std::optional<RequestLine> ParseRequestLine(std::string_view line);

// The values (blanks around them trimmed) of every field named `name`, in
// any case, as httplib would match the name.
std::vector<std::string_view> FieldValues(const RequestHead& head, std::string_view name);

// Whether the client wants the connection kept after the reply: with
// HTTP/1.1 unless a Connection field names "close", with HTTP/1.0 only when
// one names "keep-alive" (tokens in any case).
bool KeepsConnection(const RequestHead& head);

// The target httplib is given to route on: every "?" but the last written
// "%3F" and every "#" written "%23", so that it splits off at most one query
// and cuts nothing. The handlers read the raw target instead.
std::string RoutableTarget(std::string_view target);

// The head httplib reads: the request line with the routable target, the
// fields without Accept-Encoding (no reply is compressed: the tool reads the
// bytes as sent), without Expect (a "100 Continue" is sent, if at all, before
// the body is read, which is before httplib sees the request) and without
// Connection, then the Connection field the connection loop decided on.
std::string HeadForHttplib(const RequestHead& head, bool keepConnection);

}  // namespace tavrix::server
