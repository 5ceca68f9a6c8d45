// The head httplib is handed: what it would refuse is caught first, the
// Connection decision is made in one place, and nothing invites compression.
#include "server/request_head.h"

#include <gtest/gtest.h>

namespace tavrix::server {
namespace {

// A line parses only with an upper-case known method, a target and HTTP/1.0 or HTTP/1.1. Runs of
// spaces between the parts are allowed, and a second ? stays inside the target.
TEST(ParseRequestLine, WhatHttplibAcceptsAndNothingElse) {
    struct Case {
        const char* line;
        std::optional<RequestLine> parsed;
    };
    const std::vector<Case> cases = {
        {.line = "GET /a?sn=1 HTTP/1.1", .parsed = RequestLine{"GET", "/a?sn=1", "HTTP/1.1"}},
        {.line = "POST /rs/user/getFiles HTTP/1.0",
         .parsed = RequestLine{"POST", "/rs/user/getFiles", "HTTP/1.0"}},
        {.line = "GET /a?b?sn=1 HTTP/1.1", .parsed = RequestLine{"GET", "/a?b?sn=1", "HTTP/1.1"}},
        {.line = "GET  /a   HTTP/1.1", .parsed = RequestLine{"GET", "/a", "HTTP/1.1"}},
        {.line = "GARBAGE"},
        {.line = ""},
        {.line = "GET /a"},
        {.line = "GET /a HTTP/2.0"},
        {.line = "GET /a HTTP/1.1 extra"},
        {.line = "get /a HTTP/1.1"},
        {.line = "FETCH /a HTTP/1.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(ParseRequestLine(c.line), c.parsed);
    }
}

// HTTP/1.1 keeps the connection unless a Connection field holds a close token. HTTP/1.0 keeps it
// only with a keep-alive token and no close token. Tokens are split on commas, trimmed and
// compared whole, ignoring case, across every Connection field.
TEST(KeepsConnection, VersionAndConnectionTokensInAnyCase) {
    struct Case {
        const char* name;
        const char* version;
        std::vector<std::string> fields;
        bool keeps;
    };
    const std::vector<Case> cases = {
        {.name = "1.1 by default", .version = "HTTP/1.1", .fields = {"Host: x"}, .keeps = true},
        {.name = "1.1 close",
         .version = "HTTP/1.1",
         .fields = {"Connection: close"},
         .keeps = false},
        {.name = "1.1 Close",
         .version = "HTTP/1.1",
         .fields = {"connection:Close"},
         .keeps = false},
        {.name = "close among tokens",
         .version = "HTTP/1.1",
         .fields = {"Connection: Upgrade , CLOSE"},
         .keeps = false},
        {.name = "close in a second field",
         .version = "HTTP/1.1",
         .fields = {"Connection: Keep-Alive", "Connection: close"},
         .keeps = false},
        {.name = "a token that only holds close",
         .version = "HTTP/1.1",
         .fields = {"Connection: closed"},
         .keeps = true},
        {.name = "close in another field",
         .version = "HTTP/1.1",
         .fields = {"X-Connection: close"},
         .keeps = true},
        {.name = "1.0 by default", .version = "HTTP/1.0", .fields = {}, .keeps = false},
        {.name = "1.0 Keep-Alive",
         .version = "HTTP/1.0",
         .fields = {"Connection: Keep-Alive"},
         .keeps = true},
        {.name = "1.0 keep-alive",
         .version = "HTTP/1.0",
         .fields = {"Connection: keep-alive"},
         .keeps = true},
        {.name = "1.0 keep-alive and close",
         .version = "HTTP/1.0",
         .fields = {"Connection: keep-alive, close"},
         .keeps = false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The head is built from a request line and the raw field lines, each still in "Name:
        // value" form.
        const RequestHead head{{"GET", "/", c.version}, c.fields};
        EXPECT_EQ(KeepsConnection(head), c.keeps);
    }
}

// A field matches only when its name is exactly the one asked for, ignoring case and any
// whitespace before the colon. The value is trimmed of spaces and tabs, and a line with no colon
// gives nothing: here "5" and "7".
TEST(FieldValues, EveryFieldOfTheNameInAnyCaseTrimmed) {
    const RequestHead head{{"POST", "/", "HTTP/1.1"},
                           {"Content-Length: 5", "X-Content-Length: 6", "content-length :\t7 ",
                            "Content-Length", "Host: x"}};
    EXPECT_EQ(FieldValues(head, "Content-Length"), (std::vector<std::string_view>{"5", "7"}));
    EXPECT_TRUE(FieldValues(head, "Transfer-Encoding").empty());
}

// Only the last ? starts the query. Any earlier ? becomes %3F and # becomes %23, so nothing before
// the real query can be cut off as a fragment or taken as the query.
TEST(RoutableTarget, OneQueryAtMostAndNothingCut) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/a/b", "/a/b"},
        {"/a?sn=1", "/a?sn=1"},
        {"/a?b?sn=1", "/a%3Fb?sn=1"},
        {"/a?sn=b?sn=1", "/a%3Fsn=b?sn=1"},
        {"/a#b?sn=1", "/a%23b?sn=1"},
    };
    for (const auto& [target, routable] : cases) {
        SCOPED_TRACE(target);
        EXPECT_EQ(RoutableTarget(target), routable);
    }
}

// Every Accept-Encoding field, in any case, and the Expect field are dropped. The other fields
// keep their order, the target is rewritten as RoutableTarget does, and a single Connection field
// chosen by the flag is appended, replacing whatever the client sent.
TEST(HeadForHttplib, LeavesOutAcceptEncodingAndExpectAndSetsConnection) {
    const RequestHead head{{"GET", "/a?b?sn=1", "HTTP/1.0"},
                           {"Host: x", "Accept-Encoding: gzip, deflate, br", "accept-encoding : br",
                            "Connection: keep-alive", "Expect: 100-continue", "X-Other: 1"}};
    EXPECT_EQ(HeadForHttplib(head, true),
              "GET /a%3Fb?sn=1 HTTP/1.0\r\nHost: x\r\nX-Other: 1\r\n"
              "Connection: Keep-Alive\r\n\r\n");
    EXPECT_EQ(HeadForHttplib(head, false),
              "GET /a%3Fb?sn=1 HTTP/1.0\r\nHost: x\r\nX-Other: 1\r\nConnection: close\r\n\r\n");
}

}  // namespace
}  // namespace tavrix::server
