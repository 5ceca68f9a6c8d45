// A whole reply through the HTTP engine, over a transport that hands it the
// input's head lines and body pieces. The first byte picks the mode, the
// buffer's size and the pieces' size; the rest is the reply as it would come
// off the wire (the body as the stack delivers it, framing undone). Checks:
// the engine never writes past the buffer, shows the caller exactly the bytes
// it stores, in order, reports a size that agrees with them, refuses every
// head whose framing cannot be trusted, and delivers a plain by-length body
// byte for byte.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "shared/http_client.h"
#include "shared/reply_head.h"

namespace {

class ScriptTransport final : public tavrix::HttpTransport {
public:
    ScriptTransport(std::string_view head, std::string_view body, std::size_t piece)
        : head_(head), body_(body), piece_(piece) {}

    tavrix::TransportEnd Exchange(const tavrix::TransportRequest&, tavrix::ReplySink& sink) override {
        std::string_view head = head_;
        while (!head.empty()) {
            const std::size_t end = head.find('\n');
            std::string_view line = head.substr(0, end);
            head = end == std::string_view::npos ? std::string_view{} : head.substr(end + 1);
            if (line.ends_with('\r')) line.remove_suffix(1);
            if (!sink.OnHeadLine(line)) return tavrix::TransportEnd::kStopped;
        }
        if (!sink.OnHeadLine({})) return tavrix::TransportEnd::kStopped;
        std::string_view body = body_;
        while (!body.empty()) {
            const std::span<char> room = sink.BodyRoom();
            if (room.empty()) return tavrix::TransportEnd::kStopped;
            const std::size_t take = std::min({room.size(), piece_, body.size()});
            std::memcpy(room.data(), body.data(), take);
            body.remove_prefix(take);
            if (!sink.OnBodyPlaced(take)) return tavrix::TransportEnd::kStopped;
        }
        return tavrix::TransportEnd::kComplete;
    }

private:
    std::string head_;
    std::string body_;
    std::size_t piece_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const unsigned pick = data[0];
    const std::string_view reply(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t headEnd = reply.find("\r\n\r\n");
    const std::string_view head = reply.substr(0, headEnd);
    const std::string_view body = headEnd == std::string_view::npos ? std::string_view{} : reply.substr(headEnd + 4);
    const int mode = static_cast<int>(pick % 3);
    const std::size_t bufferSize = (pick >> 2) % 8 * 37;
    const std::size_t piece = 1 + (pick >> 5) * 97;

    tavrix::HttpLimits limits;
    limits.maxText = 4096;
    limits.maxHeaders = 4096;
    tavrix::CHttpClient client(std::make_unique<ScriptTransport>(head, body, piece), {}, limits);

    // Guard bytes after the buffer catch any write past it.
    std::vector<char> storage(bufferSize + 16, '\x5A');
    const std::span<char> buffer(storage.data(), bufferSize);
    std::string shown;
    const tavrix::BodyObserver observer = [&](std::span<const char> piece) {
        FUZZ_CHECK(!piece.empty());
        FUZZ_CHECK(piece.data() == buffer.data() + shown.size());  // in order, where they lie
        FUZZ_CHECK(shown.size() + piece.size() <= buffer.size());
        shown.append(piece.data(), piece.size());
    };
    std::int64_t got = -1;
    std::string text;
    int result;
    if (mode == 0) {
        result = client.RequestText("GET", "http://127.0.0.1:1/x", {}, text);
        if (result == tavrix::kHttpOk) FUZZ_CHECK(text.size() <= limits.maxText);
    } else if (mode == 1) {
        result = client.RequestToBuffer("GET", "http://127.0.0.1:1/x", {}, got, buffer, observer);
    } else {
        result = client.RequestByLength("GET", "http://127.0.0.1:1/x", {}, got, buffer, observer);
    }
    for (std::size_t i = bufferSize; i < storage.size(); ++i) FUZZ_CHECK(storage[i] == '\x5A');
    FUZZ_CHECK(result == tavrix::kHttpOk || result == tavrix::kHttpFailed);  // no clock in play: no time-out

    // The head as the transport handed it: its lines, each without its line end.
    std::string lines;
    for (std::string_view rest = head; !rest.empty();) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.append(line).append("\r\n");
    }
    const tavrix::ReplyHead parsed = tavrix::ReadReplyHead(lines + "\r\n");
    const bool interim = parsed.status >= 100 && parsed.status < 200;
    if (parsed.fault != tavrix::HeadFault::kNone && !interim) FUZZ_CHECK(result == tavrix::kHttpFailed);
    if (result != tavrix::kHttpOk || mode == 0) return 0;

    FUZZ_CHECK(got >= 0);
    if (got <= static_cast<std::int64_t>(bufferSize)) {
        FUZZ_CHECK(shown.size() == static_cast<std::size_t>(got));
        FUZZ_CHECK(std::memcmp(shown.data(), buffer.data(), shown.size()) == 0);
    }
    // A plain reply framed by a length: exactly those bytes.
    if (!interim && parsed.coding == tavrix::ContentCoding::kIdentity && parsed.contentLength &&
        *parsed.contentLength <= static_cast<std::int64_t>(bufferSize)) {
        const auto length = static_cast<std::size_t>(*parsed.contentLength);
        FUZZ_CHECK(body.size() >= length);
        if (mode == 2) FUZZ_CHECK(got == *parsed.contentLength);
        FUZZ_CHECK(std::string_view(buffer.data(), length) == body.substr(0, length));
    }
    if (parsed.coding == tavrix::ContentCoding::kIdentity) FUZZ_CHECK(client.CodedBody().empty());
    return 0;
}
