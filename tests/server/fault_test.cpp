// Injected faults as the tool's client sees them, how they are used up, and
// the control endpoint that sets them at run time.
#include <gtest/gtest.h>
#include <json/json.h>

#include <random>
#include <thread>

#include "raw_connection.h"
#include "server_fixture.h"

namespace tavrix::server::test {
namespace {

// Byte i is (i*7+3) mod 256, giving 3, 10, 17 and so on, so a download can be checked byte by byte
// against known content.
std::string Pattern(std::size_t n) {
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    return bytes;
}

const std::string kFile = Pattern(200 * 1024 + 3);
constexpr const char* kPath = "/allfile/data.bin";

enum class Via { kListing, kPost, kGet };
// Each Outcome is one way the client can see a request end, so that one value can be compared
// against each case's expectation.
enum class Outcome { kNormal, kFailed, kTimedOut, kNotJson, kRefused, kOneByteWrong };

class FaultTest : public ServerFixture {
protected:
    void SetUp() override {
        Write("root/_default/data.bin", kFile);
        StartServer();
    }

    // Maps a request's HTTP result and reply to an Outcome. A timeout is told apart from other
    // HTTP failures. For a listing, a body that did not parse is kNotJson, return code "0001" is
    // kRefused, and a normal reply must be accepted with exactly the one entry data.bin. For a
    // download, an exact match is normal, and the same length with exactly one differing byte is
    // kOneByteWrong.
    Outcome Request(Via via) {
        if (via == Via::kListing) {
            ListingReply reply;
            bool parsed = false;
            const int result = List("/allfile", kOtherSerial, reply, &parsed);
            if (result != kHttpOk)
                return result == kHttpTimeout ? Outcome::kTimedOut : Outcome::kFailed;
            if (!parsed) return Outcome::kNotJson;
            if (reply.returnCode == "0001") return Outcome::kRefused;
            return reply.Accepted() && reply.list.size() == 1 ? Outcome::kNormal : Outcome::kFailed;
        }
        std::string bytes;
        const int result = via == Via::kPost ? DownloadByPost(kPath, kOtherSerial, bytes)
                                             : DownloadByGet(kPath, kOtherSerial, bytes);
        if (result != kHttpOk)
            return result == kHttpTimeout ? Outcome::kTimedOut : Outcome::kFailed;
        if (bytes == kFile) return Outcome::kNormal;
        // A truncated body is shorter than the file, so it is counted as failed before any byte
        // comparison.
        if (bytes.size() != kFile.size()) return Outcome::kFailed;
        std::size_t differing = 0;
        for (std::size_t i = 0; i < bytes.size(); ++i) differing += bytes[i] != kFile[i];
        return differing == 1 ? Outcome::kOneByteWrong : Outcome::kFailed;
    }

    // Sends the given verb to a control path on the server's base address. It records a test
    // failure unless the reply is 200, and returns the body text.
    std::string Control(std::string_view verb, std::string_view path, std::string_view body = {}) {
        std::string reply;
        EXPECT_EQ(client_.RequestText(verb, Base() + std::string(path), body, reply), kHttpOk);
        return reply;
    }

    // A parse failure is recorded together with the text, but the value is still returned, so the
    // comparisons that follow fail instead of crashing.
    static Json::Value ParseJson(const std::string& text) {
        Json::Value value;
        std::string errors;
        const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
        EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text;
        return value;
    }
};

// Each case adds one fault with a count of 1. The first request must show that fault's failure,
// and a second, identical request must then be served normally.
TEST_F(FaultTest, EachModeGivesTheClientItsFailureThenServingResumes) {
    struct Case {
        const char* name;
        Fault fault;
        Via via;
        Outcome outcome;
    };
    using K = FaultKind;
    using M = FaultMode;
    const std::vector<Case> cases = {
        {"listing reset", {K::kListing, M::kReset, 1}, Via::kListing, Outcome::kFailed},
        {"listing truncate", {K::kListing, M::kTruncate, 1}, Via::kListing, Outcome::kFailed},
        {"listing nonjson", {K::kListing, M::kNonJson, 1}, Via::kListing, Outcome::kNotJson},
        {"listing refuse", {K::kListing, M::kRefuse, 1}, Via::kListing, Outcome::kRefused},
        {"form download reset", {K::kDownload, M::kReset, 1}, Via::kPost, Outcome::kFailed},
        {"address download reset", {K::kDownload, M::kReset, 1}, Via::kGet, Outcome::kFailed},
        {"form download truncate", {K::kDownload, M::kTruncate, 1}, Via::kPost, Outcome::kFailed},
        {"address download truncate", {K::kDownload, M::kTruncate, 1}, Via::kGet, Outcome::kFailed},
        {"listing stall", {K::kListing, M::kStall, 1}, Via::kListing, Outcome::kTimedOut},
        {"form download stall", {K::kDownload, M::kStall, 1}, Via::kPost, Outcome::kTimedOut},
        {"address download stall", {K::kDownload, M::kStall, 1}, Via::kGet, Outcome::kTimedOut},
        {"form download wrongbytes",
         {K::kDownload, M::kWrongBytes, 1},
         Via::kPost,
         Outcome::kOneByteWrong},
        {"address download wrongbytes",
         {K::kDownload, M::kWrongBytes, 1},
         Via::kGet,
         Outcome::kOneByteWrong},
        {"any reset on a listing", {K::kAny, M::kReset, 1}, Via::kListing, Outcome::kFailed},
        {"any truncate on a download", {K::kAny, M::kTruncate, 1}, Via::kGet, Outcome::kFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Server().AddFault(c.fault);
        EXPECT_EQ(Request(c.via), c.outcome);
        // The fault is gone after a single use, so no case leaves anything behind for the next
        // one.
        EXPECT_TRUE(Server().PendingFaults().empty());
        EXPECT_EQ(Request(c.via), Outcome::kNormal);
    }
}

// The listing fault does not fit a POST download, so its count stays at 2 until two listings use
// it up. Failed requests are still counted: three listings, one POST download and no GET download.
TEST_F(FaultTest, CountIsUsedUpThenRepliesAreNormal) {
    Server().AddFault({FaultKind::kListing, FaultMode::kReset, 2});
    EXPECT_EQ(Request(Via::kPost), Outcome::kNormal);  // not a listing: left alone
    EXPECT_EQ(Request(Via::kListing), Outcome::kFailed);
    EXPECT_EQ(Request(Via::kListing), Outcome::kFailed);
    EXPECT_EQ(Request(Via::kListing), Outcome::kNormal);
    EXPECT_EQ(Server().Counts(), (RequestCounts{3, 1, 0}));
}

// The GET takes the download fault, because the listing refusal does not fit it. The POST then
// finds the download fault used and takes the "any" reset. After the listing takes the refusal,
// none is left for either kind.
TEST_F(FaultTest, EachRequestTakesTheFirstFaultThatFitsIt) {
    Server().AddFault({FaultKind::kListing, FaultMode::kRefuse, 1});
    Server().AddFault({FaultKind::kDownload, FaultMode::kWrongBytes, 1});
    Server().AddFault({FaultKind::kAny, FaultMode::kReset, 1});
    EXPECT_EQ(Request(Via::kGet), Outcome::kOneByteWrong);
    EXPECT_EQ(Request(Via::kPost), Outcome::kFailed);  // the "any" reset
    EXPECT_EQ(Request(Via::kListing), Outcome::kRefused);
    EXPECT_EQ(Request(Via::kListing), Outcome::kNormal);
    EXPECT_EQ(Request(Via::kGet), Outcome::kNormal);
}

// nonjson fits only listings, so even with kind "any" it waits past the download for the first
// listing.
TEST_F(FaultTest, ModesThatDoNotApplyToARequestWaitForOneTheyFit) {
    Server().AddFault({FaultKind::kAny, FaultMode::kNonJson, 1});
    EXPECT_EQ(Request(Via::kGet), Outcome::kNormal);
    EXPECT_EQ(Request(Via::kListing), Outcome::kNotJson);
}

// Faults are set through form fields kind, mode and count. Reset drops the second, unused refusal
// and zeroes every count, so the one listing made after it is counted alone.
TEST_F(FaultTest, ControlEndpointSetsFaultsCountsAndResets) {
    EXPECT_EQ(
        ParseJson(Control("POST", "/_control/fault", "kind=listing&mode=refuse&count=2"))["ok"],
        true);
    EXPECT_EQ(
        ParseJson(Control("POST", "/_control/fault", "kind=download&mode=truncate&count=1"))["ok"],
        true);
    EXPECT_EQ(Request(Via::kListing), Outcome::kRefused);
    EXPECT_EQ(Request(Via::kGet), Outcome::kFailed);
    EXPECT_EQ(Request(Via::kPost), Outcome::kNormal);

    const Json::Value stats = ParseJson(Control("GET", "/_control/stats"));
    EXPECT_EQ(stats["listing"], 1);
    EXPECT_EQ(stats["downloadPost"], 1);
    EXPECT_EQ(stats["downloadGet"], 1);

    EXPECT_EQ(ParseJson(Control("POST", "/_control/reset"))["ok"], true);
    EXPECT_TRUE(Server().PendingFaults().empty());  // the second refusal is gone
    EXPECT_EQ(Request(Via::kListing), Outcome::kNormal);
    const Json::Value after = ParseJson(Control("GET", "/_control/stats"));
    EXPECT_EQ(after["listing"], 1);
    EXPECT_EQ(after["downloadPost"], 0);
    EXPECT_EQ(after["downloadGet"], 0);
}

// Bodies with a mode that does not fit the kind, an unknown kind or mode, a zero count or a
// missing count must each get status 400 with ok false, an error message, and no fault added.
TEST_F(FaultTest, ControlEndpointRejectsBadFaults) {
    for (const char* body :
         {"kind=listing&mode=wrongbytes&count=1", "kind=download&mode=refuse&count=1",
          "kind=upload&mode=reset&count=1", "kind=any&mode=explode&count=1",
          "kind=any&mode=reset&count=0", "kind=any&mode=reset"}) {
        SCOPED_TRACE(body);
        // A raw exchange is used because Control treats any status other than 200 as a test
        // failure.
        const auto reply = Exchange(Port(), ToolRequest("POST", "/_control/fault", body));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 400);
        const Json::Value value = ParseJson(reply->body);
        EXPECT_EQ(value["ok"], false);
        EXPECT_FALSE(value["error"].asString().empty());
    }
    EXPECT_TRUE(Server().PendingFaults().empty());
}

TEST_F(FaultTest, StoppingEndsAStallAtOnceWithoutAReplyByte) {
    // The server would hold this reply for an hour.
    Server().AddFault({FaultKind::kListing, FaultMode::kStall, 1});
    RawConnection connection(Port());
    ASSERT_TRUE(connection.Send(
        ToolRequest("POST", "/rs/user/getFiles", ListingForm("/allfile", kOtherSerial))));
    // Polling until the listing is counted makes sure the stall has begun before stopping. Without
    // it, the stop could come before the request arrives.
    while (Server().Counts().listing == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    StopAndReadLog();
    EXPECT_TRUE(connection.ClosedByPeer());
}

// Started with a one-second duration, so the stall below ends on its own instead of being cut
// short by stopping the server.
class ShortStallTest : public ServerFixture {
protected:
    void SetUp() override {
        Write("root/_default/a.bin", "abc");
        StartServer(std::chrono::seconds(1));
    }
};

// Once the stall ends, the connection closes with no reply byte. The fault, with its count of 1,
// is then used up, so the GET download that follows is served normally.
TEST_F(ShortStallTest, ConnectionIsClosedWithoutAReplyByteWhenTheStallEnds) {
    Server().AddFault({FaultKind::kAny, FaultMode::kStall, 1});
    RawConnection connection(Port());
    ASSERT_TRUE(connection.Send(
        ToolRequest("POST", "/rs/user/getFiles", ListingForm("/allfile", kOtherSerial))));
    EXPECT_TRUE(connection.ClosedByPeer());

    std::string bytes;
    ASSERT_EQ(DownloadByGet("/allfile/a.bin", kOtherSerial, bytes), kHttpOk);
    EXPECT_EQ(bytes, "abc");
}

}  // namespace
}  // namespace tavrix::server::test
