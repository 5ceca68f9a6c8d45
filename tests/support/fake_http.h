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
};

struct RecordedRequest {
    std::string verb;
    std::string url;
    std::string body;
};

// A scripted exchange into a caller's buffer, as a download delivers it: a
// body larger than the buffer is reported by its size and not copied.
inline int FillBuffer(const FakeExchange& e, std::int64_t& size, std::span<char> buffer) {
    if (e.result != kHttpOk) return e.result;
    size = static_cast<std::int64_t>(e.body.size());
    if (e.body.size() <= buffer.size()) std::copy(e.body.begin(), e.body.end(), buffer.begin());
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
                        std::int64_t& size, std::span<char> buffer) override {
        return FillBuffer(Next(verb, url, body), size, buffer);
    }
    int RequestByLength(std::string_view verb, std::string_view url, std::string_view body,
                        std::int64_t& size, std::span<char> buffer) override {
        return FillBuffer(Next(verb, url, body), size, buffer);
    }

private:
    FakeExchange Next(std::string_view verb, std::string_view url, std::string_view body) {
        requests.push_back({std::string(verb), std::string(url), std::string(body)});
        if (script.empty()) return fallback;
        FakeExchange e = std::move(script.front());
        script.pop_front();
        return e;
    }
};

}  // namespace tavrix::test
