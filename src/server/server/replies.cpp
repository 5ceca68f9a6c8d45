#include "server/replies.h"

#include <algorithm>

namespace tavrix::server {
namespace {

// How a fault spoils a body of `reply.length` bytes.
void Cut(Reply& reply, std::optional<FaultMode> fault) {
    const std::uint64_t length = reply.length;
    if (fault == FaultMode::kReset || fault == FaultMode::kTruncate) {
        // At least 1, so that even an empty body is cut.
        reply.announced = std::max<std::uint64_t>(length, 1);
        reply.sent = fault == FaultMode::kReset ? 0 : length / 2;
    } else if (fault == FaultMode::kWrongBytes && length > 0) {
        reply.inverted = length / 2;
    }
}

}  // namespace

void SendText(Reply& reply, int status, std::string text, const char* contentType,
              std::optional<FaultMode> fault) {
    reply.SetText(status, std::move(text), contentType);
    Cut(reply, fault);
}

void SendFile(Reply& reply, UniqueFd file, std::size_t length, std::optional<FaultMode> fault) {
    reply.SetFile(200, std::make_shared<const UniqueFd>(std::move(file)), length, kBytesType);
    Cut(reply, fault);
}

}  // namespace tavrix::server
