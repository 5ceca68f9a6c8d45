#include "server/replies.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <memory>

#include "server/connection_stream.h"
#include "server/request_context.h"

namespace tavrix::server {
namespace {

constexpr std::size_t kPiece = 64 * 1024;
// The most one sendfile piece counts for; each piece is then given to the
// sink as this many bytes of kCounted.
constexpr std::size_t kSendPiece = 1024 * 1024;
// What the sink is given for bytes sendfile has sent: never read nor sent,
// and never touched, so it takes no memory.
constexpr std::array<char, kSendPiece> kCounted{};

// How a fault spoils a body of `length` bytes.
struct Cut {
    std::size_t announced;  // the Content-Length
    std::size_t sent;       // bytes that go out before the connection is dropped
    std::optional<std::size_t> inverted;
};

Cut CutFor(std::size_t length, std::optional<FaultMode> fault) {
    if (fault == FaultMode::kReset || fault == FaultMode::kTruncate) {
        // At least 1, so that even an empty body is cut.
        const std::size_t announced = std::max<std::size_t>(length, 1);
        return {announced, fault == FaultMode::kReset ? 0 : length / 2, std::nullopt};
    }
    if (fault == FaultMode::kWrongBytes && length > 0) return {length, length, length / 2};
    return {length, length, std::nullopt};
}

// Fills `out` with the `n` body bytes at `offset`; false when it cannot.
using BodyReader = std::function<bool(std::size_t offset, char* out, std::size_t n)>;

void SendBody(httplib::Response& res, std::size_t length, const char* contentType, BodyReader read,
              std::optional<FaultMode> fault) {
    const Cut cut = CutFor(length, fault);
    res.set_content_provider(cut.announced, contentType,
                             [read = std::move(read), cut](
                                 std::size_t offset, std::size_t want, httplib::DataSink& sink) {
                                 if (offset >= cut.sent) return false;  // httplib drops the connection
                                 const std::size_t n = std::min({want, cut.sent - offset, kPiece});
                                 std::string piece(n, '\0');
                                 if (!read(offset, piece.data(), n)) return false;
                                 if (cut.inverted && *cut.inverted >= offset &&
                                     *cut.inverted < offset + n)
                                     piece[*cut.inverted - offset] =
                                         static_cast<char>(~piece[*cut.inverted - offset]);
                                 return sink.write(piece.data(), n);
                             });
}

// The file's bytes from the page cache to the connection by sendfile, without
// a copy here; for bodies sent whole or cut short.
void SendFileDirect(httplib::Response& res, std::shared_ptr<UniqueFd> file, std::size_t length,
                    std::optional<FaultMode> fault) {
    const Cut cut = CutFor(length, fault);
    res.set_content_provider(
        cut.announced, kBytesType,
        [file = std::move(file), cut](std::size_t offset, std::size_t want, httplib::DataSink& sink) {
            if (offset >= cut.sent) return false;  // httplib drops the connection
            ConnectionStream* stream = RequestContext::Current().Stream();
            const std::size_t n = std::min({want, cut.sent - offset, kSendPiece});
            if (stream == nullptr || !stream->SendFile(file->Get(), offset, n)) return false;
            return sink.write(kCounted.data(), n);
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
    // A byte to change has to pass through here; a reply served outside a
    // connection stream has no socket for sendfile.
    if (ConnectionStream* stream = RequestContext::Current().Stream();
        stream != nullptr && fault != FaultMode::kWrongBytes) {
        // Only a body sure to follow: a head held back waits for it.
        if (!fault && length > 0) stream->BodyFollows();
        return SendFileDirect(res, std::move(shared), length, fault);
    }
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
