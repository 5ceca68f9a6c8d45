#pragma once
// Reply bodies, whole or spoiled on purpose by an injected fault. Bodies go
// out with a Content-Length and are never compressed (the connection loop
// hides Accept-Encoding from httplib): the tool reads bytes exactly as sent.

#include <httplib.h>

#include <optional>
#include <string>
#include <string_view>

#include "posix/unique_fd.h"
#include "server/fault_plan.h"

namespace tavrix::server {

inline constexpr const char* kJsonType = "application/json; charset=utf-8";
inline constexpr const char* kBytesType = "application/octet-stream";

// With a fault, the reply is spoiled this way:
//   reset      the length announced (at least 1), no body byte, then closed
//   truncate   the length announced (at least 1), half the body, then closed
//   wrongbytes the whole length, with the byte at the middle inverted
// Other modes are not about the body and change nothing here.
void SendText(httplib::Response& res, int status, std::string text, const char* contentType,
              std::optional<FaultMode> fault);

// The open regular file `file` of `length` bytes, sent piece by piece by
// sendfile as the reply goes out (read and copied only to change a byte). A
// file that turns out shorter ends the reply early.
void SendFile(httplib::Response& res, UniqueFd file, std::size_t length,
              std::optional<FaultMode> fault);

}  // namespace tavrix::server
