// The deadlines and limits of a connection as a client meets them: a body too
// big (or without a length) refused before it is read, a request that takes
// too long answered 408 and closed, an idle connection closed, and a slow
// but timely request still served.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <regex>
#include <thread>

#include "raw_connection.h"
#include "server_fixture.h"

namespace tavrix::server::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The log check in the 408 test expects the text "600 ms", so this value and that string change
// together.
constexpr milliseconds kShortDeadline(600);

// A download head ending at its blank line, with `fields` as extra header lines each ending in
// CRLF; no body is added, so callers append one or leave it out on purpose.
std::string DownloadHead(const std::string& fields) {
    return "POST /rs/user/download HTTP/1.1\r\nHost: 127.0.0.1\r\n" + fields + "\r\n";
}

class ConnectionLimitsTest : public ServerFixture {
protected:
    // Every download that succeeds in this file expects "abc". The server is not started here:
    // each test calls Start so it can set its deadlines first.
    void SetUp() override { Write("root/_default/a.bin", "abc"); }

    // An hour for a deadline keeps it out of the way of a test about the other one.
    void Start(milliseconds headerTimeout, milliseconds idleTimeout) {
        StartServer([=](ServerOptions& options) {
            options.headerTimeout = headerTimeout;
            options.keepAliveTimeout = idleTimeout;
        });
    }

    // A request that needs no file; its reply body is JSON starting with '{', which the pipelining
    // test uses to tell it from a download.
    static std::string Stats() { return ToolRequest("GET", "/_control/stats", ""); }
};

TEST_F(ConnectionLimitsTest, BodiesThatCouldTakeAWorkerOrMemoryAreRefusedBeforeTheyAreRead) {
    Start(std::chrono::hours(1), std::chrono::hours(1));
    struct Case {
        const char* name;
        std::string head;  // sent alone: the body never comes
        int status;
    };
    // 16384 is the default body limit, so 16385 is the smallest length refused. The body never
    // follows the head, so getting a reply at all shows the refusal came before any body was read;
    // with Expect: 100-continue the 413 must come in place of the 100.
    const std::vector<Case> cases = {
        {"100 MB declared", DownloadHead("Content-Length: 104857600\r\n"), 413},
        {"one byte over the limit", DownloadHead("Content-Length: 16385\r\n"), 413},
        {"100 MB awaiting 100-continue",
         DownloadHead("Expect: 100-continue\r\nContent-Length: 104857600\r\n"), 413},
        {"chunked", DownloadHead("Transfer-Encoding: chunked\r\n"), 411},
        {"compressed", DownloadHead("Content-Encoding: gzip\r\nContent-Length: 10\r\n"), 415},
        {"two lengths", DownloadHead("Content-Length: 10\r\nContent-Length: 11\r\n"), 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection connection(Port());
        ASSERT_TRUE(connection.Send(c.head));
        const std::optional<RawReply> reply = connection.ReadReply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
        EXPECT_EQ(reply->Header("Connection"), "close");
        // The server must close the socket itself after each refusal.
        EXPECT_TRUE(connection.ClosedByPeer());
    }
    // A body as long as the limit is read and served: a long serial, which
    // gets the default tree.
    const std::string form = "file=%2Fallfile%2Fa.bin&sn=";
    // The form prefix is 27 bytes, so 16357 'X' characters follow and the body is exactly 16384
    // bytes, the largest accepted.
    const std::string body = form + std::string(16384 - form.size(), 'X');
    RawConnection connection(Port());
    ASSERT_TRUE(connection.Send(DownloadHead("Content-Length: 16384\r\n") + body));
    const std::optional<RawReply> reply = connection.ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, "abc");

    // The server is stopped before the log is read; the line must carry the declared length, the
    // limit and the closing note.
    const std::string log = StopAndReadLog();
    EXPECT_TRUE(std::regex_search(
        log, std::regex(R"(POST /rs/user/download -> 413 \d+ B \d+ ms \[request body of )"
                        R"(104857600 bytes, over 16384, connection closed\])")))
        << log;
}

// After only the head, the interim 100 must arrive as a reply of its own; the final 200 then comes
// on the same connection once the body is sent.
TEST_F(ConnectionLimitsTest, A100ContinueIsSentBeforeTheBodyIsRead) {
    Start(std::chrono::hours(1), std::chrono::hours(1));
    RawConnection connection(Port());
    const std::string body = "file=%2Fallfile%2Fa.bin&sn=ZZ999999";
    ASSERT_TRUE(connection.Send(DownloadHead(
        "Expect: 100-continue\r\nContent-Length: " + std::to_string(body.size()) + "\r\n")));
    const std::optional<RawReply> interim = connection.ReadReply();
    ASSERT_TRUE(interim);
    EXPECT_EQ(interim->status, 100);
    ASSERT_TRUE(connection.Send(body));
    const std::optional<RawReply> reply = connection.ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, "abc");
}

TEST_F(ConnectionLimitsTest, ARequestNotCompleteByItsDeadlineGets408AndIsClosed) {
    Start(kShortDeadline, std::chrono::hours(1));
    struct Case {
        const char* name;
        std::string bytes;
    };
    // Each case stops at a different stage: inside the request line, inside the head before its
    // blank line, and 8 bytes into a body declared as 100.
    const std::vector<Case> cases = {
        {"part of a request line", "GET /rs/user/dow"},
        {"a head without its end", "GET /_control/stats HTTP/1.1\r\nHost: 127.0.0.1\r\n"},
        {"a body cut short", DownloadHead("Content-Length: 100\r\n") + "file=%2F"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection connection(Port());
        const Clock::time_point sent = Clock::now();
        ASSERT_TRUE(connection.Send(c.bytes));
        const std::optional<RawReply> reply = connection.ReadReply();
        // Measured from send to reply: a 408 that came sooner than the deadline would fail the
        // check below.
        const Clock::duration waited = Clock::now() - sent;
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 408);
        EXPECT_EQ(reply->Header("Connection"), "close");
        EXPECT_TRUE(connection.ClosedByPeer());
        EXPECT_GE(waited, kShortDeadline) << "not before its deadline";
    }
    const std::string log = StopAndReadLog();
    // For a cut request line, the log still names the method and the part of the target that was
    // read.
    EXPECT_NE(log.find("- GET /rs/user/dow -> 408"), std::string::npos) << log;
    EXPECT_NE(log.find("[request not complete within 600 ms, connection closed]"),
              std::string::npos)
        << log;
}

TEST_F(ConnectionLimitsTest, ADeadlineCountsFromTheRequestsFirstByteNotFromTheConnection) {
    // Idle for longer than a request may take, then a request well in time.
    Start(kShortDeadline, std::chrono::hours(1));
    RawConnection connection(Port());
    ASSERT_TRUE(connection.Send(Stats()));
    ASSERT_TRUE(connection.ReadReply());
    // Twice the deadline of idle time between two requests; the idle timeout is an hour, so only a
    // deadline counted from the connection or from the last reply would end this connection.
    std::this_thread::sleep_for(kShortDeadline * 2);
    ASSERT_TRUE(connection.Send(Stats()));
    const std::optional<RawReply> reply = connection.ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
}

TEST_F(ConnectionLimitsTest, ASlowHeadWithinItsDeadlineIsServed) {
    // Ten pieces 50 ms apart: half a second, far within the deadline.
    Start(std::chrono::seconds(5), std::chrono::hours(1));
    const std::string request =
        ToolRequest("POST", "/rs/user/download", DownloadForm("/allfile/a.bin", kOtherSerial));
    RawConnection connection(Port());
    // Pieces round up so that ten sends cover the request: a 300-byte request gives 31-byte
    // pieces, nine full and a last one of 21.
    const std::size_t piece = request.size() / 10 + 1;
    for (std::size_t at = 0; at < request.size(); at += piece) {
        ASSERT_TRUE(connection.Send(std::string_view(request).substr(at, piece)));
        std::this_thread::sleep_for(milliseconds(50));
    }
    const std::optional<RawReply> reply = connection.ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, "abc");
}

TEST_F(ConnectionLimitsTest, AConnectionWithoutARequestIsClosedSilentlyAfterTheIdleTime) {
    Start(std::chrono::hours(1), kShortDeadline);
    // A connection that never sent a byte and one kept after a reply must both be closed once the
    // idle time passes, with no reply written.
    for (const bool fresh : {true, false}) {
        SCOPED_TRACE(fresh ? "fresh" : "kept after a reply");
        // Before the server can have started to wait.
        const Clock::time_point since = Clock::now();
        RawConnection connection(Port());
        if (!fresh) {
            ASSERT_TRUE(connection.Send(Stats()));
            const std::optional<RawReply> reply = connection.ReadReply();
            ASSERT_TRUE(reply);
            // The stats reply keeps the connection open, so what later closes it is the idle
            // timeout and not the reply.
            EXPECT_EQ(reply->Header("Connection"), "Keep-Alive");
        }
        EXPECT_TRUE(connection.ClosedByPeer()) << "without a byte";
        EXPECT_GE(Clock::now() - since, kShortDeadline);
    }
    // Only the one request is logged.
    const std::string log = StopAndReadLog();
    // One line, for the stats request on the kept connection; neither silent close is logged.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

TEST_F(ConnectionLimitsTest, RequestsSentTogetherAreServedInTurnAndABodyIsNeverARequest) {
    Start(std::chrono::hours(1), std::chrono::hours(1));
    RawConnection connection(Port());
    // A GET with a body that looks like a request: the body is dropped.
    const std::string hidden = ToolRequest("POST", "/_control/reset", "");
    // The Content-Length covers all of `hidden`, so the server must consume those bytes as the
    // GET's body and never parse the reset inside them.
    const std::string getWithBody =
        "GET /_control/stats HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Content-Length: " +
        std::to_string(hidden.size()) + "\r\n\r\n" + hidden;
    // Three requests in one write; their replies must come back in order on the same connection.
    ASSERT_TRUE(connection.Send(
        getWithBody + ToolRequest("GET", "/rs/user/download/allfile/a.bin?sn=ZZ999999", "") +
        ToolRequest("POST", "/rs/user/download", DownloadForm("/allfile/a.bin", kOtherSerial))));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const std::optional<RawReply> reply = connection.ReadReply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
        // Only the first reply, from stats, is JSON; both downloads return "abc".
        EXPECT_EQ(reply->body.starts_with('{'), i == 0) << reply->body;
    }
    // Only the two downloads, one by address and one by form, are counted.
    EXPECT_EQ(Server().Counts(), (RequestCounts{0, 1, 1}));
    const std::string log = StopAndReadLog();
    EXPECT_EQ(log.find("/_control/reset"), std::string::npos) << log;
}

// The next request sent as soon as a reply is in, as the update tool sends
// it: a worker may take it up itself, and then every rule of the reader
// holds for it still.
TEST_F(ConnectionLimitsTest, TheNextRequestSentAtOnceKeepsEveryRule) {
    Start(kShortDeadline, std::chrono::hours(1));
    const std::string download =
        ToolRequest("POST", "/rs/user/download", DownloadForm("/allfile/a.bin", kOtherSerial));
    struct Case {
        const char* name;
        std::string atOnce;
        std::string later;  // after a pause well within the deadline
        int status;
        bool closed;
    };
    const std::size_t half = download.size() / 2;
    const std::size_t body = download.find("\r\n\r\n") + 4;
    // The later part follows a quarter of the deadline, 150 ms, so a split request is still in
    // time; a part never completed must get 408, while malformed and oversized heads get 400 and
    // 413, and these three close the connection.
    const std::vector<Case> cases = {
        {"whole", download, "", 200, false},
        {"a part at once, the rest later", download.substr(0, half), download.substr(half), 200, false},
        {"the head at once, the body later", download.substr(0, body), download.substr(body), 200, false},
        {"a part at once, never the rest", download.substr(0, half), "", 408, true},
        {"malformed", "NOT A REQUEST\r\n\r\n", "", 400, true},
        {"a body too big", DownloadHead("Content-Length: 104857600\r\n"), "", 413, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection connection(Port());
        // One full download first, so each case's bytes form the connection's second request, sent
        // right after a reply.
        ASSERT_TRUE(connection.Send(download));
        const std::optional<RawReply> first = connection.ReadReply();
        ASSERT_TRUE(first);
        ASSERT_EQ(first->status, 200);
        ASSERT_TRUE(connection.Send(c.atOnce));
        if (!c.later.empty()) {
            std::this_thread::sleep_for(kShortDeadline / 4);
            ASSERT_TRUE(connection.Send(c.later));
        }
        const std::optional<RawReply> reply = connection.ReadReply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
        if (c.status == 200) {
            EXPECT_EQ(reply->body, "abc");
        }
        if (c.closed) {
            EXPECT_TRUE(connection.ClosedByPeer());
        }
    }
}

TEST_F(ConnectionLimitsTest, StoppingClosesConnectionsInEveryState) {
    Start(std::chrono::hours(1), std::chrono::hours(1));
    // A stall fault with count 1 makes the one listing request below hang in its handler while the
    // server stops.
    Server().AddFault({FaultKind::kListing, FaultMode::kStall, 1});
    std::vector<std::unique_ptr<RawConnection>> connections;
    for (int i = 0; i < 20; ++i) {
        connections.push_back(std::make_unique<RawConnection>(Port()));
        RawConnection& c = *connections.back();
        // Twenty connections, five in each state: nothing sent, part of a request line, a head
        // with part of its body, and idle after a reply.
        switch (i % 4) {
            case 0:
                break;  // nothing sent
            case 1:
                ASSERT_TRUE(c.Send("GET /_control/stats HTTP/1.1\r\n"));
                break;
            case 2:
                ASSERT_TRUE(c.Send(DownloadHead("Content-Length: 50\r\n") + "file="));
                break;
            case 3:  // kept after a reply
                ASSERT_TRUE(c.Send(Stats()));
                ASSERT_TRUE(c.ReadReply());
                break;
        }
    }
    RawConnection stalled(Port());
    ASSERT_TRUE(stalled.Send(
        ToolRequest("POST", "/rs/user/getFiles", ListingForm("/allfile", kOtherSerial))));
    while (Server().Counts().listing == 0) std::this_thread::sleep_for(milliseconds(5));

    // Stopping must close every connection, the stalled one included, whatever state it is in.
    StopAndReadLog();
    EXPECT_TRUE(stalled.ClosedByPeer());
    for (std::size_t i = 0; i < connections.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(connections[i]->ClosedByPeer());
    }
}

// The server with a cap on its connections, or a single thread.
class ConnectionCapTest : public ServerFixture {
protected:
    void SetUp() override { Write("root/_default/a.bin", "abc"); }

    void Start(std::size_t maxConnections, std::size_t threads) {
        StartServer([=](ServerOptions& options) {
            options.maxConnections = maxConnections;
            options.threads = threads;
        });
    }

    static std::optional<RawReply> Download(RawConnection& connection) {
        // A complete request in one write, so each send yields exactly one reply.
        const std::string request = "GET /rs/user/download/allfile/a.bin?sn=ZZ999999 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        if (!connection.Send(request)) return std::nullopt;
        return connection.ReadReply();
    }
};

TEST_F(ConnectionCapTest, AtTheLimitANewConnectionReplacesTheOneNearestItsDeadline) {
    // At most three connections, served by one thread.
    Start(3, 1);
    // Each served once, so that each is surely held before the next comes.
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<RawConnection>(Port()));
        const std::optional<RawReply> reply = Download(*held.back());
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->body, "abc");
    }
    EXPECT_EQ(Server().Connections(), 3u);
    // A fourth connection at the cap must be served; the one closed in its place is held[0], idle
    // the longest since its reply and so nearest its keep-alive deadline.
    RawConnection newcomer(Port());
    const std::optional<RawReply> reply = Download(newcomer);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "abc");
    EXPECT_TRUE(held[0]->ClosedByPeer()) << "idle longest";
    // The two newer connections stay usable, and the count stays at the cap.
    for (int i = 1; i < 3; ++i) {
        SCOPED_TRACE(i);
        const std::optional<RawReply> again = Download(*held[i]);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->body, "abc");
    }
    EXPECT_EQ(Server().Connections(), 3u);
}

TEST_F(ConnectionCapTest, ConnectionsThatSendNothingOrTooLittleNeverHoldAThread) {
    // One thread, and many connections that wait on it: each complete
    // request is served at once.
    Start(0, 1);
    std::vector<std::unique_ptr<RawConnection>> waiting;
    for (int i = 0; i < 50; ++i) {
        // Odd-numbered connections send a head cut after "Host: ", the even ones nothing; none of
        // the fifty completes a request.
        waiting.push_back(std::make_unique<RawConnection>(Port()));
        if (i % 2 == 1) {
            ASSERT_TRUE(waiting.back()->Send("GET /rs/user/download/allfile/a.bin HTTP/1.1\r\nHost: "));
        }
    }
    // Each complete request must be answered on the single thread while all fifty incomplete
    // connections stay open.
    for (int i = 0; i < 5; ++i) {
        RawConnection client(Port());
        const std::optional<RawReply> reply = Download(client);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->body, "abc");
    }
    // Only the five complete address downloads are counted: the cut heads never reached a handler.
    EXPECT_EQ(Server().Counts().downloadGet, 5);
}

}  // namespace
}  // namespace tavrix::server::test
