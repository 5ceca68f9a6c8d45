#include "server/replies.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>

namespace tavrix::server {
namespace {

constexpr std::size_t kPiece = 64 * 1024;

// Fills `out` with the `n` body bytes at `offset`; false when it cannot.
using BodyReader = std::function<bool(std::size_t offset, char* out, std::size_t n)>;

void SendBody(httplib::Response& res, std::size_t length, const char* contentType, BodyReader read,
              std::optional<FaultMode> fault) {
    std::size_t announced = length;
    std::size_t sent = length;  // bytes that go out before the connection is dropped
    std::optional<std::size_t> inverted;
    if (fault == FaultMode::kReset || fault == FaultMode::kTruncate) {
        announced = std::max<std::size_t>(length, 1);  // so that even an empty body is cut
        sent = fault == FaultMode::kReset ? 0 : length / 2;
    } else if (fault == FaultMode::kWrongBytes && length > 0) {
        inverted = length / 2;
    }

    res.set_content_provider(announced, contentType,
                             [read = std::move(read), sent, inverted](
                                 std::size_t offset, std::size_t want, httplib::DataSink& sink) {
                                 if (offset >= sent) return false;  // httplib drops the connection
                                 const std::size_t n = std::min({want, sent - offset, kPiece});
                                 std::string piece(n, '\0');
                                 if (!read(offset, piece.data(), n)) return false;
                                 if (inverted && *inverted >= offset && *inverted < offset + n)
                                     piece[*inverted - offset] =
                                         static_cast<char>(~piece[*inverted - offset]);
                                 return sink.write(piece.data(), n);
                             });
}

}  // namespace

void SendText(httplib::Response& res, int status, std::string text, const char* contentType,
              std::optional<FaultMode> fault) {
    res.status = status;
    if (fault != FaultMode::kReset && fault != FaultMode::kTruncate &&
        fault != FaultMode::kWrongBytes) {
        res.set_content(std::move(text), contentType);
        return;
    }
    auto body = std::make_shared<const std::string>(std::move(text));
    SendBody(
        res, body->size(), contentType,
        [body](std::size_t offset, char* out, std::size_t n) {
            body->copy(out, n, offset);
            return true;
        },
        fault);
}

void SendFile(httplib::Response& res, UniqueFd file, std::size_t length,
              std::optional<FaultMode> fault) {
    res.status = 200;
    auto shared = std::make_shared<UniqueFd>(std::move(file));
    SendBody(
        res, length, kBytesType,
        [shared](std::size_t offset, char* out, std::size_t n) {
            while (n > 0) {
                const ssize_t got = ::pread(shared->Get(), out, n, static_cast<off_t>(offset));
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) return false;
                out += got;
                offset += static_cast<std::size_t>(got);
                n -= static_cast<std::size_t>(got);
            }
            return true;
        },
        fault);
}

}  // namespace tavrix::server
