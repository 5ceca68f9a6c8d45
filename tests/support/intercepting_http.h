#pragma once
// An HttpPort in front of a real client: requests go through to the server
// unless the test's hook answers one itself (a refusal for one folder, a
// listing with names the real server would never send, ...). With
// `everyConnection`, the clients made for more connections (Another) go
// through the same hook, which must then be safe to call from any thread;
// without, the tool has this one connection only.

#include <functional>
#include <memory>
#include <optional>

#include "support/fake_http.h"

namespace tavrix::test {

class InterceptingHttp final : public HttpPort {
public:
    using Hook = std::function<std::optional<FakeExchange>(const RecordedRequest&)>;

    InterceptingHttp(std::unique_ptr<HttpPort> next, Hook hook, bool everyConnection = false)
        : next_(std::move(next)), hook_(std::move(hook)), everyConnection_(everyConnection) {}

    std::unique_ptr<HttpPort> Another() const override {
        if (!everyConnection_) return nullptr;
        std::unique_ptr<HttpPort> next = next_->Another();
        if (!next) return nullptr;
        return std::make_unique<InterceptingHttp>(std::move(next), hook_, true);
    }
    void WatchCancel(const std::atomic<bool>* cancel) override { next_->WatchCancel(cancel); }

    int RequestText(std::string_view verb, std::string_view url, std::string_view body,
                    std::string& reply) override {
        if (auto answer = Ask(verb, url, body)) {
            if (answer->result == kHttpOk) reply = answer->body;
            return answer->result;
        }
        return next_->RequestText(verb, url, body, reply);
    }
    int RequestToBuffer(std::string_view verb, std::string_view url, std::string_view body,
                        std::int64_t& size, std::span<char> buffer, const BodyObserver& observer) override {
        if (auto answer = Ask(verb, url, body)) return FillBuffer(*answer, size, buffer, observer);
        return next_->RequestToBuffer(verb, url, body, size, buffer, observer);
    }
    int RequestByLength(std::string_view verb, std::string_view url, std::string_view body,
                        std::int64_t& size, std::span<char> buffer, const BodyObserver& observer) override {
        if (auto answer = Ask(verb, url, body)) return FillBuffer(*answer, size, buffer, observer);
        return next_->RequestByLength(verb, url, body, size, buffer, observer);
    }
    std::span<const char> CodedBody() const override {
        return answered_ ? std::span<const char>(coded_) : next_->CodedBody();
    }

private:
    std::optional<FakeExchange> Ask(std::string_view verb, std::string_view url, std::string_view body) {
        std::optional<FakeExchange> answer =
            hook_(RecordedRequest{std::string(verb), std::string(url), std::string(body)});
        answered_ = answer.has_value();
        coded_ = answer ? answer->coded : std::string();
        return answer;
    }

    std::unique_ptr<HttpPort> next_;
    Hook hook_;
    bool everyConnection_;
    bool answered_ = false;  // the last request: by the hook, not passed on
    std::string coded_;
};

}  // namespace tavrix::test
