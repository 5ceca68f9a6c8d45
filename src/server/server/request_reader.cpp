#include "server/request_reader.h"

#include <strings.h>

#include <algorithm>

namespace tavrix::server {
namespace {

bool SameLetters(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Content-Length as digits only, so that no two readers can see different
// lengths in it; nullopt when it is anything else. A value too big for the
// count is still a length, just one far over any limit.
std::optional<std::size_t> Length(std::string_view text) {
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
    if (text.size() > 18) return std::size_t{999'999'999'999'999'999};
    std::size_t value = 0;
    for (const char c : text) value = value * 10 + static_cast<std::size_t>(c - '0');
    return value;
}

}  // namespace

RequestReader::Verdict RequestReader::Refuse(int status, std::string reason) {
    status_ = status;
    reason_ = std::move(reason);
    return verdict_ = Verdict::kRefused;
}

RequestReader::Verdict RequestReader::Read(std::string_view bytes) {
    if (verdict_ != Verdict::kNeedMore) return verdict_;
    while (!head_) {
        const std::string_view rest = bytes.substr(std::min(at_, bytes.size()));
        const std::size_t newline = rest.substr(0, limits_.maxLine).find('\n');
        if (newline == std::string_view::npos) {
            if (rest.size() >= limits_.maxLine) return Refuse(400, "malformed request");
            return Verdict::kNeedMore;
        }
        const std::string_view line = rest.substr(0, newline + 1);
        at_ += line.size();
        if (!inFields_) {
            // Even a bad request line is followed by its header block: it
            // is read whole, so that none of it is taken for a request.
            inFields_ = true;
            if (line.ends_with("\r\n")) {
                if (std::optional<RequestLine> parsed =
                        ParseRequestLine(line.substr(0, line.size() - 2))) {
                    parsed_.line = std::move(*parsed);
                    lineValid_ = true;
                }
            }
            continue;
        }
        if (at_ > limits_.maxHead) return Refuse(400, "malformed request");
        if (line == "\r\n" || line == "\n") {
            if (!lineValid_) return Refuse(400, "malformed request");
            head_ = std::move(parsed_);
            headSize_ = at_;
            if (EndOfHead() == Verdict::kRefused) return verdict_;
            break;
        }
        // httplib skips header lines ending in a bare "\n".
        if (line.ends_with("\r\n")) parsed_.fields.emplace_back(line.substr(0, line.size() - 2));
    }
    if (bytes.size() < Size()) return Verdict::kNeedMore;
    return verdict_ = Verdict::kComplete;
}

RequestReader::Verdict RequestReader::EndOfHead() {
    if (!FieldValues(*head_, "Transfer-Encoding").empty())
        return Refuse(411, "request body without Content-Length");
    for (const std::string_view coding : FieldValues(*head_, "Content-Encoding")) {
        if (!SameLetters(coding, "identity"))
            return Refuse(415, "request body encoded \"" + std::string(coding) + "\"");
    }
    std::optional<std::size_t> length;
    for (const std::string_view text : FieldValues(*head_, "Content-Length")) {
        const std::optional<std::size_t> value = Length(text);
        if (!value || (length && *length != *value))
            return Refuse(400, "malformed request: Content-Length");
        length = value;
    }
    bodySize_ = length.value_or(0);
    if (bodySize_ > limits_.maxBody)
        return Refuse(413, "request body of " + std::to_string(bodySize_) + " bytes, over " +
                               std::to_string(limits_.maxBody));
    // HTTP/1.0 clients know nothing of "100 Continue".
    if (bodySize_ > 0 && head_->line.version == "HTTP/1.1") {
        for (const std::string_view expect : FieldValues(*head_, "Expect"))
            expectsContinue_ = expectsContinue_ || SameLetters(expect, "100-continue");
    }
    return Verdict::kNeedMore;
}

}  // namespace tavrix::server
