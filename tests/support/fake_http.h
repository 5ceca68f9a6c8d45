#pragma once
// An HttpPort that answers from a script and records what was asked, for
// logic that only cares about result codes and bodies.

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "ports/http_port.h"

namespace tavrix::test {

struct FakeExchange {
    int result = kHttpOk;
    std::string body;
    // Into a buffer: stored and shown in pieces of this many bytes (0: one
    // piece). A failed exchange delivers its body before it fails, as a
    // reply cut off part way.
    std::size_t piece = 0;
    // The body as it came when the reply was content-coded (`body` is then
    // what decoding gave): CodedBody() until the next request. Empty: not coded.
    std::string coded;
};

struct RecordedRequest {
    std::string verb;
    std::string url;
    std::string body;
};

// A scripted exchange into a caller's buffer, as a download delivers it:
// each piece stored, then shown to the observer where it lies. Of a body
// larger than the buffer, what fits is kept and the size tells the rest.
inline int FillBuffer(const FakeExchange& e, std::int64_t& size, std::span<char> buffer,
                      const BodyObserver& observer) {
    const std::size_t kept = std::min(e.body.size(), buffer.size());
    const std::size_t step = e.piece == 0 ? std::max<std::size_t>(kept, 1) : e.piece;
    for (std::size_t at = 0; at < kept; at += step) {
        const std::size_t n = std::min(step, kept - at);
        std::copy_n(e.body.data() + at, n, buffer.data() + at);
        if (observer) observer(std::span<const char>(buffer.data() + at, n));
    }
    if (e.result != kHttpOk) return e.result;
    size = static_cast<std::int64_t>(e.body.size());
    return kHttpOk;
}

class FakeHttp final : public HttpPort {
public:
    // Exchanges are used in order; once the script is used up, `fallback` answers.
    std::deque<FakeExchange> script;
    FakeExchange fallback{kHttpFailed, ""};
    std::vector<RecordedRequest> requests;

    int RequestText(std::string_view verb, std::string_view url, std::string_view body,
                    std::string& reply) override {
        FakeExchange e = Next(verb, url, body);
        if (e.result == kHttpOk) reply = e.body;
        return e.result;
    }
    int RequestToBuffer(std::string_view verb, std::string_view url, std::string_view body,
                        std::int64_t& size, std::span<char> buffer, const BodyObserver& observer) override {
        return FillBuffer(Next(verb, url, body), size, buffer, observer);
    }
    int RequestByLength(std::string_view verb, std::string_view url, std::string_view body,
                        std::int64_t& size, std::span<char> buffer, const BodyObserver& observer) override {
        return FillBuffer(Next(verb, url, body), size, buffer, observer);
    }
    std::span<const char> CodedBody() const override { return coded_; }

private:
    FakeExchange Next(std::string_view verb, std::string_view url, std::string_view body) {
        requests.push_back({std::string(verb), std::string(url), std::string(body)});
        FakeExchange e = fallback;
        if (!script.empty()) {
            e = std::move(script.front());
            script.pop_front();
        }
        coded_ = e.coded;
        return e;
    }

    std::string coded_;  // the last exchange's
};

}  // namespace tavrix::test
