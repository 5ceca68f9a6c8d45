// Replies byte by byte: never compressed although the tool accepts gzip, and
// HTTP/1.0 keep-alive honoured.
#include <gtest/gtest.h>

#include "raw_connection.h"
#include "server_fixture.h"

namespace tavrix::server::test {
namespace {

// Compressible enough that any compression would kick in.
const std::string kText(20000, 'a');

class WireTest : public ServerFixture {
protected:
    void SetUp() override {
        Write("root/_default/readme.txt", kText);
        Write("root/_default/index.html", "<html>" + kText + "</html>");
        Write("root/_default/data.json", "{\"a\":\"" + kText + "\"}");
        StartServer();
    }
};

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
        if (c.fault) Server().AddFault(*c.fault);
        const std::optional<RawReply> reply = Exchange(Port(), c.request);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->Header("Content-Encoding"), std::nullopt) << reply->head;
        EXPECT_TRUE(reply->Header("Content-Length")) << reply->head;
    }
}

TEST_F(WireTest, ListingIsJsonText) {
    const auto reply = Exchange(
        Port(), ToolRequest("POST", "/rs/user/getFiles", ListingForm("/allfile", kOtherSerial)));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->Header("Content-Type"), "application/json; charset=utf-8");
}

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
    EXPECT_EQ(Server().Counts(), (RequestCounts{1, 1, 1}));
}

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

TEST_F(WireTest, StoppingClosesIdleKeepAliveConnections) {
    RawConnection connection(Port());
    ASSERT_TRUE(connection.Send(ToolRequest("GET", "/_control/stats", "")));
    ASSERT_TRUE(connection.ReadReply());
    // The connection is idle and kept; stopping must not wait out its time-out.
    StopAndReadLog();
    EXPECT_TRUE(connection.ClosedByPeer());
}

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
