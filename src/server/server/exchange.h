#pragma once
// One request as the handlers see it and the reply they decide on. The
// handlers only decide; the HTTP front (http_front.h) writes the reply, paces
// it, cuts it short or holds it back as the reply says, and never blocks a
// thread for it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "posix/unique_fd.h"

namespace tavrix::server {

struct Request {
    std::string method;
    // Exactly as received: names may hold "?", "#", "+" and escapes that the
    // handlers read their own way (see tool_requests.h).
    std::string target;
    std::string body;  // as received
    std::string remoteAddress;
};

struct Reply {
    // What happens before the reply goes out.
    enum class Delay {
        kNone,
        kStall,  // no reply at all: the connection is dropped after `wait`
        kHold,   // the reply waits until `released` says so, at most `wait`
    };

    int status = 200;
    std::string contentType;
    // The body: the open regular file `file` when set, else `text`.
    std::string text;
    std::shared_ptr<const UniqueFd> file;
    std::uint64_t length = 0;  // the body's bytes (of the file, or text.size())

    // How the body goes out. By default whole, with its Content-Length.
    std::uint64_t announced = 0;            // the Content-Length
    std::uint64_t sent = 0;                 // body bytes that go out; fewer than announced: then dropped
    std::optional<std::uint64_t> inverted;  // the byte sent inverted
    bool withLength = true;                 // false: no Content-Length, closed after the body
    std::chrono::milliseconds pace{0};      // above 0: one byte each pace

    Delay delay = Delay::kNone;
    std::chrono::steady_clock::duration wait{};
    std::function<bool()> released;  // kHold: polled until true

    // A whole reply of `body`.
    void SetText(int code, std::string body, std::string type) {
        status = code;
        contentType = std::move(type);
        text = std::move(body);
        file.reset();
        length = announced = sent = text.size();
    }
    // A whole reply of the first `size` bytes of `fd`.
    void SetFile(int code, std::shared_ptr<const UniqueFd> fd, std::uint64_t size, std::string type) {
        status = code;
        contentType = std::move(type);
        text.clear();
        file = std::move(fd);
        length = announced = sent = size;
    }
};

// A request being served: what came, what goes back, and what the request
// log says about it beyond that.
struct Served {
    Request request;
    Reply reply;
    // The fields as the handler read them; without them the log shows the
    // form fields of the query and body.
    std::optional<std::vector<std::pair<std::string, std::string>>> fields;
    std::string note;  // such as the fault applied

    void AddNote(const std::string& text) {
        if (!note.empty()) note += "; ";
        note += text;
    }
};

}  // namespace tavrix::server
