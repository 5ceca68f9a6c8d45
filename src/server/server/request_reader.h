#pragma once
// One request read from a connection's bytes as they arrive, before a worker
// is given it: the head line by line, then exactly the body its
// Content-Length announces. Whatever could keep a worker or memory busy for
// long is refused as soon as the head says so, before any body byte is read:
// a body above the limit, a body without a length (chunked), a compressed
// body (httplib would inflate it without bound). The tool sends none of them.
// Pure: it looks only at the bytes it is given.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "server/request_head.h"

namespace tavrix::server {

struct RequestLimits {
    // httplib's own limit for a request line or a header line, line end included.
    std::size_t maxLine = 8192;
    // A head bigger than this is not from the tool.
    std::size_t maxHead = 64 * 1024;
    // The tool's bodies are a path and a serial: a few hundred bytes.
    std::size_t maxBody = 16 * 1024;
};

class RequestReader {
public:
    enum class Verdict { kNeedMore, kComplete, kRefused };

    explicit RequestReader(const RequestLimits& limits) : limits_(limits) {}

    // Reads on in `bytes`: everything received for this request so far,
    // starting with its first byte and possibly followed by the next
    // request's bytes; each call passes at least the bytes of the last one.
    Verdict Read(std::string_view bytes);
    Verdict Current() const { return verdict_; }

    // Once the head is read and valid.
    const std::optional<RequestHead>& Head() const { return head_; }
    // Once kComplete: the bytes the request takes from the start of `bytes`,
    // and the body's part of them.
    std::size_t Size() const { return headSize_ + bodySize_; }
    std::size_t BodySize() const { return bodySize_; }
    // The client waits for "100 Continue" before it sends the body.
    bool ExpectsContinue() const { return expectsContinue_; }

    // Once kRefused: the reply status and why, for the log.
    int Status() const { return status_; }
    const std::string& Reason() const { return reason_; }

private:
    Verdict Refuse(int status, std::string reason);
    // At the blank line that ends the head.
    Verdict EndOfHead();

    RequestLimits limits_;
    Verdict verdict_ = Verdict::kNeedMore;
    std::size_t at_ = 0;  // where the next line begins
    bool inFields_ = false;
    bool lineValid_ = false;
    RequestHead parsed_;
    std::optional<RequestHead> head_;
    std::size_t headSize_ = 0;
    std::size_t bodySize_ = 0;
    bool expectsContinue_ = false;
    int status_ = 0;
    std::string reason_;
};

}  // namespace tavrix::server
