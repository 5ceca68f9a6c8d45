// The HTTP engine's rules over a transport of the test's own, which hands it
// head lines, body pieces of any size and times of its choosing: what the
// loopback suite cannot pin exactly (the clock, piece boundaries, a stack
// that does not frame by length).
#include "shared/http_client.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>

namespace tavrix {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

class ScriptedTransport final : public HttpTransport {
public:
    using Script = std::function<TransportEnd(ReplySink&)>;
    explicit ScriptedTransport(std::vector<Script>& scripts) : scripts_(scripts) {}
    TransportEnd Exchange(const TransportRequest&, ReplySink& sink) override {
        Script script = std::move(scripts_.front());
        scripts_.erase(scripts_.begin());
        return script(sink);
    }

private:
    std::vector<Script>& scripts_;
};

// The head's lines, then the body in pieces of `piece` bytes; false as soon
// as the sink says stop.
bool Feed(ReplySink& sink, std::string_view head, std::string_view body, std::size_t piece = 1 << 20) {
    while (!head.empty()) {
        const std::size_t end = head.find("\r\n");
        if (!sink.OnHeadLine(head.substr(0, end))) return false;
        head.remove_prefix(end + 2);
    }
    while (!body.empty()) {
        const std::span<char> room = sink.BodyRoom();
        if (room.empty()) return false;
        const std::size_t take = std::min({piece, room.size(), body.size()});
        std::memcpy(room.data(), body.data(), take);
        body.remove_prefix(take);
        if (!sink.OnBodyPlaced(take)) return false;
    }
    return true;
}

TransportEnd Ended(bool fed) { return fed ? TransportEnd::kComplete : TransportEnd::kStopped; }

std::string Gzip(std::string_view plain) {
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, plain.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string Head(std::string_view fields) { return "HTTP/1.1 200 OK\r\n" + std::string(fields) + "\r\n"; }

class HttpEngine : public ::testing::Test {
protected:
    HttpEngine() { Make({}); }
    void Make(HttpTimeouts timeouts, HttpLimits limits = {}) {
        client_ = std::make_unique<CHttpClient>(std::make_unique<ScriptedTransport>(scripts_), timeouts, limits);
    }
    void Then(ScriptedTransport::Script script) { scripts_.push_back(std::move(script)); }

    // A download into a buffer of `room` bytes; `shown` gets what the
    // observer saw.
    int ByLength(std::size_t room, std::string& kept, std::int64_t& size, std::string* shown = nullptr) {
        std::vector<char> buffer(room);
        const BodyObserver observer = [&](std::span<const char> piece) {
            if (shown != nullptr) shown->append(piece.data(), piece.size());
        };
        const int result = client_->GetByLength("http://127.0.0.1/x", {}, size, buffer, observer);
        kept.assign(buffer.data(), result == kHttpOk ? std::min<std::size_t>(room, static_cast<std::size_t>(std::max<std::int64_t>(size, 0))) : 0);
        return result;
    }

    std::vector<ScriptedTransport::Script> scripts_;
    std::unique_ptr<CHttpClient> client_;
};

// The idle and stall rules judge the times the transport tells, not the
// machine's clock.
TEST_F(HttpEngine, IdleAndStallRulesFollowTheTransportsClock) {
    const HttpTimeouts timeouts{.connect = milliseconds(1000), .idle = milliseconds(5000),
                                .stallWindow = milliseconds(2000), .stallBytes = 1000};
    struct Case {
        const char* name;
        // (ms after the start, bytes received by then) the transport reports
        std::vector<std::pair<int, std::int64_t>> wire;
        int result;
    };
    const Case cases[] = {
        {"steady", {{0, 0}, {500, 800}, {1000, 1600}, {1500, 2400}, {2000, 3200}, {2500, 4000}}, kHttpOk},
        {"quiet past the idle time", {{0, 0}, {100, 5000}, {5200, 5000}}, kHttpTimeout},
        {"quiet, then more bytes before the idle time",
         {{0, 0}, {100, 5000}, {4900, 6000}, {6900, 7000}}, kHttpOk},
        {"trickling below the stall rate", {{0, 0}, {500, 100}, {1000, 200}, {1500, 300}, {2000, 400}, {2500, 500}},
         kHttpTimeout},
    };
    for (const Case& c : cases) {
        Make(timeouts);
        bool stopped = false;
        const Clock::time_point start = Clock::now();
        Then([&](ReplySink& sink) {
            if (!Feed(sink, Head("Content-Length: 3\r\n"), "")) return TransportEnd::kStopped;
            for (const auto& [at, received] : c.wire) {
                if (!sink.OnWire(start + milliseconds(at) + milliseconds(1), received, 100)) {
                    stopped = true;
                    return TransportEnd::kStopped;
                }
            }
            return Ended(Feed(sink, "", "abc"));
        });
        std::string kept;
        std::int64_t size = 0;
        EXPECT_EQ(ByLength(16, kept, size), c.result) << c.name;
        EXPECT_EQ(stopped, c.result != kHttpOk) << c.name;
    }
}

// A reply that brought every declared byte and then goes quiet, or whose
// connection then fails, has delivered all it said it would.
TEST_F(HttpEngine, AllDeclaredBytesInIsSuccessWhateverFollows) {
    const Clock::time_point start = Clock::now();
    Then([&](ReplySink& sink) {
        if (!Feed(sink, Head("Content-Length: 3\r\n"), "abc")) return TransportEnd::kStopped;
        return sink.OnWire(start + std::chrono::hours(1), 0, 0) ? TransportEnd::kComplete : TransportEnd::kStopped;
    });
    Then([](ReplySink& sink) {
        Feed(sink, Head("Content-Length: 3\r\n"), "abc");
        return TransportEnd::kFailed;
    });
    Then([](ReplySink& sink) {
        Feed(sink, Head("Content-Length: 3\r\n"), "ab");
        return TransportEnd::kFailed;
    });
    for (const int expected : {kHttpOk, kHttpOk, kHttpFailed}) {
        std::string kept;
        std::int64_t size = 0;
        ASSERT_EQ(ByLength(16, kept, size), expected);
        if (expected == kHttpOk) {
            EXPECT_EQ(kept, "abc");
        }
    }
}

// An interim reply ends at its blank line, with a reason phrase or without
// one; the download is the final reply's.
TEST_F(HttpEngine, InterimRepliesComeBeforeTheReply) {
    for (const char* interim : {"HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 100\r\n\r\n"}) {
        Then([interim](ReplySink& sink) {
            return Ended(Feed(sink, std::string(interim) + Head("Content-Length: 3\r\n"), "abc"));
        });
        std::string kept;
        std::int64_t size = 0;
        ASSERT_EQ(ByLength(16, kept, size), kHttpOk) << interim;
        EXPECT_EQ(kept, "abc") << interim;
    }
}

// A stack that does not frame by length hands over what follows: the engine
// stops at the declared length and shows nothing past it.
TEST_F(HttpEngine, BytesPastTheDeclaredLengthAreNotTheBody) {
    for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{100}}) {
        Then([piece](ReplySink& sink) { return Ended(Feed(sink, Head("Content-Length: 3\r\n"), "abcdef", piece)); });
        std::string kept, shown;
        std::int64_t size = 0;
        ASSERT_EQ(ByLength(16, kept, size, &shown), kHttpOk) << piece;
        EXPECT_EQ(size, 3) << piece;
        EXPECT_EQ(kept, "abc") << piece;
        EXPECT_EQ(shown, "abc") << piece;
    }
}

// Decoded in any pieces, into the buffer and before the observer, with the
// coded bytes kept for one request only, and only while they fit.
TEST_F(HttpEngine, CodedBodiesAreDecodedInAnyPiecesAndKeptForOneRequest) {
    std::string plain;
    for (int i = 0; i < 3000; ++i) plain += "line " + std::to_string(i) + "\n";
    const std::string coded = Gzip(plain);
    const std::string head = Head("Content-Encoding: gzip\r\nContent-Length: " + std::to_string(coded.size()) + "\r\n");
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, coded.size()}) {
        Then([&, piece](ReplySink& sink) { return Ended(Feed(sink, head, coded, piece)); });
        std::string kept, shown;
        std::int64_t size = 0;
        ASSERT_EQ(ByLength(plain.size() + 10, kept, size, &shown), kHttpOk) << piece;
        EXPECT_EQ(size, static_cast<std::int64_t>(plain.size())) << piece;
        EXPECT_TRUE(kept == plain) << piece;
        EXPECT_TRUE(shown == plain) << piece;
        const std::span<const char> raw = client_->CodedBody();
        EXPECT_TRUE(std::string(raw.data(), raw.size()) == coded) << piece;
    }

    // The next request drops them; a coded body larger than the buffer is
    // not kept, and the decoded one does not fit.
    Then([](ReplySink& sink) { return Ended(Feed(sink, Head("Content-Length: 2\r\n"), "ok")); });
    Then([&](ReplySink& sink) { return Ended(Feed(sink, head, coded)); });
    std::string kept;
    std::int64_t size = 0;
    ASSERT_EQ(ByLength(64, kept, size), kHttpOk);
    EXPECT_TRUE(client_->CodedBody().empty());
    ASSERT_EQ(ByLength(coded.size() - 1, kept, size), kHttpOk);
    EXPECT_GT(size, static_cast<std::int64_t>(coded.size() - 1)) << "does not fit";
    EXPECT_TRUE(client_->CodedBody().empty());
}

// A decoded text is bounded like a plain one: a small coded body cannot
// unfold past the limit.
TEST_F(HttpEngine, DecodedTextIsBoundedByTheTextLimit) {
    Make({}, HttpLimits{.maxText = 4096, .maxHeaders = 1024});
    const std::string bomb = Gzip(std::string(1 << 20, '{'));
    ASSERT_LT(bomb.size(), 4096u);
    Then([&](ReplySink& sink) { return Ended(Feed(sink, Head("Content-Encoding: gzip\r\n"), bomb)); });
    Then([](ReplySink& sink) {
        return Ended(Feed(sink, "HTTP/1.1 100 Continue\r\n\r\n" + Head("X: " + std::string(1000, 'x') + "\r\n"), "{}"));
    });
    Then([](ReplySink& sink) { return Ended(Feed(sink, "HTTP/1.1 100 Continue\r\n\r\n" + Head(""), "{}")); });
    std::string text = "kept";
    EXPECT_EQ(client_->RequestText("POST", "http://127.0.0.1/x", "a=1", text), kHttpFailed);
    EXPECT_EQ(client_->RequestText("POST", "http://127.0.0.1/x", "a=1", text), kHttpFailed) << "head over its limit, interim reply counted";
    EXPECT_EQ(text, "kept");
    ASSERT_EQ(client_->RequestText("POST", "http://127.0.0.1/x", "a=1", text), kHttpOk);
    EXPECT_EQ(text, "{}");

    // A line that looks like a status line inside a head starts no new
    // reply: the bad length before it still counts.
    Then([](ReplySink& sink) {
        return Ended(Feed(sink, Head("Content-Length: x\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n"), "{}"));
    });
    EXPECT_EQ(client_->RequestText("POST", "http://127.0.0.1/x", "a=1", text), kHttpFailed);
}

}  // namespace
}  // namespace tavrix
