// The fault modes that shape a whole reply (a trickle, no length, a 404 page,
// JSON nested too deep, a reply held back) and faults that first let some
// requests through, as a client sees them.
#include <gtest/gtest.h>

#include <thread>

#include "raw_connection.h"
#include "server/fault_plan.h"
#include "server_fixture.h"
#include "tool_wire.h"

namespace tavrix::server::test {
namespace {

using K = FaultKind;
using M = FaultMode;

// ParseFault reads kind:mode:count text. A mode that does not fit the kind, or a missing count,
// gives nullopt and fills the error text.
TEST(ReplyFaultModes, ParsedWithTheKindsTheyApplyTo) {
    struct Case {
        const char* text;
        std::optional<Fault> fault;
    };
    const std::vector<Case> cases = {
        {"any:trickle:2", Fault{K::kAny, M::kTrickle, 2}},
        {"download:nolength:1", Fault{K::kDownload, M::kNoLength, 1}},
        {"listing:notfound:3", Fault{K::kListing, M::kNotFound, 3}},
        {"listing:deepjson:1", Fault{K::kListing, M::kDeepJson, 1}},
        {"any:hold:1", Fault{K::kAny, M::kHold, 1}},
        {"download:deepjson:1", std::nullopt},  // a download carries no JSON
        {"listing:hold", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        EXPECT_EQ(ParseFault(c.text, error), c.fault);
        // The error text must stay empty exactly when parsing succeeds.
        EXPECT_EQ(error.empty(), c.fault.has_value()) << error;
    }
}

// MakeFault takes the after value as text. Empty means 0, and only whole non-negative numbers up
// to 1000000 are accepted: a sign, a trailing letter or 1000001 all fail.
TEST(ReplyFaultModes, AfterIsANumberFromZero) {
    struct Case {
        const char* after;
        std::optional<int> value;
    };
    const std::vector<Case> cases = {
        {"", 0}, {"0", 0}, {"7", 7}, {"1000000", 1000000},
        {"-1", std::nullopt}, {"x", std::nullopt}, {"3x", std::nullopt}, {"1000001", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after);
        std::string error;
        // Kind, mode and count are fixed to a valid fault, so only the after text decides success.
        const std::optional<Fault> fault = MakeFault("listing", "reset", "1", c.after, error);
        EXPECT_EQ(fault.has_value(), c.value.has_value()) << error;
        if (fault && c.value) {
            EXPECT_EQ(fault->after, *c.value);
        }
    }
}

// Take gives at most one mode per request. Each fault first lets `after` fitting requests pass,
// then fires `count` times. When several are ready at once, the one added earlier wins.
TEST(ReplyFaultModes, AFaultLetsItsFittingRequestsThroughFirst) {
    FaultPlan plan;
    plan.Add({K::kListing, M::kReset, 2, 2});   // the third and fourth listing
    plan.Add({K::kDownload, M::kHold, 1, 1});   // the second download
    plan.Add({K::kAny, M::kTruncate, 1, 3});    // the fourth request of any kind not taken above
    // Trace: steps 0–2 pass, which uses up the listing fault's two and the any fault's three
    // skips. At step 3 both are ready and reset wins. Step 4 is the second download, which hits
    // the hold. Step 5 is the second reset. At step 6 the listing fault is spent, so the truncate
    // fires. Step 7 finds nothing left.
    const std::vector<std::pair<RequestKind, std::optional<FaultMode>>> steps = {
        {RequestKind::kListing, std::nullopt},
        {RequestKind::kDownloadGet, std::nullopt},
        {RequestKind::kListing, std::nullopt},
        {RequestKind::kListing, M::kReset},     // the truncate, ready too, comes later in the plan
        {RequestKind::kDownloadPost, M::kHold},
        {RequestKind::kListing, M::kReset},
        {RequestKind::kListing, M::kTruncate},
        {RequestKind::kListing, std::nullopt},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(plan.Take(steps[i].first), steps[i].second);
    }
    // Once every count is used up, no fault is left pending.
    EXPECT_TRUE(plan.Pending().empty());
}

// Clears counts each call to Clear, including one made on an empty plan.
TEST(ReplyFaultModes, ClearingIsCounted) {
    FaultPlan plan;
    EXPECT_EQ(plan.Clears(), 0u);
    plan.Clear();
    plan.Add({K::kAny, M::kHold, 1});
    plan.Clear();
    EXPECT_EQ(plan.Clears(), 2u);
    EXPECT_TRUE(plan.Pending().empty());
}

// A 20-byte file, short enough that download bodies can be compared whole.
constexpr const char* kFile = "0123456789abcdefghij";

class ReplyFaultTest : public ServerFixture {
protected:
    void SetUp() override {
        Write("root/_default/data.bin", kFile);
        // The 2 s passed here is the stall time that the second half of the hold test waits out.
        StartServer(std::chrono::seconds(2));
    }

    // Both builders use the tool's headers through ToolRequest, so every request asks for
    // keep-alive.
    std::string ListingRequest() const {
        return ToolRequest("POST", "/rs/user/getFiles", ListingForm("/allfile", kOtherSerial));
    }
    std::string DownloadRequest(bool byForm) const {
        return byForm ? ToolRequest("POST", "/rs/user/download", DownloadForm("/allfile/data.bin", kOtherSerial))
                      : ToolRequest("GET", AddressTarget("/allfile/data.bin", kOtherSerial), {});
    }
};

TEST_F(ReplyFaultTest, NotFoundIsAnHtmlPageWithStatus404) {
    // A fault with count 1 is used up by one exchange, so one is added again for each request
    // kind.
    for (const std::string& request : {ListingRequest(), DownloadRequest(true), DownloadRequest(false)}) {
        SCOPED_TRACE(request.substr(0, request.find('\r')));
        Server().AddFault({K::kAny, M::kNotFound, 1});
        const std::optional<RawReply> reply = Exchange(Port(), request);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 404);
        EXPECT_NE(reply->body.find("<html>"), std::string::npos) << reply->body;
        EXPECT_EQ(reply->Header("Content-Type"), "text/html");
    }
    std::string bytes;
    // A count of 2 makes the next two downloads fail, whether sent by address or by form, and the
    // third download returns the file.
    Server().AddFault({K::kDownload, M::kNotFound, 2});
    EXPECT_EQ(DownloadByGet("/allfile/data.bin", kOtherSerial, bytes), kHttpFailed);
    EXPECT_EQ(DownloadByPost("/allfile/data.bin", kOtherSerial, bytes), kHttpFailed);
    ASSERT_EQ(DownloadByGet("/allfile/data.bin", kOtherSerial, bytes), kHttpOk);
    EXPECT_EQ(bytes, kFile);
}

// The faulted listing begins like a normal one, but the list nests arrays. Its size is the normal
// framing plus exactly 200000 bytes more.
TEST_F(ReplyFaultTest, DeepJsonIsAListingNoReaderFollows) {
    Server().AddFault({K::kListing, M::kDeepJson, 1});
    const std::optional<RawReply> raw = Exchange(Port(), ListingRequest());
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->status, 200);
    EXPECT_TRUE(raw->body.starts_with(R"({"returnCode":"0000","returnMessage":"OK","list":[[[)"));
    EXPECT_EQ(raw->body.size(), std::string(R"({"returnCode":"0000","returnMessage":"OK","list":})").size() + 200'000);

    Server().AddFault({K::kListing, M::kDeepJson, 1});
    ListingReply reply;
    bool parsed = true;
    // List still reports HTTP success, but the parsed flag shows that the reader rejected the
    // body. The next listing, after the fault is used up, parses.
    EXPECT_EQ(List("/allfile", kOtherSerial, reply, &parsed), kHttpOk);
    EXPECT_FALSE(parsed);
    EXPECT_EQ(List("/allfile", kOtherSerial, reply, &parsed), kHttpOk);
    EXPECT_TRUE(parsed);
}

TEST_F(ReplyFaultTest, NoLengthSendsTheWholeBodyThenCloses) {
    // A listing without a fault gives the body the faulted listing must match byte for byte.
    const std::optional<RawReply> normal = Exchange(Port(), ListingRequest());
    ASSERT_TRUE(normal);
    struct Case {
        const char* name;
        std::string request;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"listing", ListingRequest(), normal->body},
        {"form download", DownloadRequest(true), kFile},
        {"address download", DownloadRequest(false), kFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Under this fault, every request form must come back without a Content-Length and with
        // Connection: close, even though keep-alive was asked for, still carry the full body, and
        // then close.
        Server().AddFault({K::kAny, M::kNoLength, 1});
        RawConnection connection(Port());
        ASSERT_TRUE(connection.Send(c.request));  // asks to keep the connection
        const std::optional<RawReply> reply = connection.ReadReply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
        EXPECT_EQ(reply->Header("Content-Length"), std::nullopt) << reply->head;
        EXPECT_EQ(reply->Header("Connection"), "close") << reply->head;
        EXPECT_EQ(reply->body, c.body);
        // ReadReply already read up to the close, because no length was sent, so the probe finds
        // the stream at its end.
        EXPECT_TRUE(connection.ClosedByPeer());
    }
    // The tool's client reads such a reply to its end.
    std::string bytes;
    // Count 2 covers both downloads below, so both client paths are tested reading a reply without
    // a length.
    Server().AddFault({K::kDownload, M::kNoLength, 2});
    ASSERT_EQ(DownloadByGet("/allfile/data.bin", kOtherSerial, bytes), kHttpOk);
    EXPECT_EQ(bytes, kFile);
    ASSERT_EQ(DownloadByPost("/allfile/data.bin", kOtherSerial, bytes), kHttpOk);
    EXPECT_EQ(bytes, kFile);
}

TEST_F(ReplyFaultTest, TrickleDeliversEveryByteTooSlowlyForTheStallCheck) {
    // Without the stall check the dribble arrives whole: it is a trickle, not a stall.
    CHttpClient patient(g_userAgent, {std::chrono::seconds(2), std::chrono::seconds(2), std::chrono::milliseconds(0)});
    std::vector<char> buffer(1024);
    std::int64_t size = 0;
    const std::string url = Base() + "/rs/user/download/allfile/data.bin?sn=" + std::string(kOtherSerial);
    Server().AddFault({K::kDownload, M::kTrickle, 1});
    ASSERT_EQ(patient.GetByLength(url, {}, size, buffer), kHttpOk);
    EXPECT_EQ(std::string(buffer.data(), static_cast<std::size_t>(size)), kFile);

    // Asking for 1 KiB a second, every form of request gives up.
    CHttpClient strict(g_userAgent, {std::chrono::seconds(2), std::chrono::seconds(2), std::chrono::seconds(1), 1024});
    std::string text;
    // Count 3 covers exactly the three calls expected to time out, so the fourth GetByLength gets
    // the file at full speed.
    Server().AddFault({K::kAny, M::kTrickle, 3});
    EXPECT_EQ(strict.PostText(Base() + "/rs/user/getFiles", ListingForm("/allfile", kOtherSerial), text),
              kHttpTimeout);
    EXPECT_EQ(strict.PostToBuffer(Base() + "/rs/user/download", DownloadForm("/allfile/data.bin", kOtherSerial),
                                  size, buffer),
              kHttpTimeout);
    EXPECT_EQ(strict.GetByLength(url, {}, size, buffer), kHttpTimeout);
    ASSERT_EQ(strict.GetByLength(url, {}, size, buffer), kHttpOk);
    EXPECT_EQ(std::string(buffer.data(), static_cast<std::size_t>(size)), kFile);
}

// A held reply stays unanswered until ClearFaults. The first half releases it by hand; the second
// half leaves it held so the server's own stall time releases it.
TEST_F(ReplyFaultTest, HoldKeepsTheReplyUntilTheFaultsAreReset) {
    Server().AddFault({K::kDownload, M::kHold, 1});
    RawConnection connection(Port());
    ASSERT_TRUE(connection.Send(DownloadRequest(false)));
    while (Server().Counts().downloadGet == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Server().ClearFaults();
    const std::optional<RawReply> released = connection.ReadReply();
    ASSERT_TRUE(released);
    EXPECT_EQ(released->status, 200);
    EXPECT_EQ(released->body, kFile);

    // Never released: served whole once the stall time (2 s) has passed.
    Server().AddFault({K::kListing, M::kHold, 1});
    CHttpClient patient(g_userAgent, {std::chrono::seconds(2), std::chrono::seconds(10)});
    std::string text;
    ASSERT_EQ(patient.PostText(Base() + "/rs/user/getFiles", ListingForm("/allfile", kOtherSerial), text), kHttpOk);
    ListingReply reply;
    EXPECT_TRUE(parser_.Parse(text, reply));
    EXPECT_EQ(reply.list.size(), 1u);
    // The server log is read after stopping; it must record both ways a hold ended.
    const std::string log = StopAndReadLog();
    EXPECT_NE(log.find("[fault hold: released]"), std::string::npos) << log;
    EXPECT_NE(log.find("[fault hold: held for the stall time]"), std::string::npos) << log;
}

TEST_F(ReplyFaultTest, AFaultAfterSomeRequestsHitsTheChosenOne) {
    // After 2 lets two listings through, count 1 resets the third, and the fourth succeeds again.
    Server().AddFault({K::kListing, M::kReset, 1, 2});
    std::vector<int> results;
    for (int i = 0; i < 4; ++i) {
        ListingReply reply;
        results.push_back(List("/allfile", kOtherSerial, reply));
    }
    EXPECT_EQ(results, (std::vector<int>{kHttpOk, kHttpOk, kHttpFailed, kHttpOk}));
}

// The control endpoint reads the same fields as form values. A negative after gives 400 and adds
// nothing, so only the two accepted faults are pending, with the after values they were sent with.
TEST_F(ReplyFaultTest, ControlEndpointTakesAfter) {
    for (const auto& [body, status] : std::vector<std::pair<std::string, int>>{
             {"kind=download&mode=wrongbytes&count=1&after=1", 200},
             {"kind=download&mode=reset&count=1&after=-2", 400},
             {"kind=listing&mode=deepjson&count=1&after=0", 200},
         }) {
        SCOPED_TRACE(body);
        const std::optional<RawReply> reply = Exchange(Port(), ToolRequest("POST", "/_control/fault", body));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, status) << reply->body;
    }
    const std::vector<Fault> expected = {{K::kDownload, M::kWrongBytes, 1, 1}, {K::kListing, M::kDeepJson, 1, 0}};
    EXPECT_EQ(Server().PendingFaults(), expected);
}

}  // namespace
}  // namespace tavrix::server::test
