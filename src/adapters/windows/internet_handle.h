#pragma once
// A WinINet handle that closes itself.

#include <windows.h>
#include <wininet.h>

#include <memory>

namespace tavrix {

struct InternetHandleCloser {
    void operator()(HINTERNET handle) const { InternetCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<void, InternetHandleCloser>;

}  // namespace tavrix
