#pragma once
// Sends a request (HttpSendRequestW, which also takes in the reply's header
// block) with a deadline for the whole call.
//
// Design notes. WinINet's receive time-out bounds a single wait for bytes,
// so a peer that sends a header byte now and then holds HttpSendRequestW for
// as long as it likes. The call therefore runs on a thread of its own, and
// the caller stops waiting at the deadline and closes the request handle.
// On Windows the close ends the call. Wine's WinINet does not end a call on
// a close: there the thread finishes once the peer stops or goes quiet for
// the receive time-out. It holds only its own copy of the body and WinINet's
// counted reference to the request, so it outlives the caller safely.

#include <windows.h>
#include <wininet.h>

#include <chrono>
#include <optional>
#include <string_view>

namespace tavrix {

struct SendOutcome {
    bool sent = false;
    bool pastDeadline = false;  // the caller stopped waiting: close the request
    DWORD error = ERROR_SUCCESS;  // when not sent
    std::chrono::steady_clock::duration took{};
};

// Without a deadline, the call runs on the caller's thread.
SendOutcome SendRequest(HINTERNET request, std::string_view body,
                        std::optional<std::chrono::steady_clock::time_point> deadline);

}  // namespace tavrix
