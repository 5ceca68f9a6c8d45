// Replies byte by byte: never compressed although the tool accepts gzip,
// keep-alive and close honoured, malformed requests answered once.
#include <gtest/gtest.h>

#include "raw_connection.h"
#include "server_fixture.h"

namespace tavrix::server::test {
namespace {

// Compressible enough that any compression would kick in.
const std::string kText(20000, 'a');

// The tool accepts gzip and deflate; br as well here, which many servers prefer.
std::string AcceptingBrotli(std::string request) {
    // Only this exact field line is replaced; a request without it comes back unchanged, which is
    // why the caller first asserts that the line is present.
    const std::string tool = "Accept-Encoding: gzip, deflate\r\n";
    const std::size_t at = request.find(tool);
    if (at != std::string::npos)
        request.replace(at, tool.size(), "Accept-Encoding: gzip, deflate, br\r\n");
    return request;
}

// Every reply up to the peer's close (or a few seconds of silence).
std::vector<RawReply> AllReplies(RawConnection& connection) {
    // ReadReply gives nullopt once the peer closes or stays silent, so the loop gathers every
    // reply sent on this connection and a test can count them.
    std::vector<RawReply> replies;
    while (std::optional<RawReply> reply = connection.ReadReply()) replies.push_back(*reply);
    return replies;
}

class WireTest : public ServerFixture {
protected:
    // Three files of about 20 kB each, in plain text, HTML and JSON, are written under
    // root/_default before the server starts, so they are there from the first request.
    void SetUp() override {
        Write("root/_default/readme.txt", kText);
        Write("root/_default/index.html", "<html>" + kText + "</html>");
        Write("root/_default/data.json", "{\"a\":\"" + kText + "\"}");
        StartServer();
    }
};

// Covers listings, downloads by form and by address, errors, control requests and faulted replies.
// Each request gets br added to Accept-Encoding and must come back with no Content-Encoding but
// with a Content-Length.
TEST_F(WireTest, NoReplyIsCompressed) {
    struct Case {
        const char* name;
        std::string request;
        std::optional<Fault> fault;
    };
    const std::vector<Case> cases = {
        {"listing",
         ToolRequest("POST", "/rs/user/getFiles", ListingForm("/allfile", kOtherSerial)),
         {}},
        {"refused listing",
         ToolRequest("POST", "/rs/user/getFiles", ListingForm("/allfile/x", kOtherSerial)),
         {}},
        {"text by form",
         ToolRequest("POST", "/rs/user/download",
                     DownloadForm("/allfile/readme.txt", kOtherSerial)),
         {}},
        {"html by address",
         ToolRequest("GET", "/rs/user/download/allfile/index.html?sn=ZZ999999", ""),
         {}},
        {"json by address",
         ToolRequest("GET", "/rs/user/download/allfile/data.json?sn=ZZ999999", ""),
         {}},
        {"not found", ToolRequest("GET", "/rs/user/download/allfile/none.txt?sn=ZZ999999", ""), {}},
        {"unknown path", ToolRequest("GET", "/elsewhere", ""), {}},
        {"stats", ToolRequest("GET", "/_control/stats", ""), {}},
        {"fault control",
         ToolRequest("POST", "/_control/fault", "kind=any&mode=reset&count=1"),
         {}},
        {"bad fault control", ToolRequest("POST", "/_control/fault", "kind=any"), {}},
        {"reset control", ToolRequest("POST", "/_control/reset", ""), {}},
        {"html fault page",
         ToolRequest("POST", "/rs/user/getFiles", ListingForm("/allfile", kOtherSerial)),
         Fault{FaultKind::kListing, FaultMode::kNonJson, 1}},
        {"wrong bytes",
         ToolRequest("POST", "/rs/user/download",
                     DownloadForm("/allfile/readme.txt", kOtherSerial)),
         Fault{FaultKind::kDownload, FaultMode::kWrongBytes, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A case's fault is added just before its own request, so that request is the one the
        // fault is meant for.
        if (c.fault) Server().AddFault(*c.fault);
        ASSERT_NE(c.request.find("Accept-Encoding: gzip, deflate\r\n"), std::string::npos);
        const std::optional<RawReply> reply = Exchange(Port(), AcceptingBrotli(c.request));
        ASSERT_TRUE(reply);
        // The whole head is streamed into the failure message, so a failing case shows the header
        // set it carried.
        EXPECT_EQ(reply->Header("Content-Encoding"), std::nullopt) << reply->head;
        // Only the presence of Content-Length is checked; its value is not compared with the body
        // here.
        EXPECT_TRUE(reply->Header("Content-Length")) << reply->head;
    }
}

// The listing's Content-Type must match this exact string, charset included.
TEST_F(WireTest, ListingIsJsonText) {
    const auto reply = Exchange(
        Port(), ToolRequest("POST", "/rs/user/getFiles", ListingForm("/allfile", kOtherSerial)));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->Header("Content-Type"), "application/json; charset=utf-8");
}

// ToolRequest's omitted last argument asks for keep-alive (the next test passes false to leave it
// out). So all three requests go over the one connection, and each reply must confirm Keep-Alive.
TEST_F(WireTest, Http10KeepAliveServesSeveralRequestsOnOneConnection) {
    RawConnection connection(Port());
    const std::vector<std::string> requests = {
        ToolRequest("POST", "/rs/user/getFiles", ListingForm("/allfile", kOtherSerial)),
        ToolRequest("GET", "/rs/user/download/allfile/readme.txt?sn=ZZ999999", ""),
        ToolRequest("POST", "/rs/user/download", DownloadForm("/allfile/readme.txt", kOtherSerial)),
    };
    for (const std::string& request : requests) {
        SCOPED_TRACE(request.substr(0, request.find('\r')));
        ASSERT_TRUE(connection.Send(request));
        const std::optional<RawReply> reply = connection.ReadReply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
        EXPECT_EQ(reply->Header("Connection"), "Keep-Alive");
    }
    // Each of the three counters must read 1, one for each request sent over the shared
    // connection.
    EXPECT_EQ(Server().Counts(), (RequestCounts{1, 1, 1}));
}

// With false as its last argument ToolRequest leaves out keep-alive, so the server must answer
// with Connection: close and then close the socket itself.
TEST_F(WireTest, Http10WithoutKeepAliveIsClosedAfterTheReply) {
    RawConnection connection(Port());
    ASSERT_TRUE(connection.Send(
        ToolRequest("GET", "/rs/user/download/allfile/readme.txt?sn=ZZ999999", "", false)));
    const std::optional<RawReply> reply = connection.ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, kText);
    EXPECT_EQ(reply->Header("Connection"), "close");
    EXPECT_TRUE(connection.ClosedByPeer());
}

TEST_F(WireTest, TheConnectionIsKeptOrClosedAsTheRequestSays) {
    struct Case {
        const char* version;
        const char* connection;  // the Connection field, if any
        bool kept;
    };
    // HTTP/1.1 is kept and HTTP/1.0 closed by default. A close token matches in any case and wins
    // even when listed with keep-alive; keep-alive in either case keeps an HTTP/1.0 connection.
    const std::vector<Case> cases = {
        {.version = "HTTP/1.1", .connection = "close", .kept = false},
        {.version = "HTTP/1.1", .connection = "Close", .kept = false},
        {.version = "HTTP/1.1", .connection = "keep-alive, close", .kept = false},
        {.version = "HTTP/1.1", .connection = nullptr, .kept = true},
        {.version = "HTTP/1.0", .connection = nullptr, .kept = false},
        {.version = "HTTP/1.0", .connection = "Keep-Alive", .kept = true},
        {.version = "HTTP/1.0", .connection = "keep-alive", .kept = true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + (c.connection ? c.connection : "(none)"));
        // Built by hand so the version and the Connection field are exactly the case's; a GET has
        // no body, so the blank line ends it.
        std::string request = "GET /rs/user/download/allfile/readme.txt?sn=ZZ999999 " +
                              std::string(c.version) + "\r\nHost: 127.0.0.1\r\n";
        if (c.connection != nullptr) request += "Connection: " + std::string(c.connection) + "\r\n";
        request += "\r\n";
        RawConnection connection(Port());
        ASSERT_TRUE(connection.Send(request));
        const std::optional<RawReply> reply = connection.ReadReply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->body, kText);
        EXPECT_EQ(reply->Header("Connection"), c.kept ? "Keep-Alive" : "close");
        // A kept connection is proved by a second full exchange on it, a closed one by the peer's
        // close after the first reply.
        if (c.kept) {
            ASSERT_TRUE(connection.Send(request));
            const std::optional<RawReply> again = connection.ReadReply();
            ASSERT_TRUE(again);
            EXPECT_EQ(again->body, kText);
        } else {
            EXPECT_TRUE(connection.ClosedByPeer());
        }
    }
}

// Each malformed request must get exactly one 400 with a non-empty body and Connection: close, and
// then the connection closes, even though the fields ask for Keep-Alive.
TEST_F(WireTest, AMalformedRequestGetsOne400AndTheConnectionIsClosed) {
    const std::string fields =
        "Host: 127.0.0.1\r\nAccept: */*\r\nConnection: Keep-Alive\r\nX-One: 1\r\n\r\n";
    std::string padding;
    while (padding.size() < 70 * 1024) padding += "X-Padding: " + std::string(1000, 'p') + "\r\n";
    struct Case {
        const char* name;
        std::string request;
    };
    // The bare line feeds case has no CR at all. The 9000-byte cases put the excess on one line
    // while the rest of the head stays small.
    const std::vector<Case> cases = {
        {"not a request line", "GARBAGE\r\n" + fields},
        {"unknown method", "FETCH /_control/stats HTTP/1.1\r\n" + fields},
        {"no version", "GET /_control/stats\r\n" + fields},
        {"unknown version", "GET /_control/stats HTTP/2.0\r\n" + fields},
        {"bare line feeds", "GET /_control/stats HTTP/1.1\nHost: 127.0.0.1\nX-One: 1\n\n"},
        {"request line too long", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n" + fields},
        {"header line too long",
         "GET /_control/stats HTTP/1.1\r\nX-Long: " + std::string(9000, 'x') + "\r\n" + fields},
        {"head too large", "GET /_control/stats HTTP/1.1\r\n" + padding + fields},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection connection(Port());
        ASSERT_TRUE(connection.Send(c.request));
        const std::vector<RawReply> replies = AllReplies(connection);
        // Exactly one reply means the server did not go on to parse the remaining bytes as a
        // further request.
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].status, 400);
        EXPECT_EQ(replies[0].Header("Connection"), "close");
        EXPECT_FALSE(replies[0].body.empty());
        EXPECT_TRUE(connection.ClosedByPeer());
    }
    // And the server goes on serving.
    const std::optional<RawReply> reply =
        Exchange(Port(), ToolRequest("GET", "/_control/stats", ""));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
}

// The first ? belongs to the file name a?b and only the last one starts the query, as the served
// body confirms.
TEST_F(WireTest, AQuestionMarkInANameIsPartOfThePath) {
    // The file is written after the server has started, so it must be found when requested.
    Write("root/_default/dir/a?b", "question");
    const std::optional<RawReply> reply =
        Exchange(Port(), ToolRequest("GET", "/rs/user/download/allfile/dir/a?b?sn=ZZ999999", ""));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, "question");
}

TEST_F(WireTest, StoppingClosesIdleKeepAliveConnections) {
    RawConnection connection(Port());
    ASSERT_TRUE(connection.Send(ToolRequest("GET", "/_control/stats", "")));
    ASSERT_TRUE(connection.ReadReply());
    // The connection is idle and kept; stopping must not wait out its time-out.
    StopAndReadLog();
    // ClosedByPeer shows the server itself closed the idle kept socket while stopping.
    EXPECT_TRUE(connection.ClosedByPeer());
}

// The fixture's server still holds Port(), so Start fails for a second server on the same port,
// and that server then reports port -1.
TEST_F(WireTest, ASecondServerCannotTakeTheSamePort) {
    ServerOptions options;
    options.root = Root();
    options.port = Port();
    UpdateServer second(options);
    EXPECT_FALSE(second.Start());
    EXPECT_EQ(second.Port(), -1);
}

}  // namespace
}  // namespace tavrix::server::test
