#pragma once
// Reply bodies, whole or spoiled on purpose by an injected fault. Bodies go
// out with a Content-Length and are never compressed: the tool reads bytes
// exactly as sent.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "posix/unique_fd.h"
#include "server/exchange.h"
#include "server/fault_plan.h"

namespace tavrix::server {

inline constexpr const char* kJsonType = "application/json; charset=utf-8";
inline constexpr const char* kBytesType = "application/octet-stream";

// With a fault, the reply is spoiled this way:
//   reset      the length announced (at least 1), no body byte, then closed
//   truncate   the length announced (at least 1), half the body, then closed
//   wrongbytes the whole length, with the byte at the middle inverted
// Other modes are not about the body and change nothing here.
void SendText(Reply& reply, int status, std::string text, const char* contentType,
              std::optional<FaultMode> fault);

// The open regular file `file` of `length` bytes, read piece by piece as the
// reply goes out. A file that turns out shorter ends the reply early.
void SendFile(Reply& reply, UniqueFd file, std::size_t length, std::optional<FaultMode> fault);

}  // namespace tavrix::server
